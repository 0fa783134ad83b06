#include "presets/PresetLookAndFeel.h"

#include "resources/Resources.h"

#include <cmath>

namespace
{
constexpr int iconColumnWidth = 40;
constexpr int separatorInset = 5;
constexpr juce::uint8 separatorAlpha = 0x4c;
constexpr int maxItemInset = 5;
constexpr int textRightGap = 3;
// The outline pixel on each side that drawPopupMenuItem leaves free.
constexpr int rowOutline = 1;
constexpr float chevronLineWidth = 2.0f;
constexpr float chevronDepthPerAscent = 0.6f;
// The tick sits inside the icon column with this much of the column's width and
// height left free on each side, so it reads as a mark and not as a glyph.
constexpr float tickInsetFraction = 0.25f;
} // namespace

PresetLookAndFeel::PresetLookAndFeel()
    : displayTypeface (resources::displayTypeface())
{
    setColour (juce::ComboBox::outlineColourId, juce::Colour (0x00000000));
    setColour (juce::ComboBox::backgroundColourId, juce::Colour (0x00000000));
    setColour (juce::PopupMenu::backgroundColourId, juce::Colour (0xff3e4042));
}

PresetLookAndFeel::~PresetLookAndFeel() = default;

juce::Font PresetLookAndFeel::getDisplayFont (float height) const
{
    if (displayTypeface == nullptr)
        return juce::Font (height);
    // A font made from a typeface alone has the default height, so the height is set afterwards.
    return juce::Font (displayTypeface).withHeight (height);
}

void PresetLookAndFeel::getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator,
                                                   int standardMenuItemHeight, int& idealWidth,
                                                   int& idealHeight)
{
    const auto rowHeight = standardMenuItemHeight > 0 ? standardMenuItemHeight : popupRowHeight;
    if (isSeparator)
    {
        idealWidth = 50;
        idealHeight = rowHeight / 10;
        return;
    }
    // What drawPopupMenuItem takes from a row before the text, whether the row has a
    // chevron or not: the menu does not say which rows lead to a sub-menu.
    const auto chevronWidth = static_cast<int> (std::ceil (getPopupMenuFont().getAscent()));
    const auto fixedWidth = 2 * (rowOutline + maxItemInset) + iconColumnWidth + chevronWidth + textRightGap;
    const auto textWidth =
        static_cast<int> (std::ceil (getDisplayFont (displayFontHeight).getStringWidthFloat (text)));
    idealWidth = fixedWidth + textWidth + 1;
    idealHeight = rowHeight;
}

juce::PopupMenu::Options PresetLookAndFeel::getOptionsForComboBoxPopupMenu (juce::ComboBox& box,
                                                                            juce::Label& label)
{
    // The box is twice as high as its text; rows that high would make a menu of the
    // factory bank taller than a 1080-pixel screen at the largest window size.
    return LookAndFeel_V4::getOptionsForComboBoxPopupMenu (box, label)
        .withStandardItemHeight (popupRowHeight);
}

juce::Font PresetLookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    return getDisplayFont (displayFontHeight);
}

void PresetLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    g.setColour (juce::Colour (popupBackgroundArgb));
    g.fillRoundedRectangle (0.0f, 0.0f, static_cast<float> (width), static_cast<float> (height), cornerSize);
}

void PresetLookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area,
                                           bool isSeparator, bool isActive, bool isHighlighted, bool isTicked,
                                           bool hasSubMenu, const juce::String& text,
                                           const juce::String& shortcutKeyText, const juce::Drawable* icon,
                                           const juce::Colour*)
{
    if (isSeparator)
    {
        auto band = area.reduced (separatorInset, 0);
        band.removeFromTop (juce::jmin (
            juce::roundToInt (static_cast<float> (band.getHeight()) * 0.5f - 0.5f), band.getHeight()));
        g.setColour (findColour (juce::PopupMenu::textColourId).withAlpha (separatorAlpha));
        g.fillRoundedRectangle (band.removeFromTop (1).toFloat(), cornerSize);
        return;
    }

    auto r = area.reduced (rowOutline);

    if (isHighlighted && isActive)
    {
        g.setColour (findColour (juce::PopupMenu::highlightedBackgroundColourId));
        g.fillRoundedRectangle (r.toFloat(), cornerSize);
        g.setColour (findColour (juce::PopupMenu::highlightedTextColourId));
    }
    else
    {
        // Every row, the disabled "no presets" row included, is written in the same
        // colour: the dark popup leaves no room for a dimmed variant.
        g.setColour (juce::Colour (itemTextArgb));
    }

    r.reduce (juce::jmin (maxItemInset, area.getWidth() / 20), 0);

    auto font = getDisplayFont (displayFontHeight);
    g.setFont (font);

    const auto iconArea = r.removeFromLeft (juce::jmin (iconColumnWidth, r.getWidth())).toFloat();

    if (icon != nullptr)
    {
        icon->drawWithin (g, iconArea,
                          juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize,
                          1.0f);
        r.removeFromLeft (juce::jmin (iconColumnWidth, r.getWidth()));
    }
    else if (isTicked)
    {
        const auto tickArea = iconArea.reduced (iconArea.getWidth() * tickInsetFraction,
                                                iconArea.getHeight() * tickInsetFraction);
        auto tick = getTickShape (1.0f);
        if (!tickArea.isEmpty())
            g.fillPath (tick, tick.getTransformToScaleToFit (tickArea, true));
    }

    if (hasSubMenu)
    {
        // The chevron keeps the size it has in an ordinary menu, set by the popup font.
        const auto ascent = getPopupMenuFont().getAscent();
        const auto x = static_cast<float> (
            r.removeFromRight (juce::jmin (static_cast<int> (ascent), r.getWidth())).getX());
        const auto centreY = static_cast<float> (r.getY() + r.getHeight() / 2);

        juce::Path chevron;
        chevron.startNewSubPath (x, centreY - ascent * 0.5f);
        chevron.lineTo (x + ascent * chevronDepthPerAscent, centreY);
        chevron.lineTo (x, centreY + ascent * 0.5f);
        g.strokePath (chevron, juce::PathStrokeType (chevronLineWidth, juce::PathStrokeType::mitered,
                                                     juce::PathStrokeType::butt));
    }

    r.removeFromRight (textRightGap);
    g.drawFittedText (text, r, juce::Justification::centredLeft, 1);

    if (shortcutKeyText.isNotEmpty())
    {
        auto shortcutFont = font;
        shortcutFont.setHeight (font.getHeight() * 0.75f);
        shortcutFont.setHorizontalScale (0.95f);
        g.setFont (shortcutFont);
        g.drawText (shortcutKeyText, r, juce::Justification::centredRight, true);
    }
}
