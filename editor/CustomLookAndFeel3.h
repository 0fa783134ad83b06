#pragma once

#include "editor/FilmstripKnobLookAndFeel.h"

/** Draws the small OUTPUT and MIX knobs as one frame of the `smallKnobStrip` filmstrip
    (77 frames of 90 × 87 pixels). The top of the range shows frame 73; frames 74 to 76
    are never shown. One object serves both knobs. Message thread. */
class CustomLookAndFeel3 : public FilmstripKnobLookAndFeel
{
public:
    static constexpr int frameWidth = 90;
    static constexpr int frameHeight = 87;
    static constexpr int topFrameIndex = 73;

    /** Decodes the filmstrip through the image cache; a missing picture leaves it null. */
    CustomLookAndFeel3();
};
