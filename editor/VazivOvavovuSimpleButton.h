#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A push button drawn from one picture that holds its idle icon in the upper half
    and its pressed icon in the lower half. The icon fills the upper half of the
    component; the lower half is left empty but still takes clicks. It does not
    toggle and fires on release, like a plain juce::Button; hovering changes nothing.
    Message thread. */
class VazivOvavovuSimpleButton : public juce::Button
{
public:
    /** Makes a button with the given component name and no picture. */
    explicit VazivOvavovuSimpleButton (const juce::String& buttonName);
    ~VazivOvavovuSimpleButton() override;

    /** The two-state icon picture, set by the owner before the button is shown. With a
        null image the button draws nothing. */
    juce::Image image;

protected:
    /** Draws the idle half, or the pressed half while the button is held down, scaled
        into the upper half of the component. */
    void paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted,
                      bool shouldDrawButtonAsDown) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VazivOvavovuSimpleButton)
};
