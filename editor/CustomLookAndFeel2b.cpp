/*
 * Only configures the base class; the static frame constants are usable before construction.
 */
#include "editor/CustomLookAndFeel2b.h"

#include "resources/Resources.h"

CustomLookAndFeel2b::CustomLookAndFeel2b()
    : FilmstripKnobLookAndFeel (resources::loadImage (resources::driveKnobStrip()), {frameWidth, frameHeight},
                                topFrameIndex)
{
}
