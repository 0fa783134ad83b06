/*
 * Checks rotary knobs drawn from filmstrips, first the arithmetic and then the picture. The
 * FilmstripFrame tests give frameIndex a value, its range and the top frame and compare the index
 * it returns. The FilmstripKnob test then renders a real slider under each look and compares it
 * pixel by pixel with the frame cut from the same strip.
 */
#include "editor/CustomLookAndFeel2b.h"
#include "editor/CustomLookAndFeel3.h"
#include "editor/CustomLookAndFeel3b.h"
#include "editor/FilmstripFrame.h"
#include "ImageCompare.h"
#include "resources/Resources.h"

#include <gtest/gtest.h>

namespace
{
// Ranges and values as a knob holds them once attached: the parameters' floats, widened.
struct FrameCase
{
    const char* what;
    float minimum, maximum, value;
    // The top index is the last frame, not the count: 76 belongs to a strip of 77 frames.
    int topFrameIndex, expectedFrame;
};

// The expected frames follow from rounding up. The DRIVE/COMP default gives 0.31 / 1.99 × 76 =
// 11.84, so frame 12, and one step above the minimum gives 0.004, so already frame 1. Only the
// minimum itself shows frame 0.
const FrameCase frameCases[] = {
    {"DRIVE/COMP minimum", 0.01f, 2.0f, 0.01f, 76, 0},
    {"DRIVE/COMP one step up", 0.01f, 2.0f, 0.0101f, 76, 1},
    {"DRIVE/COMP default", 0.01f, 2.0f, 0.32f, 76, 12},
    {"DRIVE/COMP maximum", 0.01f, 2.0f, 2.0f, 76, 76},
    {"OUTPUT minimum", -24.0f, 24.0f, -24.0f, 73, 0},
    {"OUTPUT 0 dB", -24.0f, 24.0f, 0.0f, 73, 37},
    {"OUTPUT maximum", -24.0f, 24.0f, 24.0f, 73, 73},
    {"MIX 50 %", 0.0f, 100.0f, 50.0f, 73, 37},
    {"MIX maximum", 0.0f, 100.0f, 100.0f, 73, 73},
    {"RECOVERY 0", 0.0f, 5.0f, 0.0f, 5, 0},
    {"RECOVERY 1", 0.0f, 5.0f, 1.0f, 5, 1},
    {"RECOVERY 2", 0.0f, 5.0f, 2.0f, 5, 2},
    {"RECOVERY 3", 0.0f, 5.0f, 3.0f, 5, 3},
    {"RECOVERY 4", 0.0f, 5.0f, 4.0f, 5, 4},
    {"RECOVERY 5", 0.0f, 5.0f, 5.0f, 5, 5},
};
} // namespace

TEST (FilmstripFrame, WorkedValues)
{
    for (const auto& c : frameCases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (nvx30d::editor::filmstrip::frameIndex (c.value, c.minimum, c.maximum, c.topFrameIndex),
                   c.expectedFrame);
    }
}

TEST (FilmstripFrame, StaysOnTheStrip)
{
    EXPECT_EQ (nvx30d::editor::filmstrip::frameIndex (-1.0, 0.0, 5.0, 5), 0);
    EXPECT_EQ (nvx30d::editor::filmstrip::frameIndex (9.0, 0.0, 5.0, 5), 5);
    // NaN fails every ordered comparison, so clamping alone need not catch it; it has to land on
    // frame 0.
    EXPECT_EQ (nvx30d::editor::filmstrip::frameIndex (std::nan (""), 0.0, 5.0, 5), 0);
}

namespace
{
struct KnobRenderCase
{
    const char* what;
    // A function rather than an object, so that each look is created only when its case runs.
    std::function<std::unique_ptr<juce::LookAndFeel>()> makeLook;
    resources::Resource strip;
    juce::Rectangle<int> frameSize;
    double minimum, maximum, interval, value;
    int expectedFrame;
};
} // namespace

// The knob must show exactly the expected frame of its strip, at natural size, and
// not its neighbour (which would pass a frame comparison only if the strip were flat).
TEST (FilmstripKnob, DrawsTheFrameOfItsValue)
{
    const KnobRenderCase cases[] = {
        {"DRIVE/COMP default",
         [] { return std::make_unique<CustomLookAndFeel2b>(); },
         resources::driveKnobStrip(),
         {330, 287},
         0.01,
         2.0,
         0.0001,
         0.32,
         12},
        {"OUTPUT maximum",
         [] { return std::make_unique<CustomLookAndFeel3>(); },
         resources::smallKnobStrip(),
         {90, 87},
         -24.0,
         24.0,
         0.1,
         24.0,
         73},
        {"RECOVERY 3",
         [] { return std::make_unique<CustomLookAndFeel3b>(); },
         resources::recoveryKnobStrip(),
         {274, 278},
         0.0,
         5.0,
         1.0,
         3.0,
         3},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto strip = resources::loadImage (c.strip);
        // Without the strip there is nothing to compare, so the test stops here.
        ASSERT_TRUE (strip.isValid());

        auto look = c.makeLook();
        // Without a text box the knob has the whole component to itself.
        juce::Slider knob (juce::Slider::RotaryVerticalDrag, juce::Slider::NoTextBox);
        knob.setLookAndFeel (look.get());
        // The range goes first because setValue clips to the current range, and a slider starts
        // with 0 to 10: 24 would become 10.
        knob.setRange (c.minimum, c.maximum, c.interval);
        knob.setValue (c.value, juce::dontSendNotification);
        knob.setSize (c.frameSize.getWidth(), c.frameSize.getHeight());

        const auto drawn = editortest::render (knob);
        const auto expected = editortest::frameOf (strip, c.frameSize, c.expectedFrame);
        EXPECT_EQ (editortest::countDifferentPixels (drawn, expected), 0);
        // Looks one frame back, so a case needs an expected frame of at least 1.
        EXPECT_GT (editortest::countDifferentPixels (
                       drawn, editortest::frameOf (strip, c.frameSize, c.expectedFrame - 1)),
                   0);
        // The slider does not own its look, so it lets go of it before both are destroyed.
        knob.setLookAndFeel (nullptr);
    }
}
