/*
 * Opens the plug-in's editor over a processor and a settings folder and checks its size, layout,
 * mouse handling, knobs, presets, menus and behaviour while audio runs. The fixture holds the
 * processor and the folder, so a scale stored by a helper or by one editor is what the next editor
 * opens with. Work posted to the message thread is done only while the loop runs, which is why
 * results that arrive later are awaited with pumpUntil. Tests that need real mouse events skip
 * without a display; otherwise they put the editor in a window and then build a Mouse on its peer.
 */
#include "editor/PluginEditor.h"
#include "ImageCompare.h"
#include "presets/FactoryPresets.h"
#include "processor/ParameterIds.h"
#include "processor/PluginProcessor.h"
#include "resources/Resources.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <dlfcn.h>
#include <thread>

namespace
{
// Searches the direct children from the bottom of the stack upwards and returns the first match,
// or null when none has that name. Grandchildren are not visited.
juce::Component* findChild (juce::Component& parent, const juce::String& name)
{
    for (auto* child : parent.getChildren())
        if (child->getName() == name)
            return child;
    return nullptr;
}

// The cast also matches classes derived from Type, so asking for juce::BubbleComponent finds
// whatever bubble class a slider creates. The lowest match in the stack wins, and null means there
// is none.
template <typename Type> Type* findChildOfType (juce::Component& parent)
{
    for (auto* child : parent.getChildren())
        if (auto* typed = dynamic_cast<Type*> (child))
            return typed;
    return nullptr;
}

juce::Slider& knob (juce::Component& editor, const char* name)
{
    // dynamic_cast passes a null pointer through, so the one check below catches both a missing
    // child and a child that is not a slider.
    auto* slider = dynamic_cast<juce::Slider*> (findChild (editor, name));
    if (slider == nullptr)
        throw std::runtime_error (std::string ("no knob named ") + name);
    return *slider;
}

// Runs the message loop until the condition holds or the time is up.
bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 2000)
{
    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMs);
    // The condition is tested before the clock, so one that already holds returns true without
    // running the loop.
    while (!condition())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;
        // Slices of 5 ms let messages and timers be delivered between two tests of the condition;
        // a plain sleep would leave them waiting in the queue.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    return true;
}

// Mouse events fed to the editor's window as the windowing system would deliver them,
// so that hit-testing, stacking and the children's transforms all take part.
struct Mouse
{
    // Exists only once the component is on the desktop, so showInWindow has to come first and the
    // window must outlive the Mouse.
    juce::ComponentPeer& peer;
    juce::int64 timeMs = juce::Time::currentTimeMillis();

    void send (juce::Point<float> position, juce::ModifierKeys modifiers)
    {
        // Event times are counted up rather than read from the clock, so the gap between presses
        // does not depend on how fast the test runs. Two clicks in a row press 120 ms apart, which
        // JUCE takes for a double-click; callers add 1000 to timeMs where that is unwanted.
        timeMs += 40;
        peer.handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position, modifiers,
                               juce::MouseInputSource::defaultPressure,
                               juce::MouseInputSource::defaultOrientation, timeMs);
    }
    void press (juce::Point<float> position) { send (position, juce::ModifierKeys::leftButtonModifier); }
    void release (juce::Point<float> position) { send (position, {}); }
    void click (juce::Point<float> position)
    {
        // A move without a button comes first, so that the pointer has entered the component
        // before it is pressed.
        send (position, {});
        press (position);
        release (position);
    }
};

bool hasDisplay()
{
    return std::getenv ("DISPLAY") != nullptr;
}

// A JUCE application installs an X error handler that ignores errors; a bare test
// process has none, and Xlib's default handler ends the process on the first error,
// such as a window-manager property that a bare X server does not know.
void ignoreXErrors()
{
    using Handler = int (*) (void*, void*);
    using SetHandler = Handler (*) (Handler);
    // A static local is initialised once, so later calls do not install the handler again. Loading
    // the library at run time, with plain pointers in the signatures, needs no X11 headers or
    // linking; where it is missing, nothing is installed and the test goes on.
    static const bool installed = []
    {
        auto* x11 = dlopen ("libX11.so.6", RTLD_LAZY);
        auto* setHandler =
            x11 != nullptr ? reinterpret_cast<SetHandler> (dlsym (x11, "XSetErrorHandler")) : nullptr;
        if (setHandler != nullptr)
            setHandler ([] (void*, void*) { return 0; });
        return setHandler != nullptr;
    }();
    juce::ignoreUnused (installed);
}

// Puts the editor in a window of its own, as a host does.
void showInWindow (juce::Component& editor)
{
    // Must precede addToDesktop, which creates the native window and with it the first requests
    // that may raise X errors.
    ignoreXErrors();
    editor.addToDesktop (0);
    editor.setVisible (true);
}

// Members are built top down and destroyed in reverse: settingsFolder needs the environment's
// root, and the processor is gone before the environment. GoogleTest makes a new fixture for each
// test, so a parameter changed in one does not reach the next.
struct PluginEditorTest : testing::Test
{
    ScopedTestEnvironment environment;
    VerizidedAudioProcessor processor;
    juce::File settingsFolder{environment.getRoot().getChildFile ("settings")};

    // The caller owns the editor and must release it before the fixture's processor goes, which a
    // local variable in a test body does.
    std::unique_ptr<VerizidedAudioProcessorEditor> openEditor()
    {
        return std::make_unique<VerizidedAudioProcessorEditor> (processor, settingsFolder);
    }

    // A new PropertiesFile reads from disk, so checks see what was really saved. The options come
    // from the editor class, so both sides use the same file.
    std::unique_ptr<juce::PropertiesFile> settingsFile() const
    {
        return std::make_unique<juce::PropertiesFile> (
            VerizidedAudioProcessorEditor::makeSettingsOptions (settingsFolder));
    }

    // Taking text lets a test store values no window size would produce, such as "-3". A failed
    // save leaves only this helper; the calling test is marked as failed but runs on.
    void storeScale (const juce::String& text) const
    {
        auto file = settingsFile();
        file->setValue (VerizidedAudioProcessorEditor::sizeRatioKey, text);
        ASSERT_TRUE (file->save());
    }

    // The value is in plain units, 40 for a mix of 40 %, and the id must be one the tree holds.
    float parameterValue (const char* id) const
    {
        return processor.treeState->getRawParameterValue (id)->load();
    }

    // JUCE expects 0 to 1 here, so the plain value first goes through the parameter's own range.
    // Listeners are notified, as they are for a change by the host.
    void setParameter (const char* id, float plainValue)
    {
        auto* parameter = processor.treeState->getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
    }
};
} // namespace

// Sizes are the 2043 by 800 design times the scale, truncated: 0.75 gives 1532.25 by 600 and so
// 1532 by 600. The lower limit is a width of 510, a scale of about 0.2496, and 800 times that is
// 199.7, hence the height of 199.
TEST_F (PluginEditorTest, OpensAtTheStoredScaleHeldToTheSizeLimits)
{
    struct Case
    {
        const char* stored;
        int width, height;
    };
    const Case cases[] = {
        {nullptr, 1021, 400}, // nothing stored: 0.5
        {"1", 2043, 800},     {"0.75", 1532, 600},
        {"10", 2043, 800},   // a damaged file must not open a huge window
        {"0.001", 510, 199}, // nor a tiny one
        {"-3", 510, 199},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.stored != nullptr ? c.stored : "nothing");
        // Removes what an earlier case or its editor left, so that a case sees no scale but its
        // own.
        settingsFolder.deleteRecursively();
        if (c.stored != nullptr)
            storeScale (c.stored);

        auto editor = openEditor();
        EXPECT_EQ (editor->getWidth(), c.width);
        EXPECT_EQ (editor->getHeight(), c.height);
    }
}

// The scale is stored in single precision and the size truncated, so a reopened window
// can come back a pixel smaller. Every resize is stored, so the last one counts.
TEST_F (PluginEditorTest, ReopensAtTheLastSize)
{
    struct Case
    {
        int width, height, reopenedWidth, reopenedHeight;
    };
    // 1021 / 2043 is 0.49976, and 800 times that is 399.8, so the height comes back as 399. For
    // 1022 the rounded quotient times 2043 falls just under 1022 and is cut to 1021, while the
    // height of 400.2 stays 400. Full size is a scale of exactly 1 and loses nothing.
    const Case cases[] = {
        {1021, 400, 1021, 399},
        {1022, 400, 1021, 400},
        {510, 200, 510, 199},
        {2043, 800, 2043, 800},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.width);
        {
            // Closed at the end of this block, before the file is read and the second editor
            // opens. The first resize differs from the second, so a scale kept from it would show.
            auto editor = openEditor();
            editor->setSize (1800, 705);
            editor->setSize (c.width, c.height);
        }
        EXPECT_FLOAT_EQ (
            static_cast<float> (settingsFile()->getDoubleValue (VerizidedAudioProcessorEditor::sizeRatioKey)),
            static_cast<float> (c.width) / 2043.0f);

        auto reopened = openEditor();
        EXPECT_EQ (reopened->getWidth(), c.reopenedWidth);
        EXPECT_EQ (reopened->getHeight(), c.reopenedHeight);
    }
}

TEST_F (PluginEditorTest, ResizingKeepsTheAspectRatioWithinTheLimits)
{
    auto editor = openEditor();
    auto* constrainer = editor->getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_TRUE (editor->isResizable());

    // The first two requests lie beyond the limits; 1500 by 1000 and 800 by 800 are too tall for
    // the ratio, and 1700 by 300 is too wide.
    const juce::Rectangle<int> requests[] = {
        {0, 0, 5000, 3000}, {0, 0, 100, 40}, {0, 0, 1500, 1000}, {0, 0, 1700, 300}, {0, 0, 800, 800}};
    for (const auto& request : requests)
    {
        SCOPED_TRACE (request.toString());
        // What the corner grip does while it is dragged.
        constrainer->setBoundsForComponent (editor.get(), request, false, false, true, true);
        const auto width = editor->getWidth();
        const auto height = editor->getHeight();
        EXPECT_GE (width, 510);
        EXPECT_LE (width, 2043);
        EXPECT_GE (height, 200);
        EXPECT_LE (height, 800);
        // The ratio is 2043 / 800. Whole pixels cannot always meet it: 510 by 200 is 0.75 off,
        // since 200 * 2.55375 = 510.75, so a pixel of slack is needed.
        EXPECT_NEAR (width, height * 2.55375, 1.0);
    }
}

TEST_F (PluginEditorTest, TheCornerGripResizesWithinTheLimits)
{
    if (!hasDisplay())
        GTEST_SKIP() << "no display for a window";

    auto editor = openEditor();
    showInWindow (*editor);
    Mouse mouse{*editor->getPeer()};

    // A drag beyond a limit lands on it; one within the limits changes the size.
    struct Case
    {
        juce::Point<float> drag;
        int expectedWidth; // 0: anywhere within the limits
    };
    const Case cases[] = {{{3000.0f, 3000.0f}, 2043},
                          {{-3000.0f, -3000.0f}, 510},
                          {{400.0f, 150.0f}, 0},
                          {{0.0f, 5000.0f}, 2043}};
    // Each drag starts from the size the one before left: largest, then smallest, then something
    // larger again. The last one pulls straight down, and the fixed ratio has to carry the width
    // along to 2043.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.drag.toString());
        const auto widthBefore = editor->getWidth();
        // Five pixels in from both edges lies inside the 18 by 18 corner component. It is worked
        // out per case because the corner moves with the size.
        const auto grip = juce::Point<float> (static_cast<float> (editor->getWidth()) - 5.0f,
                                              static_cast<float> (editor->getHeight()) - 5.0f);
        mouse.send (grip, {});
        mouse.press (grip);
        mouse.send (grip + c.drag * 0.5f, juce::ModifierKeys::leftButtonModifier);
        mouse.send (grip + c.drag, juce::ModifierKeys::leftButtonModifier);
        mouse.release (grip + c.drag);
        // Keeps the next case's press from counting as the second half of a double-click.
        mouse.timeMs += 1000;

        const auto width = editor->getWidth();
        const auto height = editor->getHeight();
        if (c.expectedWidth != 0)
            EXPECT_EQ (width, c.expectedWidth);
        else
            EXPECT_NE (width, widthBefore);
        EXPECT_GE (width, 510);
        EXPECT_LE (width, 2043);
        EXPECT_GE (height, 200);
        EXPECT_LE (height, 800);
        EXPECT_NEAR (width, height * 2.55375, 1.0);
    }

    // Taken before the editor is destroyed, because the stored scale is checked only after
    // closing.
    const auto lastWidth = editor->getWidth();
    editor.reset();
    EXPECT_FLOAT_EQ (
        static_cast<float> (settingsFile()->getDoubleValue (VerizidedAudioProcessorEditor::sizeRatioKey)),
        static_cast<float> (lastWidth) / 2043.0f);
}

namespace
{
// One expected child of the editor. A row's index in childRows is also the child's index in the
// editor, so the order of the rows is part of what is tested.
struct ChildRow
{
    // The component name; the preset box and the meter have none and are told by type.
    const char* name;
    // In units of the 2043 by 800 design. The child's own bounds stay at these numbers at both
    // sizes tested, and the scaling happens outside them.
    juce::Rectangle<int> area;
    const char* title;
    bool hasPointingHand;
};

// Bottom to top, as the children are stacked.
const ChildRow childRows[] = {
    {"PreDrive", {320, 239, 330, 287}, "PreAmp", false},
    {"PostGain", {1432, 649, 90, 87}, "Post Gain", false},
    {"Mix", {1633, 649, 90, 87}, "Mix", false},
    {"DriveType", {1483, 259, 274, 278}, "Drive Switch", false},
    {"preset box", {775, 31, 400, 80}, "Preset", false},
    {"Save Button", {1417, 36, 60, 120}, "Save preset", true},
    {"Delete Button", {1488, 36, 60, 120}, "Delete preset", true},
    {"Previous Preset Button", {1261, 38, 60, 120}, "Previous preset", true},
    {"Next Preset Button", {1308, 38, 60, 120}, "Next preset", true},
    {"meter", {790, 228, 539, 261}, "", false},
};
} // namespace

TEST_F (PluginEditorTest, LaysTheChildrenOutInDesignUnits)
{
    for (const auto* stored : {"1", "0.5"})
    {
        SCOPED_TRACE (stored);
        storeScale (stored);
        auto editor = openEditor();
        // Taken from the real width, not from the stored number: at 0.5 the width is cut to 1021,
        // a scale of 0.49976. PreDrive then starts at 159.92 instead of 160, a difference well
        // beyond the tolerance below.
        const auto scale = static_cast<float> (editor->getWidth()) / 2043.0f;

        const auto& children = editor->getChildren();
        // One more than the rows, for the corner grip. The assertion also guards the indexing in
        // the loop.
        ASSERT_EQ (children.size(), static_cast<int> (std::size (childRows)) + 1);
        for (int i = 0; i < static_cast<int> (std::size (childRows)); ++i)
        {
            const auto& row = childRows[i];
            SCOPED_TRACE (row.name);
            auto* child = children[i];
            if (juce::String (row.name) == "preset box")
                EXPECT_NE (dynamic_cast<PresetBox*> (child), nullptr);
            else if (juce::String (row.name) == "meter")
                EXPECT_NE (dynamic_cast<GainReductionMeter*> (child), nullptr);
            else
                EXPECT_EQ (child->getName(), row.name);

            EXPECT_EQ (child->getBounds(), row.area);
            // A float rectangle keeps the transformed position from being rounded to whole pixels
            // before it is compared.
            const auto shown = editor->getLocalArea (child, child->getLocalBounds().toFloat());
            const auto expected = row.area.toFloat() * scale;
            EXPECT_NEAR (shown.getX(), expected.getX(), 1e-3);
            EXPECT_NEAR (shown.getY(), expected.getY(), 1e-3);
            EXPECT_NEAR (shown.getWidth(), expected.getWidth(), 1e-3);
            EXPECT_NEAR (shown.getHeight(), expected.getHeight(), 1e-3);

            EXPECT_EQ (child->getTitle(), row.title);
            EXPECT_EQ (child->getMouseCursor() == juce::MouseCursor (juce::MouseCursor::PointingHandCursor),
                       row.hasPointingHand);
            EXPECT_TRUE (child->isVisible());
        }

        // The grip is topmost, so no other child can cover it. Its bounds are in window pixels, so
        // it stays 18 by 18 at both scales.
        auto* corner = children.getLast();
        ASSERT_NE (dynamic_cast<juce::ResizableCornerComponent*> (corner), nullptr);
        EXPECT_EQ (corner->getBounds(),
                   juce::Rectangle<int> (editor->getWidth() - 18, editor->getHeight() - 18, 18, 18));
    }
}

// The Previous and Next buttons overlap; Next lies on top. The lower half of a button
// shows nothing but is still the button.
TEST_F (PluginEditorTest, ClicksReachTheButtonOnTop)
{
    auto editor = openEditor();
    // Hit-testing passes over invisible components, so this is needed even without a window.
    editor->setVisible (true);
    const auto scale = static_cast<float> (editor->getWidth()) / 2043.0f;

    struct Case
    {
        juce::Point<float> designPoint;
        const char* button;
    };
    // Previous spans x from 1261 to 1321 and Next from 1308 to 1368, so 1314 lies in both and 1290
    // in Previous alone. Save and Delete reach from y 36 to 156, which puts 140 and 150 below
    // their middle at 96.
    const Case cases[] = {
        {{1314.0f, 70.0f}, "Next Preset Button"},     // in the overlap
        {{1290.0f, 70.0f}, "Previous Preset Button"}, // left of the overlap
        {{1447.0f, 140.0f}, "Save Button"},           // lower, empty half
        {{1518.0f, 150.0f}, "Delete Button"},         // lower, empty half
    };

    std::map<juce::String, int> clicks;
    for (const auto& c : cases)
        if (auto* button = dynamic_cast<juce::Button*> (findChild (*editor, c.button)))
            button->onClick = [&clicks, name = juce::String (c.button)] { ++clicks[name]; };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.button);
        const auto windowPoint = c.designPoint * scale;
        EXPECT_EQ (editor->getComponentAt (windowPoint.roundToInt()), findChild (*editor, c.button));
    }

    // The hit-test above needs no window and has run by now; only the real clicks are skipped.
    if (!hasDisplay())
        GTEST_SKIP() << "no display for a window";

    showInWindow (*editor);
    ASSERT_NE (editor->getPeer(), nullptr);
    Mouse mouse{*editor->getPeer()};
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.button);
        clicks.clear();
        mouse.click (c.designPoint * scale);
        // Indexing adds an entry of 0 when the button was not clicked, so this check has to go
        // with the next one: the first proves one click here, the second that no other button was
        // counted.
        EXPECT_EQ (clicks[c.button], 1);
        EXPECT_EQ (clicks.size(), 1u);
    }
}

TEST_F (PluginEditorTest, KnobsShowTheirValueBubbleAndReturnToTheDefault)
{
    if (!hasDisplay())
        GTEST_SKIP() << "no display for a window";

    auto editor = openEditor();
    showInWindow (*editor);
    Mouse mouse{*editor->getPeer()};

    struct Case
    {
        const char* name;
        const char* parameter;
        float setValue, defaultValue;
        const char* bubbleText; // null: no bubble
    };
    const Case cases[] = {
        {"PostGain", ids::postgain, 12.0f, 0.0f, "12.0 dB"},
        {"Mix", ids::mix, 40.0f, 100.0f, "40.0 %"},
        {"PreDrive", ids::predrive, 1.5f, 0.32f, nullptr},
        {"DriveType", ids::drivetype, 4.0f, 0.0f, nullptr},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto& slider = knob (*editor, c.name);
        // Moves the parameter off its default, so that the later return to it can be seen.
        setParameter (c.parameter, c.setValue);
        const auto centre = editor->getLocalArea (&slider, slider.getLocalBounds()).getCentre().toFloat();

        mouse.send (centre, {});
        mouse.press (centre);
        auto* bubble = findChildOfType<juce::BubbleComponent> (*editor);
        // Holds when a bubble shows and one is expected, or when neither is the case.
        EXPECT_EQ (bubble != nullptr && bubble->isVisible(), c.bubbleText != nullptr);
        if (c.bubbleText != nullptr)
        {
            EXPECT_EQ (slider.getTextFromValue (slider.getValue()), c.bubbleText);
        }
        mouse.release (centre);
        // A press and release without a drag must leave the value alone.
        EXPECT_FLOAT_EQ (parameterValue (c.parameter), c.setValue);

        // This press follows the first by 120 ms, so it makes a double-click, which resets the
        // knob.
        mouse.click (centre);
        EXPECT_FLOAT_EQ (parameterValue (c.parameter), c.defaultValue);
        // The bubble goes away later, from the message loop. One left over would be found for
        // PreDrive, which must have none.
        pumpUntil ([editor = editor.get()]
                   { return findChildOfType<juce::BubbleComponent> (*editor) == nullptr; });
        mouse.timeMs += 1000; // the next knob's first click must not count as a double-click
    }
}

// Automation arrives from the host's threads; the knob follows and shows the frame of
// the new value.
TEST_F (PluginEditorTest, AutomationMovesTheKnobs)
{
    auto editor = openEditor();

    struct Case
    {
        const char* name;
        const char* parameter;
        float value;
        resources::Resource strip;
        juce::Rectangle<int> frameSize;
        int frame;
    };
    const Case cases[] = {
        {"PreDrive", ids::predrive, 2.0f, resources::driveKnobStrip(), {330, 287}, 76},
        {"PostGain", ids::postgain, 24.0f, resources::smallKnobStrip(), {90, 87}, 73},
        {"Mix", ids::mix, 50.0f, resources::smallKnobStrip(), {90, 87}, 37},
        {"DriveType", ids::drivetype, 3.0f, resources::recoveryKnobStrip(), {274, 278}, 3},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Joined before the loop runs, so the parameter already has its value while the knob may
        // still have to catch up on the message thread.
        std::thread host ([&] { setParameter (c.parameter, c.value); });
        host.join();

        auto& slider = knob (*editor, c.name);
        const auto expected = static_cast<double> (parameterValue (c.parameter));
        ASSERT_TRUE (pumpUntil ([&] { return slider.getValue() == expected; }));
        const auto strip = resources::loadImage (c.strip);
        // The knob is painted on its own at its design size, so the editor's scale plays no part
        // and the frame must match pixel for pixel.
        EXPECT_EQ (editortest::countDifferentPixels (editortest::render (slider),
                                                     editortest::frameOf (strip, c.frameSize, c.frame)),
                   0);
    }
}

// The preset buttons act on the preset box: Next and Previous step through the folder
// and load what they select.
TEST_F (PluginEditorTest, PresetButtonsStepThroughThePresets)
{
    // Default and one other preset, without the factory bank.
    environment.getPresetDirectory().getChildFile (factoryPresetFolderName).deleteRecursively();
    // The second preset is the current state with another name and a mix of 30, so the mix value
    // tells which preset was loaded.
    auto other = processor.treeState->copyState();
    other.setProperty (ids::currentPreset, "Other", nullptr);
    other.getChildWithProperty ("id", ids::mix).setProperty ("value", 30.0, nullptr);
    juce::FileOutputStream stream (environment.getPresetDirectory().getChildFile ("Other.rcp"));
    ASSERT_TRUE (stream.openedOk());
    other.writeToStream (stream);
    // The stream stays open until the test ends, so the data must be pushed to disk before the
    // editor reads the folder.
    stream.flush();

    auto editor = openEditor();
    auto* box = findChildOfType<PresetBox> (*editor);
    ASSERT_NE (box, nullptr);
    ASSERT_EQ (box->getNumItems(), 2);

    // triggerClick posts the click instead of performing it, so its effect is awaited with
    // pumpUntil.
    auto click = [&] (const char* name)
    { dynamic_cast<juce::Button&> (*findChild (*editor, name)).triggerClick(); };

    click ("Next Preset Button");
    EXPECT_TRUE (pumpUntil ([&] { return box->getText() == "Other" && parameterValue (ids::mix) == 30.0f; }));
    click ("Previous Preset Button");
    EXPECT_TRUE (
        pumpUntil ([&] { return box->getText() == "Default" && parameterValue (ids::mix) == 100.0f; }));
}

// The factory bank's sub-menu, opened from the preset box as a user does, fits a 1080-pixel
// screen at the largest window size, and each row is as wide as its name needs.
TEST_F (PluginEditorTest, PresetSubMenuFitsAFullHdScreenAtTheLargestSize)
{
    if (!hasDisplay())
        GTEST_SKIP() << "no display for a window";

    storeScale ("1");
    auto editor = openEditor();
    showInWindow (*editor);
    auto* box = findChildOfType<PresetBox> (*editor);
    ASSERT_NE (box, nullptr);
    juce::StringArray factoryNames;
    // The iterator stays on one level, so the factory folder's sub-menu is walked by a second one.
    // The names are kept in menu order to be matched with the rows later.
    for (juce::PopupMenu::MenuItemIterator it (*box->getRootMenu()); it.next();)
        if (it.getItem().text == factoryPresetFolderName)
            for (juce::PopupMenu::MenuItemIterator inner (*it.getItem().subMenu); inner.next();)
                factoryNames.add (inner.getItem().text);
    ASSERT_EQ (factoryNames.size(), 14);

    const auto menuWindows = []
    {
        juce::Array<juce::Component*> windows;
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* window = desktop.getComponent (i); window->getName() == "menu" && window->isVisible())
                windows.add (window);
        return windows;
    };
    // A menu closes itself while no window of the process has the focus.
    editor->toFront (true);
    ASSERT_TRUE (pumpUntil ([] { return juce::Process::isForegroundProcess(); }));
    box->showPopup();
    ASSERT_TRUE (pumpUntil ([&] { return menuWindows().size() == 1; }));
    auto* rootMenu = menuWindows().getFirst();
    // Sub-menus come first: the pointer resting on the top row opens the factory bank. The
    // menu follows the pointer once a move reaches it; the move is handed to the menu's
    // window directly, as another test's window may lie over it on a shared display.
    const auto firstRow = rootMenu->getChildren().getFirst()->getBounds().getCentre();
    juce::Desktop::setMousePosition (rootMenu->localPointToGlobal (firstRow));
    Mouse mouse{*rootMenu->getPeer()};
    mouse.send (firstRow.toFloat(), {});
    ASSERT_TRUE (pumpUntil ([&] { return menuWindows().size() == 2; }));
    // The desktop lists its windows from back to front, so the sub-menu just opened is the last.
    auto* subMenu = menuWindows().getLast();

    EXPECT_LE (subMenu->getScreenBounds().getHeight(), 1080);
    auto& look = box->getLookAndFeel();
    int row = 0;
    for (auto* item : subMenu->getChildren())
    {
        // Stops before the name lookup runs past the list if the menu has too many rows; the count
        // after the loop catches too few.
        ASSERT_LT (row, factoryNames.size());
        int idealWidth = 0;
        int idealHeight = 0;
        look.getIdealPopupMenuItemSize (factoryNames[row], false, PresetLookAndFeel::popupRowHeight,
                                        idealWidth, idealHeight);
        EXPECT_GE (item->getWidth(), idealWidth) << factoryNames[row];
        ++row;
    }
    EXPECT_EQ (row, 14);
    juce::PopupMenu::dismissAllActiveMenus();
    // Menus close through the message loop, so it runs until they are gone, before the editor is
    // destroyed.
    pumpUntil ([&] { return menuWindows().isEmpty(); });
}

// The parameter is set before an editor exists, so the model has to be chosen on opening and not
// by a turn of the knob. Position 2 goes with model index 3: the two numberings differ.
TEST_F (PluginEditorTest, OpeningLoadsTheModelOfTheRecoveryPosition)
{
    setParameter (ids::drivetype, 2.0f);
    auto editor = openEditor();
    EXPECT_EQ (processor.getLoadedModelIndex(), 3);
}

TEST_F (PluginEditorTest, OpensAndClosesWhileAudioRuns)
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 256;
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);

    std::atomic<bool> keepRunning{true};
    std::atomic<int> blocks{0};
    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> buffer (2, blockSize);
            juce::MidiBuffer midi;
            // The block number goes into the phase, so the sine runs on without a jump from one
            // block to the next.
            for (int n = 0; keepRunning.load(); ++n)
            {
                for (int channel = 0; channel < 2; ++channel)
                    for (int i = 0; i < blockSize; ++i)
                        buffer.setSample (channel, i,
                                          0.5f * std::sin (0.05f * static_cast<float> (n * blockSize + i)));

                // What a plug-in client does around every block.
                const juce::ScopedLock lock (processor.getCallbackLock());
                if (processor.isSuspended())
                    buffer.clear();
                else
                    processor.processBlock (buffer, midi);
                ++blocks;
            }
        });

    // The editor is destroyed at the end of each round with the audio thread still running, so
    // both opening and closing overlap with processing. The meter task must run while an editor is
    // open and be stopped after the last one.
    for (int i = 0; i < 100; ++i)
    {
        auto editor = openEditor();
        EXPECT_TRUE (processor.meterTask.getShouldBeRunning());
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }
    EXPECT_FALSE (processor.meterTask.getShouldBeRunning());

    // The audio thread may get little time during the rounds, so it has up to 10 s to pass ten
    // blocks. It is then stopped and joined before the variables it refers to go out of scope.
    ASSERT_TRUE (pumpUntil ([&] { return blocks.load() > 10; }, 10000));
    keepRunning = false;
    audio.join();
    EXPECT_TRUE (processor.hasModel());
}
