#include "editor/CustomLookAndFeel3.h"

#include "editor/FilmstripFrame.h"
#include "resources/Resources.h"

CustomLookAndFeel3::CustomLookAndFeel3()
    : filmstrip (resources::loadImage (resources::smallKnobStrip()))
{
}

CustomLookAndFeel3::~CustomLookAndFeel3() = default;

void CustomLookAndFeel3::drawRotarySlider (juce::Graphics& g, int x, int y, int, int, float, float, float,
                                           juce::Slider& slider)
{
    const auto frame = nvx30d::editor::filmstrip::frameIndex (slider.getValue(), slider.getMinimum(),
                                                              slider.getMaximum(), topFrameIndex);
    nvx30d::editor::filmstrip::drawFrame (g, filmstrip, x, y, {frameWidth, frameHeight}, frame);
}
