#include "editor/CustomLookAndFeel3b.h"

#include "editor/FilmstripFrame.h"
#include "resources/Resources.h"

CustomLookAndFeel3b::CustomLookAndFeel3b()
    : filmstrip (resources::loadImage (resources::recoveryKnobStrip()))
{
}

CustomLookAndFeel3b::~CustomLookAndFeel3b() = default;

void CustomLookAndFeel3b::drawRotarySlider (juce::Graphics& g, int x, int y, int, int, float, float, float,
                                            juce::Slider& slider)
{
    const auto frame = nvx30d::editor::filmstrip::frameIndex (slider.getValue(), slider.getMinimum(),
                                                              slider.getMaximum(), topFrameIndex);
    nvx30d::editor::filmstrip::drawFrame (g, filmstrip, x, y, {frameWidth, frameHeight}, frame);
}
