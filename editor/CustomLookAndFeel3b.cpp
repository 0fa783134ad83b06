/*
 * Hands the base a strip whose top index 5 gives six frames, 0 to 5.
 */
#include "editor/CustomLookAndFeel3b.h"

#include "resources/Resources.h"

CustomLookAndFeel3b::CustomLookAndFeel3b()
    : FilmstripKnobLookAndFeel (resources::loadImage (resources::recoveryKnobStrip()),
                                {frameWidth, frameHeight}, topFrameIndex)
{
}
