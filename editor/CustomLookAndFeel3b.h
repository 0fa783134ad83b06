#pragma once

#include "editor/FilmstripKnobLookAndFeel.h"

/** Draws the six-position RECOVERY selector as one frame of the `recoveryKnobStrip`
    filmstrip (6 frames of 274 × 278 pixels, one per position). Message thread. */
class CustomLookAndFeel3b : public FilmstripKnobLookAndFeel
{
public:
    static constexpr int frameWidth = 274;
    static constexpr int frameHeight = 278;
    static constexpr int topFrameIndex = 5;

    /** Decodes the filmstrip through the image cache; a missing picture leaves it null. */
    CustomLookAndFeel3b();
};
