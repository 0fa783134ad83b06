/*
 * Checks that an image button draws the half of its two-state picture that fits its state, by
 * rendering it off screen and comparing pixels with a picture painted here.
 */
#include "editor/VazivOvavovuSimpleButton.h"
#include "ImageCompare.h"

#include <gtest/gtest.h>

namespace
{
const juce::Colour idle{0xff406080};
const juce::Colour pressed{0xfff0e0d0};

// A picture like the preset icons, 60 × 120: the idle state on top, the pressed state below.
juce::Image twoStatePicture()
{
    // The last argument clears the picture to transparent, so the areas left unpainted compare
    // reliably.
    juce::Image picture (juce::Image::ARGB, 60, 120, true);
    juce::Graphics g (picture);
    g.setColour (idle);
    g.fillRect (0, 0, 60, 60);
    g.setColour (pressed);
    g.fillRect (0, 60, 60, 60);
    return picture;
}

// What a 60 × 120 button should show: the colour over the upper 60 × 60, nothing below.
juce::Image iconOver (juce::Colour colour)
{
    juce::Image image (juce::Image::ARGB, 60, 120, true);
    juce::Graphics g (image);
    g.setColour (colour);
    g.fillRect (0, 0, 60, 60);
    return image;
}
} // namespace

TEST (ImageButton, DrawsTheHalfOfItsState)
{
    VazivOvavovuSimpleButton button ("Test Button");
    button.image = twoStatePicture();
    // As wide as the picture, so a half is drawn unscaled and the comparison can demand zero
    // differing pixels.
    button.setSize (60, 120);

    const std::pair<juce::Button::ButtonState, juce::Colour> cases[] = {
        {juce::Button::buttonNormal, idle},
        {juce::Button::buttonOver, idle},
        {juce::Button::buttonDown, pressed},
    };
    for (const auto& [state, colour] : cases)
    {
        SCOPED_TRACE (static_cast<int> (state));
        // Sets the state directly, without a mouse event.
        button.setState (state);
        EXPECT_EQ (editortest::countDifferentPixels (editortest::render (button), iconOver (colour)), 0);
    }
    // Being shown as pressed must not switch the button on.
    EXPECT_FALSE (button.getToggleState());
}

TEST (ImageButton, WithoutPictureDrawsNothing)
{
    VazivOvavovuSimpleButton button ("Test Button");
    button.setSize (60, 120);
    button.setState (juce::Button::buttonDown);
    EXPECT_EQ (editortest::countDifferentPixels (editortest::render (button),
                                                 juce::Image (juce::Image::ARGB, 60, 120, true)),
               0);
}
