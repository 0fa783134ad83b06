#pragma once

#include "editor/FilmstripKnobLookAndFeel.h"

/** Draws the large DRIVE/COMP knob as one frame of the `driveKnobStrip` filmstrip
    (77 frames of 330 × 287 pixels, frame 76 at the top of the range). Message thread. */
class CustomLookAndFeel2b : public FilmstripKnobLookAndFeel
{
public:
    static constexpr int frameWidth = 330;
    static constexpr int frameHeight = 287;
    static constexpr int topFrameIndex = 76;

    /** Decodes the filmstrip through the image cache; a missing picture leaves it null. */
    CustomLookAndFeel2b();
};
