/*
 * Renders popup-menu rows into in-memory images and judges the look by the pixels that come back.
 * Rows are painted over black, so whatever is lit was drawn by the look itself; the tests then
 * count pixels that meet a condition or compare two renderings. Box text is checked through the
 * font the look returns, without drawing. The last test installs the factory presets into a
 * temporary folder and asks the look for a row size for each name before drawing it at that size.
 */
#include "presets/PresetLookAndFeel.h"
#include "presets/FactoryPresets.h"
#include "resources/Resources.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace
{
constexpr int rowWidth = 400;
constexpr int rowHeight = 60;
const juce::Colour antiqueWhite (0xfffaebd7);

// The tests fill this by position, as in {active, highlighted, ticked, text}, so reordering the
// flags would change their cases without a compile error.
struct Row
{
    bool isActive = true;
    bool isHighlighted = false;
    bool isTicked = false;
    juce::String text;
};

juce::Image drawRow (PresetLookAndFeel& look, const Row& row)
{
    // An RGB image stores no alpha, so pixels read back opaque and can be compared exactly with
    // opaque colours.
    juce::Image image (juce::Image::RGB, rowWidth, rowHeight, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colours::black);
    // A caller-given text colour must not change how the rows look.
    const auto grey = juce::Colours::grey;
    look.drawPopupMenuItem (g, {0, 0, rowWidth, rowHeight}, false, row.isActive, row.isHighlighted,
                            row.isTicked, false, row.text, {}, nullptr, &grey);
    return image;
}

juce::Image drawRowAt (PresetLookAndFeel& look, const juce::String& text, int width, int height)
{
    juce::Image image (juce::Image::RGB, width, height, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colours::black);
    look.drawPopupMenuItem (g, {0, 0, width, height}, false, true, false, false, false, text, {}, nullptr,
                            nullptr);
    return image;
}

// The right and bottom edges are exclusive. JUCE reads pixels outside an image as transparent
// black, so an area reaching too far adds nothing to a brightness count.
int countPixels (const juce::Image& image, juce::Rectangle<int> area,
                 const std::function<bool (juce::Colour)>& test)
{
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (test (image.getPixelAt (x, y)))
                ++count;
    return count;
}
} // namespace

TEST (PresetLookAndFeel, RowsAreWrittenInAntiqueWhiteAndOnlyActiveHighlightedRowsAreFilled)
{
    PresetLookAndFeel look;
    const auto highlight = look.findColour (juce::PopupMenu::highlightedBackgroundColourId);
    struct Case
    {
        Row row;
        bool isFilled;
    };
    const Case cases[] = {
        // The single disabled row of an empty folder, hovered or not.
        {{false, true, false, "No Presets In Directory"}, false},
        {{false, false, false, "No Presets In Directory"}, false},
        {{true, false, false, "Default"}, false},
        {{true, true, false, "Default"}, true},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.row.text + (c.row.isActive ? " active" : " disabled") +
                      (c.row.isHighlighted ? " highlighted" : ""));
        const auto image = drawRow (look, c.row);
        const auto whole = image.getBounds();

        if (c.isFilled)
        {
            // Square corners, one unit inside the row.
            EXPECT_EQ (image.getPixelAt (1, 1), highlight.withAlpha (1.0f));
            EXPECT_EQ (image.getPixelAt (0, 0), juce::Colours::black);
            continue;
        }

        EXPECT_EQ (image.getPixelAt (1, 1), juce::Colours::black);
        // Only glyph pixels that are fully covered match exactly; antialiased edges blend with the
        // black. Text drawn with reduced alpha would have no exact matches at all.
        EXPECT_GT (countPixels (image, whole, [] (juce::Colour pixel) { return pixel == antiqueWhite; }), 50)
            << "the text is not dimmed";
        // The brightest channel of the text colour is 0xfa, about 0.98, so the limit is about 0.99
        // and pure white text at 1.0 would be counted.
        EXPECT_EQ (countPixels (image, whole,
                                [] (juce::Colour pixel)
                                { return pixel.getBrightness() > antiqueWhite.getBrightness() + 0.01f; }),
                   0);
    }
}

TEST (PresetLookAndFeel, SelectedPresetShowsAVisibleTickInTheIconColumn)
{
    PresetLookAndFeel look;
    const juce::Rectangle<int> iconColumn (1 + 5, 1, 40, rowHeight - 2);
    const auto isLit = [] (juce::Colour c) { return c.getBrightness() > 0.5f; };

    // Both rows have empty text, so the tick is the only thing that can light a pixel.
    const auto ticked = drawRow (look, {true, false, true, {}});
    const auto plain = drawRow (look, {true, false, false, {}});

    EXPECT_GT (countPixels (ticked, iconColumn, isLit), 40);
    EXPECT_EQ (countPixels (plain, plain.getBounds(), isLit), 0);
}

TEST (PresetLookAndFeel, BoxTextUsesTheDisplayFontAtHeightForty)
{
    PresetLookAndFeel look;
    juce::ComboBox box;
    const auto typeface = resources::displayTypeface();
    // Stops the test here because the typeface is dereferenced below.
    ASSERT_NE (typeface, nullptr);

    const auto font = look.getComboBoxFont (box);

    EXPECT_FLOAT_EQ (font.getHeight(), 40.0f);
    EXPECT_EQ (font.getTypefaceName(), typeface->getName());
}

TEST (PresetLookAndFeel, EveryFactoryNameFitsTheRowTheMenuSizesForIt)
{
    ScopedTestEnvironment environment;
    const auto folder = environment.getRoot().getChildFile ("presets");
    installFactoryPresets (folder, ".rcp");
    juce::StringArray names{"No Presets In Directory", "Default"};
    for (const auto& file :
         folder.getChildFile (factoryPresetFolderName).findChildFiles (juce::File::findFiles, false, "*.rcp"))
        names.add (file.getFileNameWithoutExtension());
    // Two fixed names plus 14 installed files. Without this check an empty folder would leave the
    // loop almost nothing to test.
    ASSERT_EQ (names.size(), 2 + 14);

    PresetLookAndFeel look;
    for (const auto& name : names)
    {
        SCOPED_TRACE (name);
        int width = 0;
        int height = 0;
        look.getIdealPopupMenuItemSize (name, false, PresetLookAndFeel::popupRowHeight, width, height);
        EXPECT_EQ (height, PresetLookAndFeel::popupRowHeight);

        // A name cut short or squeezed draws differently than with room to spare.
        const auto fitted = drawRowAt (look, name, width, height);
        // The same name at double width serves as the reference. The left part must match the
        // fitted row pixel for pixel, and the right half, from x = width on, must stay dark;
        // together they show that the whole name ends inside the fitted width.
        const auto roomy = drawRowAt (look, name, 2 * width, height);
        int differing = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                differing += fitted.getPixelAt (x, y) != roomy.getPixelAt (x, y) ? 1 : 0;
        EXPECT_EQ (differing, 0);
        EXPECT_EQ (countPixels (roomy, {width, 0, width, height},
                                [] (juce::Colour c) { return c.getBrightness() > 0.1f; }),
                   0)
            << "text beyond the row's width";
    }
}
