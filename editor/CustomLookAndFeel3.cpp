/*
 * Supplies strip, frame size and top index 73; drawing is left to the base.
 */
#include "editor/CustomLookAndFeel3.h"

#include "resources/Resources.h"

CustomLookAndFeel3::CustomLookAndFeel3()
    : FilmstripKnobLookAndFeel (resources::loadImage (resources::smallKnobStrip()), {frameWidth, frameHeight},
                                topFrameIndex)
{
}
