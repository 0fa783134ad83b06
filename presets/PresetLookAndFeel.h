#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The look of the preset box and its popup: the box's text in the display font at
    height 40 on a transparent box, and a black popup whose rows are written in the same
    font in antique white. The rows are as wide as their names in that font and 56 units
    high, so a folder of 14 presets fits a 1080-pixel screen at the largest window size.
    Everything else comes from LookAndFeel_V4.

    Message thread only. */
class PresetLookAndFeel : public juce::LookAndFeel_V4
{
public:
    /** Popup background. */
    static constexpr juce::uint32 popupBackgroundArgb = 0xff000000;
    /** Row text, enabled or not. */
    static constexpr juce::uint32 itemTextArgb = 0xfffaebd7;
    /** Height of the display font in the box and in the popup rows. */
    static constexpr float displayFontHeight = 40.0f;
    /** Height of a popup row, in the units of the box it opens from. */
    static constexpr int popupRowHeight = 56;

    /** Sets the box and popup colours and loads the display font. */
    PresetLookAndFeel();
    ~PresetLookAndFeel() override;

    /** Fills the popup black. */
    void drawPopupMenuBackground (juce::Graphics& g, int width, int height) override;

    /** Paints one popup row: antique white text in the display font, a tick in the icon
        column for the selected preset, a chevron for a sub-menu. */
    void drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator,
                            bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                            const juce::String& text, const juce::String& shortcutKeyText,
                            const juce::Drawable* icon, const juce::Colour* textColour) override;

    /** A row as wide as its text in the display font needs, with the tick column and room
        for a sub-menu's chevron; popupRowHeight high (a tenth of it for a separator). */
    void getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                    int& idealWidth, int& idealHeight) override;

    /** LookAndFeel_V4's options, with rows popupRowHeight high instead of the box's height. */
    juce::PopupMenu::Options getOptionsForComboBoxPopupMenu (juce::ComboBox& box,
                                                             juce::Label& label) override;

    /** The display font at height 40. */
    juce::Font getComboBoxFont (juce::ComboBox& box) override;

    /** The display font at the given height; the default font when it is missing. */
    juce::Font getDisplayFont (float height) const;

private:
    float cornerSize = 0.0f;
    juce::Typeface::Ptr displayTypeface;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetLookAndFeel)
};
