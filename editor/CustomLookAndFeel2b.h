#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Draws the large DRIVE/COMP knob as one frame of the `driveKnobStrip` filmstrip
    (77 frames of 330 × 287 pixels, frame 76 at the top of the range). The knob's
    component is meant to be exactly one frame big; everything else, the value bubble
    included, is LookAndFeel_V4's. Message thread. */
class CustomLookAndFeel2b : public juce::LookAndFeel_V4
{
public:
    static constexpr int frameWidth = 330;
    static constexpr int frameHeight = 287;
    static constexpr int topFrameIndex = 76;

    /** Decodes the filmstrip through the image cache; a missing picture leaves it null. */
    CustomLookAndFeel2b();
    ~CustomLookAndFeel2b() override;

    /** Copies the frame for the slider's value, its linear position in its range, to
        (x, y) at natural size. The width, height, position and angles are not used;
        a null filmstrip draws nothing. */
    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                           float sliderPosProportional, float rotaryStartAngle, float rotaryEndAngle,
                           juce::Slider& slider) override;

private:
    juce::Image filmstrip;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CustomLookAndFeel2b)
};
