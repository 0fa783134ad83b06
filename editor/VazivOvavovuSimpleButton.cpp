/*
 * Paints a push button from a picture of two stacked icons.
 */
#include "editor/VazivOvavovuSimpleButton.h"

VazivOvavovuSimpleButton::VazivOvavovuSimpleButton (const juce::String& buttonName)
    : juce::Button (buttonName)
{
}

VazivOvavovuSimpleButton::~VazivOvavovuSimpleButton() = default;

void VazivOvavovuSimpleButton::paintButton (juce::Graphics& g, bool, bool shouldDrawButtonAsDown)
{
    if (image.isNull())
        return;

    // A picture 240 rows high splits at row 120, where the pressed icon starts.
    const auto stateHeight = image.getHeight() / 2;
    const auto sourceY = shouldDrawButtonAsDown ? stateHeight : 0;
    g.drawImage (image, 0, 0, getWidth(), getHeight() / 2, 0, sourceY, image.getWidth(), stateHeight);
}
