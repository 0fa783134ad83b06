#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Draws the small OUTPUT and MIX knobs as one frame of the `smallKnobStrip` filmstrip
    (77 frames of 90 × 87 pixels). The knob reaches its end stop at frame 73, so the
    maximum shows frame 73 and frames 74 to 76 are never shown. One object may serve
    several knobs; each knob's component is meant to be exactly one frame big.
    Everything else, the value bubble included, is LookAndFeel_V4's. Message thread. */
class CustomLookAndFeel3 : public juce::LookAndFeel_V4
{
public:
    static constexpr int frameWidth = 90;
    static constexpr int frameHeight = 87;
    static constexpr int topFrameIndex = 73;

    /** Decodes the filmstrip through the image cache; a missing picture leaves it null. */
    CustomLookAndFeel3();
    ~CustomLookAndFeel3() override;

    /** Copies the frame for the slider's value, its linear position in its range, to
        (x, y) at natural size. The width, height, position and angles are not used;
        a null filmstrip draws nothing. */
    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                           float sliderPosProportional, float rotaryStartAngle, float rotaryEndAngle,
                           juce::Slider& slider) override;

private:
    juce::Image filmstrip;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CustomLookAndFeel3)
};
