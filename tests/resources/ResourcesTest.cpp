/*
 * Checks the embedded pictures, model documents and font through their accessors. Pictures are
 * decoded and measured against a table, and the button icons are also read pixel by pixel. Model
 * documents are compared byte for byte with the files in the source tree, so that tree must be
 * present when the tests run.
 */
#include "resources/Resources.h"

#include <gtest/gtest.h>

// Every picture the editor draws decodes at the size its drawing code assumes, and each
// strip holds a whole number of frames of the size the knobs and the meter cut out.
TEST (EmbeddedResources, PicturesHaveTheirSizesAndFrames)
{
    struct Case
    {
        const char* name;
        resources::Resource resource;
        int width, height, frameHeight, numFrames;
        bool hasAlpha;
    };
    const Case cases[] = {
        {"backgroundImage", resources::backgroundImage(), 2043, 800, 800, 1, false},
        {"driveKnobStrip", resources::driveKnobStrip(), 330, 22099, 287, 77, true},
        {"smallKnobStrip", resources::smallKnobStrip(), 90, 6699, 87, 77, true},
        {"recoveryKnobStrip", resources::recoveryKnobStrip(), 274, 1668, 278, 6, true},
        {"meterStrip", resources::meterStrip(), 539, 20097, 261, 77, false},
        {"saveButtonImage", resources::saveButtonImage(), 60, 120, 60, 2, true},
        {"deleteButtonImage", resources::deleteButtonImage(), 60, 120, 60, 2, true},
        {"previousButtonImage", resources::previousButtonImage(), 60, 120, 60, 2, true},
        {"nextButtonImage", resources::nextButtonImage(), 60, 120, 60, 2, true},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The ASSERT checks end the whole test at the first failure, leaving later pictures
        // unchecked, while the EXPECT checks below let the loop go on.
        ASSERT_FALSE (c.resource.isEmpty());
        const auto image = resources::loadImage (c.resource);
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), c.width);
        EXPECT_EQ (image.getHeight(), c.height);
        // Ties the table's own columns together: the drive knob strip is 287 * 77 = 22099 pixels
        // high. A picture redrawn with another frame count needs height and numFrames changed
        // together.
        EXPECT_EQ (image.getHeight(), c.frameHeight * c.numFrames);
        EXPECT_EQ (image.hasAlphaChannel(), c.hasAlpha);
    }
}

// The icons' idle halves are dim and their pressed halves bright, as the buttons assume.
TEST (EmbeddedResources, ButtonIconsAreDimAboveAndBrightBelow)
{
    for (const auto& resource : {resources::saveButtonImage(), resources::deleteButtonImage(),
                                 resources::previousButtonImage(), resources::nextButtonImage()})
    {
        const auto image = resources::loadImage (resource);
        ASSERT_TRUE (image.isValid());
        // Scans the 60 rows from top: 0 gives the upper half of a 60 by 120 icon, 60 the lower.
        // Pixels at or below about half opacity are skipped, so faint edges don't count, and a
        // half with no pixel above that yields 0.
        auto brightest = [&] (int top)
        {
            float best = 0.0f;
            for (int y = top; y < top + 60; ++y)
                for (int x = 0; x < 60; ++x)
                {
                    const auto pixel = image.getPixelAt (x, y);
                    if (pixel.getAlpha() > 128)
                        best = juce::jmax (best, pixel.getBrightness());
                }
            return best;
        };
        EXPECT_LT (brightest (0), brightest (60));
        EXPECT_GT (brightest (60), 0.9f);
    }
}

TEST (EmbeddedResources, ModelDocumentsAndFontArePresent)
{
    for (int index = 0; index < resources::numModels; ++index)
    {
        const auto document = resources::modelDocument (index);
        ASSERT_FALSE (document.isEmpty()) << index;
        const auto source = juce::File (NVX30D_SOURCE_DIR)
                                .getChildFile ("resources/models")
                                .getChildFile (resources::modelFileName (index));
        juce::MemoryBlock expected;
        ASSERT_TRUE (source.loadFileAsData (expected));
        // Compares size and content, so a model file edited without embedding it again fails here.
        EXPECT_EQ (juce::MemoryBlock (document.data, static_cast<size_t> (document.size)), expected) << index;
        // Readers that take a document as text may rely on the zero byte after its last one.
        EXPECT_EQ (document.data[document.size], '\0') << index;
    }
    EXPECT_EQ (resources::modelFileName (0), "nvx01.json");
    EXPECT_EQ (resources::modelFileName (5), "nvx06.json");
    // Indices start at 0, so 6 is one past nvx06.json and must give an empty resource.
    EXPECT_TRUE (resources::modelDocument (6).isEmpty());

    EXPECT_NE (resources::displayTypeface(), nullptr);
}
