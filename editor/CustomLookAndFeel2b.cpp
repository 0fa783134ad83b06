#include "editor/CustomLookAndFeel2b.h"

#include "editor/FilmstripFrame.h"
#include "resources/Resources.h"

CustomLookAndFeel2b::CustomLookAndFeel2b()
    : filmstrip (resources::loadImage (resources::driveKnobStrip()))
{
}

CustomLookAndFeel2b::~CustomLookAndFeel2b() = default;

void CustomLookAndFeel2b::drawRotarySlider (juce::Graphics& g, int x, int y, int, int, float, float, float,
                                            juce::Slider& slider)
{
    const auto frame = nvx30d::editor::filmstrip::frameIndex (slider.getValue(), slider.getMinimum(),
                                                              slider.getMaximum(), topFrameIndex);
    nvx30d::editor::filmstrip::drawFrame (g, filmstrip, x, y, {frameWidth, frameHeight}, frame);
}
