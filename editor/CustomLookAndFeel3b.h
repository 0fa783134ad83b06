#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Draws the six-position RECOVERY selector as one frame of the `recoveryKnobStrip`
    filmstrip (6 frames of 274 × 278 pixels, one per position). The selector's
    component is meant to be exactly one frame big; everything else is
    LookAndFeel_V4's. Message thread. */
class CustomLookAndFeel3b : public juce::LookAndFeel_V4
{
public:
    static constexpr int frameWidth = 274;
    static constexpr int frameHeight = 278;
    static constexpr int topFrameIndex = 5;

    /** Decodes the filmstrip through the image cache; a missing picture leaves it null. */
    CustomLookAndFeel3b();
    ~CustomLookAndFeel3b() override;

    /** Copies the frame for the slider's value, its linear position in its range, to
        (x, y) at natural size. The width, height, position and angles are not used;
        a null filmstrip draws nothing. */
    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                           float sliderPosProportional, float rotaryStartAngle, float rotaryEndAngle,
                           juce::Slider& slider) override;

private:
    juce::Image filmstrip;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CustomLookAndFeel3b)
};
