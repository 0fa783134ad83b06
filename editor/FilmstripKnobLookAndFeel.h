#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Draws a rotary slider as one frame of a vertical filmstrip, chosen by the slider's
    linear position in its range (the ceiling of position × top frame index). The
    slider's component is meant to be exactly one frame big; everything else, the
    value bubble included, is LookAndFeel_V4's. Message thread. */
class FilmstripKnobLookAndFeel : public juce::LookAndFeel_V4
{
public:
    /** Takes the decoded strip (null draws nothing), its frame size and top frame index. */
    FilmstripKnobLookAndFeel (juce::Image strip, juce::Rectangle<int> frameSize, int topFrameIndex);
    ~FilmstripKnobLookAndFeel() override;

    /** Copies the frame for the slider's value to (x, y) at natural size. The width,
        height, position and angles are not used. */
    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                           float sliderPosProportional, float rotaryStartAngle, float rotaryEndAngle,
                           juce::Slider& slider) override;

private:
    juce::Image filmstrip;
    juce::Rectangle<int> frameSize;
    int topFrameIndex;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FilmstripKnobLookAndFeel)
};
