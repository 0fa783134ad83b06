/*
 * Exercises the preset menu against real files in a test folder: listing, stepping, saving,
 * deleting, loading, and following a state that the host restores. A typical test writes its
 * files, builds the box, acts on it and runs the pending messages before checking the result.
 * Three things have to agree: the text of the box, the name and modified flag in the processor's
 * state tree, and the files on disk. Dialogs go to a scripted chooser, which records requests
 * until the test answers or cancels them.
 */
#include "presets/PresetBox.h"
#include "presets/FactoryPresets.h"
#include "PresetTestSupport.h"
#include "processor/ParameterIds.h"
#include "processor/PluginProcessor.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <memory>

#include <sys/stat.h>

namespace
{
// Upper limit on waiting for the parameter tree's own timer to copy a change into the state tree.
constexpr int parameterTimerTimeoutMs = 3000;

// Members are built in the order written and destroyed in reverse, so the environment is in place
// before the processor starts and outlives it.
struct PresetBoxTest : testing::Test
{
    ScopedTestEnvironment environment;
    VerizidedAudioProcessor processor;
    ScriptedFileChooser& chooser = installScriptedChooser (*processor.presetManager);
    juce::File folder = environment.getPresetDirectory();
    // These tests list folders of their own making; the factory presets that the processor
    // installs would only crowd their menus.
    bool isFactoryFolderRemoved = folder.getChildFile (factoryPresetFolderName).deleteRecursively();
    // Declared last: the box goes before the processor whose tree it listens to.
    std::unique_ptr<PresetBox> box;

    // Drops the box while the processor still stands, then runs leftover messages so that none is
    // left for the next test.
    void TearDown() override
    {
        box.reset();
        drainMessages();
    }

    // Assigning over an existing box builds the new one before the old one is destroyed. Tests
    // that must not have two at once reset the box first.
    PresetBox& makeBox()
    {
        box = std::make_unique<PresetBox> (*processor.presetManager);
        return *box;
    }

    // Looked up on each use instead of being kept in a test, because a host restore puts another
    // state in place.
    juce::ValueTree& root() { return processor.treeState->state; }
    juce::String currentName() { return root()[ids::currentPreset].toString(); }
    bool isModified() { return static_cast<bool> (root()[ids::presetModified]); }

    float predrive() { return processor.treeState->getRawParameterValue (ids::predrive)->load(); }
    // Takes the plain value and converts it to the 0 to 1 range that setValueNotifyingHost
    // expects. The state tree, and with it the modified flag, follows only when the timer fires or
    // flushParameters runs.
    void setPredrive (float plainValue)
    {
        auto& parameter = *processor.treeState->getParameter (ids::predrive);
        parameter.setValueNotifyingHost (parameter.convertTo0to1 (plainValue));
    }
    // The parameter tree copies parameter values into the state tree on a timer;
    // copying the state runs that copy now.
    void flushParameters() { processor.treeState->copyState(); }

    // The saved state as raw bytes: comparing two of them catches a change in any saved value, not
    // only in those a test names.
    juce::MemoryBlock stateSave()
    {
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        return block;
    }
    // Serialises the tree and passes it through setStateInformation, the call a host makes, so the
    // processor's own restore path runs.
    void hostRestore (const juce::ValueTree& tree)
    {
        juce::MemoryBlock block;
        juce::MemoryOutputStream stream (block, false);
        tree.writeToStream (stream);
        processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    }

    /** A preset holding the current state with the given drive; stored under its own
        name unless another is given. */
    juce::File writePreset (const juce::String& relativePath, float drive,
                            const juce::String& storedName = {})
    {
        const auto file = folder.getChildFile (relativePath);
        // A copy, so the edits below leave the live state alone.
        auto tree = processor.treeState->copyState();
        tree.setProperty (ids::currentPreset,
                          storedName.isNotEmpty() ? storedName : file.getFileNameWithoutExtension(), nullptr);
        tree.setProperty (ids::presetModified, false, nullptr);
        // Each parameter is a child tree with an "id" and a "value" property, the value in plain
        // units.
        tree.getChildWithProperty ("id", ids::predrive).setProperty ("value", drive, nullptr);
        file.getParentDirectory().createDirectory();
        // A FileOutputStream on an existing file starts at its end. Rewinding and truncating makes
        // the write replace the old preset instead of appending to it.
        juce::FileOutputStream stream (file);
        stream.setPosition (0);
        stream.truncate();
        tree.writeToStream (stream);
        // The stream flushes as it goes out of scope, so the file is complete once the caller has
        // it.
        return file;
    }

    // Picks by text with an asynchronous notification, then runs the messages so that the
    // resulting load has happened on return. A text that matches no item selects nothing and
    // reports no failure.
    void selectItem (const juce::String& text)
    {
        for (int index = 0; index < box->getNumItems(); ++index)
            if (box->getItemText (index) == text)
                box->setSelectedItemIndex (index, juce::sendNotificationAsync);
        drainMessages();
    }
};
} // namespace

TEST_F (PresetBoxTest, MenuListsSubFoldersFirstThenPresetsInCaseInsensitivePathOrder)
{
    // The files are empty, since the listing goes by name and extension. The extension matches in
    // either case, and notes.txt stays out.
    for (const auto* name : {"Preset.rcp", "Preset 2.rcp", "Banana.rcp", "apple.rcp", "A_.rcp", "AB.rcp",
                             "UPPER.RCP", "Bank/Inner.rcp", "Bank/Deep/Bottom.rcp", "Bank/notes.txt"})
        ASSERT_TRUE (folder.getChildFile (name).create());
    ASSERT_TRUE (folder.getChildFile ("Empty").createDirectory());
    ASSERT_TRUE (folder.getChildFile ("readme.txt").create());

    makeBox();

    // Ids grow depth first; '_' sorts after the upper-case letters, a blank before '.'.
    EXPECT_EQ (describeMenu (*box->getRootMenu()),
               "Bank{Deep{1=Bottom}, 2=Inner}, Empty{}, 3=AB, 4=apple, 5=A_, "
               "6=Banana, 7=Default, 8=Preset 2, 9=Preset, 10=UPPER");

    const auto& files = processor.presetManager->presetFiles;
    ASSERT_EQ (files.size(), box->getNumItems());
    // Item index, item id and presetFiles index run in step: item i has id i + 1 and belongs to
    // file i. Ids start at 1 because a JUCE ComboBox uses 0 for no selection.
    for (int index = 0; index < files.size(); ++index)
    {
        EXPECT_EQ (box->getItemId (index), index + 1);
        EXPECT_EQ (files[index].getFileNameWithoutExtension(), box->getItemText (index));
    }
    EXPECT_EQ (files[1], folder.getChildFile ("Bank/Inner.rcp"));
}

TEST_F (PresetBoxTest, FolderLinkedBackToItsParentIsNotListedForEver)
{
    ASSERT_TRUE (folder.getChildFile ("Bank/Inner.rcp").create());
    // createSymbolicLink is called on the target and given the path of the link, so Bank/loop
    // leads back to the preset folder.
    ASSERT_TRUE (folder.createSymbolicLink (folder.getChildFile ("Bank/loop"), true));

    makeBox();

    // The link does not even leave an empty sub-menu behind.
    EXPECT_EQ (describeMenu (*box->getRootMenu()), "Bank{1=Inner}, 2=Default");
}

TEST_F (PresetBoxTest, FolderLinksThatFanOutListEachRealFolderOnce)
{
    // Six levels, each with eight links to the next: followed naively, 8^6 listings.
    constexpr int numLevels = 6;
    // Level 0 links sit in the preset folder and those of level n in Real(n-1), so a path of six
    // links can be chosen in 8^6 = 262144 ways, all ending in the same folder.
    constexpr int numLinks = 8;
    for (int level = 0; level < numLevels; ++level)
    {
        const auto real = folder.getChildFile ("Real" + juce::String (level));
        ASSERT_TRUE (real.getChildFile ("P" + juce::String (level) + ".rcp").create());
        const auto from = level == 0 ? folder : folder.getChildFile ("Real" + juce::String (level - 1));
        for (int link = 0; link < numLinks; ++link)
            ASSERT_TRUE (real.createSymbolicLink (from.getChildFile ("L" + juce::String (link)), true));
    }

    makeBox();

    // Default, and one preset per real folder.
    EXPECT_EQ (processor.presetManager->presetFiles.size(), numLevels + 1);
}

TEST_F (PresetBoxTest, LinksOutOfThePresetFolderAreNotFollowed)
{
    const auto outside = environment.getRoot().getChildFile ("Outside");
    ASSERT_TRUE (outside.getChildFile ("Far.rcp").create());
    ASSERT_TRUE (outside.createSymbolicLink (folder.getChildFile ("Away"), true));
    // Following this link would walk the whole file system.
    ASSERT_TRUE (juce::File ("/").createSymbolicLink (folder.getChildFile ("Everything"), true));
    ASSERT_TRUE (folder.getChildFile ("Bank/Inner.rcp").create());
    // Alias sorts before Bank, so the real folder is met first through the link and listed there;
    // Bank itself is then left out.
    ASSERT_TRUE (folder.getChildFile ("Bank").createSymbolicLink (folder.getChildFile ("Alias"), true));

    makeBox();

    // A link to a folder inside is listed (once, under the name met first).
    EXPECT_EQ (describeMenu (*box->getRootMenu()), "Alias{1=Inner}, 2=Default");
}

TEST_F (PresetBoxTest, AFolderOfThousandsOfEntriesIsListedOnlyInPart)
{
    const auto crowded = folder.getChildFile ("Crowded");
    ASSERT_TRUE (crowded.createDirectory());
    for (int i = 0; i < 5000; ++i)
        ASSERT_TRUE (crowded.getChildFile ("P" + juce::String (i) + ".rcp").create());

    makeBox();

    // With Default there are 5001 presets on disk. The test accepts a range and does not pin which
    // files make the cut.
    EXPECT_GT (processor.presetManager->presetFiles.size(), 4000);
    EXPECT_LE (processor.presetManager->presetFiles.size(), 4096);
}

TEST_F (PresetBoxTest, FoldersDeeperThanEightLevelsAreNotListed)
{
    juce::String path;
    for (int level = 1; level <= 10; ++level)
    {
        // The path grows by one folder each time: level 3 gives D1/D2/D3/P3.rcp.
        path += "D" + juce::String (level) + "/";
        ASSERT_TRUE (folder.getChildFile (path + "P" + juce::String (level) + ".rcp").create());
    }

    makeBox();

    juce::StringArray names;
    for (const auto& file : processor.presetManager->presetFiles)
        names.add (file.getFileNameWithoutExtension());
    // The deepest preset comes first because sub-folders are listed before the files beside them.
    // P9 and P10 lie in folders nine and ten levels down and are missing.
    EXPECT_EQ (names.joinIntoString (" "), "P8 P7 P6 P5 P4 P3 P2 P1 Default");
}

TEST_F (PresetBoxTest, NextAndPreviousStepThroughSubMenusAndWrap)
{
    writePreset ("Sub/S1.rcp", 0.25f);
    writePreset ("Sub/S2.rcp", 0.5f);
    writePreset ("Z.rcp", 1.75f);
    makeBox();
    ASSERT_EQ (describeMenu (*box->getRootMenu()), "Sub{1=S1, 2=S2}, 3=Default, 4=Z");
    // Item indexes count through the sub-menus: S1 is 0, S2 is 1 and Default is 2.
    ASSERT_EQ (box->getSelectedItemIndex(), 2);

    struct Step
    {
        bool isNext;
        const char* shown;
        float drive;
    };
    // Each step continues from the one before. Next wraps from Z to S1, and Previous wraps from S1
    // back to Z; 0.32 is the drive stored in Default.
    const Step steps[] = {
        {true, "Z", 1.75f},  {true, "S1", 0.25f},  {true, "S2", 0.5f},  {true, "Default", 0.32f},
        {false, "S2", 0.5f}, {false, "S1", 0.25f}, {false, "Z", 1.75f},
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE (juce::String (step.isNext ? "next to " : "previous to ") + step.shown);
        if (step.isNext)
            box->selectNextPreset();
        else
            box->selectPreviousPreset();
        drainMessages();

        EXPECT_EQ (shownText (*box), step.shown);
        EXPECT_FLOAT_EQ (predrive(), step.drive) << "the selection loads its preset";
        EXPECT_EQ (currentName(), step.shown);
        // Loaded values that the parameters hold back unchanged must not mark the state.
        flushParameters();
        EXPECT_FALSE (isModified());
        EXPECT_EQ (shownText (*box), step.shown);
    }
}

TEST_F (PresetBoxTest, WhileModifiedNextGoesToTheFirstAndPreviousToTheLast)
{
    writePreset ("A.rcp", 0.25f);
    writePreset ("Z.rcp", 1.75f);
    makeBox();
    for (const auto isNext : {true, false})
    {
        SCOPED_TRACE (isNext ? "next" : "previous");
        selectItem ("Default");
        // Setting the flag directly stands in for an edit. The marked text leaves no item
        // selected, so there is no current position to step from, and stepping starts at either
        // end of the list.
        root().setProperty (ids::presetModified, true, nullptr);
        ASSERT_EQ (shownText (*box), "Default*");

        isNext ? box->selectNextPreset() : box->selectPreviousPreset();
        drainMessages();

        EXPECT_EQ (shownText (*box), isNext ? "A" : "Z");
        EXPECT_FALSE (isModified());
    }
}

TEST_F (PresetBoxTest, ShownTextFollowsTheCurrentNameAndFlag)
{
    struct Case
    {
        const char* name;
        bool isModified;
        const char* shown;
        bool isItemSelected;
    };
    // In these cases an item is selected only when the name is listed and the flag is off. The
    // marker is added even to an empty name, which then shows as a bare "*" instead of the
    // placeholder text.
    const Case cases[] = {
        {"Default", false, "Default", true},      {"Default", true, "Default*", false},
        {"", false, "No Preset Selected", false}, {"", true, "*", false},
        {"Elsewhere", false, "Elsewhere", false}, {"Elsewhere", true, "Elsewhere*", false},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.name) + (c.isModified ? " modified" : ""));

        // Shown when the box is built ...
        box.reset();
        // No box exists while these are set, so the new one has to read them from the tree instead
        // of hearing of the change.
        root().setProperty (ids::currentPreset, c.name, nullptr);
        root().setProperty (ids::presetModified, c.isModified, nullptr);
        makeBox();
        EXPECT_EQ (shownText (*box), c.shown);
        EXPECT_EQ (box->getSelectedItemIndex() >= 0, c.isItemSelected);

        // ... and when the host restores a state while the box exists.
        box->setSelectedId (0, juce::dontSendNotification);
        // The restored state equals the current one, so without this stale text the checks below
        // would pass even if the restore never refreshed the box.
        box->setText ("Stale", juce::dontSendNotification);
        hostRestore (root().createCopy());
        // Checked without running messages first: the box must be up to date when the restore
        // returns.
        EXPECT_EQ (shownText (*box), c.shown);
        EXPECT_EQ (box->getSelectedItemIndex() >= 0, c.isItemSelected);
    }
    drainMessages();
}

TEST_F (PresetBoxTest, TurningAKnobMarksTheStateAndSavingClearsIt)
{
    makeBox();
    ASSERT_EQ (shownText (*box), "Default");

    // The parameter tree's own timer carries the change into the state tree.
    setPredrive (1.5f);
    ASSERT_TRUE (runMessagesUntil ([this] { return isModified(); }, parameterTimerTimeoutMs));
    EXPECT_EQ (shownText (*box), "Default*");
    // The marked text is not an item of the menu, so the index is -1.
    EXPECT_EQ (box->getSelectedItemIndex(), -1);

    box->saveCurrentPreset();
    ASSERT_TRUE (chooser.hasOpenRequest());
    EXPECT_EQ (shownText (*box), "Default*") << "nothing changes before the user answers";
    const auto target = folder.getChildFile ("Default.rcp");
    chooser.answer (target);

    // Checked before any messages run, so the answer itself must clear the flag and the marker.
    EXPECT_FALSE (isModified());
    EXPECT_EQ (shownText (*box), "Default");
    EXPECT_GE (box->getSelectedItemIndex(), 0);

    // The rebuild reads the saved file back; that and the parameter timer must not
    // bring the marker back.
    drainMessages();
    flushParameters();
    EXPECT_EQ (shownText (*box), "Default");
    EXPECT_FALSE (isModified());
    EXPECT_FLOAT_EQ (predrive(), 1.5f);

    // The file is checked apart from the live state: it must hold the new drive and a cleared
    // flag.
    juce::MemoryBlock written;
    ASSERT_TRUE (target.loadFileAsData (written));
    const auto tree = juce::ValueTree::readFromData (written.getData(), written.getSize());
    EXPECT_EQ (tree[ids::currentPreset].toString(), "Default");
    EXPECT_FALSE (static_cast<bool> (tree[ids::presetModified]));
    EXPECT_FLOAT_EQ (static_cast<float> (tree.getChildWithProperty ("id", ids::predrive)["value"]), 1.5f);
}

TEST_F (PresetBoxTest, EditInTheSameTurnAsASaveIsKept)
{
    makeBox();
    box->saveCurrentPreset();
    chooser.answer (folder.getChildFile ("Default.rcp"));
    // The edit lands before the messages left pending by the save have run. Handling them must
    // neither load the saved file over the new drive nor clear the marker that the edit causes.
    setPredrive (1.5f);
    drainMessages();
    flushParameters();

    EXPECT_FLOAT_EQ (predrive(), 1.5f);
    EXPECT_TRUE (isModified());
    EXPECT_EQ (shownText (*box), "Default*");
}

TEST_F (PresetBoxTest, RestoreWithoutPresetPropertiesShowsNoPresetSelected)
{
    makeBox();
    ASSERT_EQ (shownText (*box), "Default");
    auto restored = root().createCopy();
    restored.removeProperty (ids::currentPreset, nullptr);
    restored.removeProperty (ids::presetModified, nullptr);

    hostRestore (restored);

    // The restore must leave the properties absent instead of filling in defaults; the box then
    // treats a missing name like an empty one.
    EXPECT_FALSE (root().hasProperty (ids::currentPreset));
    EXPECT_FALSE (root().hasProperty (ids::presetModified));
    EXPECT_EQ (shownText (*box), "No Preset Selected");
    EXPECT_EQ (box->getSelectedItemIndex(), -1);
}

TEST_F (PresetBoxTest, SavingUnderANewNameListsAndSelectsIt)
{
    makeBox();
    setPredrive (1.5f);
    flushParameters();

    box->saveCurrentPreset();
    ASSERT_EQ (chooser.requests.size(), 1u);
    // The dialog proposes a fresh name in the preset folder, although the current preset is
    // Default.
    EXPECT_EQ (chooser.requests[0].initialFile, folder.getChildFile ("New Preset.rcp"));
    chooser.answer (folder.getChildFile ("New Preset.rcp"));
    drainMessages();

    EXPECT_EQ (describeMenu (*box->getRootMenu()), "1=Default, 2=New Preset");
    EXPECT_EQ (shownText (*box), "New Preset");
    // The new file sorts after Default, so the rebuilt menu gives it id 2.
    EXPECT_EQ (box->getSelectedId(), 2);
    EXPECT_EQ (currentName(), "New Preset");
    EXPECT_FALSE (isModified());
}

TEST_F (PresetBoxTest, CancelledSaveChangesNothing)
{
    makeBox();
    setPredrive (1.5f);
    flushParameters();
    ASSERT_EQ (shownText (*box), "Default*");
    // Taken after the flush, so a parameter value still on its way to the tree cannot appear later
    // as a difference.
    const auto before = stateSave();

    box->saveCurrentPreset();
    chooser.cancel();
    drainMessages();

    EXPECT_EQ (stateSave(), before);
    EXPECT_EQ (shownText (*box), "Default*");
    // The one entry is Default.rcp, as the fixture has removed the factory folder; a file left by
    // the cancelled save would make it two.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);
}

TEST_F (PresetBoxTest, DeleteRemovesTheSelectedPresetAndClearsTheCurrentOne)
{
    writePreset ("Other.rcp", 1.25f);
    makeBox();
    selectItem ("Other");
    ASSERT_EQ (shownText (*box), "Other");
    const auto other = folder.getChildFile ("Other.rcp");

    // Takes no file: it acts on the preset that is selected and named in the state.
    box->deletePresetFile();
    drainMessages();

    EXPECT_FALSE (other.exists());
    EXPECT_EQ (currentName(), "");
    EXPECT_FALSE (isModified());
    EXPECT_EQ (shownText (*box), "No Preset Selected");
    EXPECT_EQ (describeMenu (*box->getRootMenu()), "1=Default");
    EXPECT_EQ (processor.presetManager->presetFiles.size(), 1);
    EXPECT_FLOAT_EQ (predrive(), 1.25f) << "deleting loads nothing";
}

TEST_F (PresetBoxTest, DeleteDoesNothingWhileTheMarkerShows)
{
    makeBox();
    setPredrive (1.5f);
    flushParameters();
    ASSERT_EQ (shownText (*box), "Default*");

    // The state still names Default here, but the marker leaves no item selected, and the file
    // must survive.
    box->deletePresetFile();
    drainMessages();

    EXPECT_TRUE (folder.getChildFile ("Default.rcp").existsAsFile());
    EXPECT_EQ (currentName(), "Default");
    EXPECT_TRUE (isModified());
    EXPECT_EQ (shownText (*box), "Default*");
}

TEST_F (PresetBoxTest, EmptyFolderOffersNothingAndEveryActionLeavesItSo)
{
    // The processor has already put Default.rcp there, so it has to go before the box lists the
    // folder.
    folder.getChildFile ("Default.rcp").deleteFile();
    makeBox();
    EXPECT_EQ (box->getNumItems(), 0);
    // The state still carries the name of the preset it came from, whose file has gone.
    EXPECT_EQ (shownText (*box), "Default");
    EXPECT_EQ (box->getTextWhenNoChoicesAvailable(), "No Presets In Directory");
    const auto before = stateSave();

    // Next and Previous select nothing, which blanks the name that matches no file;
    // Delete has nothing to delete. The state stays as it was.
    for (auto step : {&PresetBox::selectNextPreset, &PresetBox::selectPreviousPreset})
    {
        // The step before blanked the text, so it is put back to let each direction show its own
        // effect.
        box->setText ("Default", juce::dontSendNotification);
        (box.get()->*step)();
        drainMessages();
        EXPECT_EQ (shownText (*box), "No Preset Selected");
    }
    box->deletePresetFile();
    drainMessages();

    // The blanking above concerns the display alone; the saved bytes are unchanged.
    EXPECT_EQ (stateSave(), before);
    EXPECT_TRUE (chooser.requests.empty());

    root().setProperty (ids::currentPreset, "", nullptr);
    // The box follows a change in the tree at once, with no messages run in between.
    EXPECT_EQ (shownText (*box), "No Preset Selected");
}

TEST_F (PresetBoxTest, HostileFileLoadsNothingAndKeepsTheShownPreset)
{
    // Every one of these once hung the message thread, or was shown as loaded although
    // nothing was.
    ASSERT_TRUE (folder.getChildFile ("Empty.rcp").create());
    const char zeroByte[] = {0};
    ASSERT_TRUE (folder.getChildFile ("Zero.rcp").replaceWithData (zeroByte, sizeof (zeroByte)));
    ASSERT_TRUE (folder.getChildFile ("Text.rcp").replaceWithText ("not a preset"));
    // Reading /dev/zero to its end would never finish.
    ASSERT_TRUE (juce::File ("/dev/zero").createSymbolicLink (folder.getChildFile ("Endless.rcp"), true));
    // Opening a pipe for reading blocks until something opens it for writing, which nothing here
    // does.
    ASSERT_EQ (::mkfifo (folder.getChildFile ("Pipe.rcp").getFullPathName().toRawUTF8(), 0600), 0);
    // A directory whose name ends like a preset file.
    ASSERT_TRUE (folder.getChildFile ("Folder.rcp").createDirectory());
    // A valid preset padded past the size bound: the size alone refuses it, unread.
    auto huge = writePreset ("Huge.rcp", 1.75f);
    {
        // The stream starts at the end of the existing file, so the padding follows the valid
        // preset. The inner scope closes the stream before the box is built.
        juce::FileOutputStream stream (huge);
        // 2u << 20 is 2 * 1048576 = 2097152 bytes, zero-filled.
        const juce::MemoryBlock padding (2u << 20, true);
        ASSERT_TRUE (stream.write (padding.getData(), padding.getSize()));
    }

    makeBox();
    setPredrive (1.5f);
    flushParameters();
    // Leaves the box showing Default while the drive is 1.5 instead of Default's 0.32, so even an
    // unwanted reload of Default would change the saved state compared below.
    root().setProperty (ids::presetModified, false, nullptr);
    drainMessages();
    ASSERT_EQ (shownText (*box), "Default");
    const auto before = stateSave();

    for (const auto* name : {"Empty", "Zero", "Text", "Endless", "Pipe", "Folder", "Huge"})
    {
        SCOPED_TRACE (name);
        selectItem (name);
        EXPECT_EQ (stateSave(), before);
        EXPECT_EQ (currentName(), "Default");
        EXPECT_EQ (shownText (*box), "Default");
    }
}

TEST_F (PresetBoxTest, RenamedFileShowsItsFileNameUntilTheNextRebuild)
{
    writePreset ("Renamed.rcp", 1.25f, "Original");
    makeBox();

    selectItem ("Renamed");
    // The name stored inside the file goes into the state, while the box keeps the text of the
    // item that was picked.
    EXPECT_EQ (currentName(), "Original");
    EXPECT_EQ (shownText (*box), "Renamed");
    EXPECT_FLOAT_EQ (predrive(), 1.25f);

    box->refreshMenu();
    // A rebuild goes by the name in the state. No file is called Original yet, so the name is
    // shown without a selected item.
    EXPECT_EQ (shownText (*box), "Original");
    EXPECT_EQ (box->getSelectedItemIndex(), -1);

    writePreset ("Original.rcp", 0.5f);
    box->refreshMenu();
    EXPECT_EQ (shownText (*box), "Original");
    // With a file of that name in the folder, the next rebuild finds it and selects it.
    EXPECT_EQ (box->getItemText (box->getSelectedItemIndex()), "Original");
}

TEST_F (PresetBoxTest, PickingTheShownUnmodifiedPresetDoesNotReloadIt)
{
    makeBox();
    const auto defaultPreset = folder.getChildFile ("Default.rcp");
    // Deleted after the box was built, so the item is still in the menu.
    ASSERT_TRUE (defaultPreset.deleteFile());

    // Had it been loaded again, the missing file would have opened the chooser.
    selectItem ("Default");
    EXPECT_TRUE (chooser.requests.empty());
}

TEST_F (PresetBoxTest, VanishedFileAsksForAnotherAndCancelLoadsNothing)
{
    writePreset ("Gone.rcp", 1.25f);
    // Written to the parent of the preset folder, so the menu does not list it.
    const auto elsewhere = writePreset ("../Elsewhere.rcp", 1.75f);
    makeBox();
    ASSERT_TRUE (folder.getChildFile ("Gone.rcp").deleteFile());

    selectItem ("Gone");
    ASSERT_EQ (chooser.requests.size(), 1u);
    EXPECT_EQ (chooser.requests[0].purpose, PresetFileChooser::Purpose::open);
    EXPECT_EQ (chooser.requests[0].title, "Choose preset...");
    EXPECT_EQ (chooser.requests[0].initialFile, folder);
    EXPECT_EQ (chooser.requests[0].filePatterns, "*.rcp");
    chooser.cancel();
    EXPECT_FLOAT_EQ (predrive(), 0.32f);
    // After a cancel the box keeps the name that was picked, although the drive shows that nothing
    // was loaded.
    EXPECT_EQ (shownText (*box), "Gone");

    // Gone is still the selected item, and selecting it again would count as no change. Clearing
    // the selection silently makes the next pick send its notification.
    box->setSelectedId (0, juce::dontSendNotification);
    selectItem ("Gone");
    chooser.answer (elsewhere);
    EXPECT_FLOAT_EQ (predrive(), 1.75f);
    EXPECT_EQ (currentName(), "Elsewhere");
    EXPECT_FALSE (isModified());
}

TEST_F (PresetBoxTest, HostRestoreWhileTheBoxExistsRebindsIt)
{
    writePreset ("Other.rcp", 1.25f);
    makeBox();
    auto restored = root().createCopy();
    // Only the name differs from the current state; the parameter values stay as they are.
    restored.setProperty (ids::currentPreset, "Other", nullptr);

    hostRestore (restored);
    EXPECT_EQ (shownText (*box), "Other");

    // Delete acts on the restored state, not on the one it replaced.
    box->deletePresetFile();
    drainMessages();
    EXPECT_FALSE (folder.getChildFile ("Other.rcp").exists());
    EXPECT_TRUE (folder.getChildFile ("Default.rcp").exists());
    EXPECT_EQ (currentName(), "");
    EXPECT_EQ (shownText (*box), "No Preset Selected");

    // Edits after a restore mark the restored state.
    hostRestore (restored);
    setPredrive (0.5f);
    flushParameters();
    EXPECT_TRUE (isModified());
    // Other.rcp was deleted above, so the name shown comes from the restored state and needs no
    // file behind it.
    EXPECT_EQ (shownText (*box), "Other*");
}

TEST_F (PresetBoxTest, ClosingTheEditorWithADialogOpenIsSafe)
{
    writePreset ("Gone.rcp", 1.25f);
    makeBox();
    ASSERT_TRUE (folder.getChildFile ("Gone.rcp").deleteFile());
    selectItem ("Gone");
    // A second request joins the one opened for the missing file, so a load and a save are both
    // waiting when the box goes.
    box->saveCurrentPreset();
    box.reset();

    // The answers arrive after the box has gone: the load is dropped, the save still
    // writes the file it was asked to write.
    chooser.answer (folder.getChildFile ("Default.rcp"));
    // Answers go to the requests in the order they were opened: the one above went to the load,
    // this one goes to the save.
    chooser.answer (folder.getChildFile ("Late.rcp"));
    EXPECT_FLOAT_EQ (predrive(), 0.32f);
    EXPECT_TRUE (folder.getChildFile ("Late.rcp").existsAsFile());
}

TEST_F (PresetBoxTest, FailedSaveKeepsTheShownPresetAndTellsTheUser)
{
    makeBox();
    setPredrive (1.5f);
    flushParameters();
    ASSERT_EQ (shownText (*box), "Default*");
    // A directory already has the target's name, so the preset cannot be written there.
    ASSERT_TRUE (folder.getChildFile ("Taken.rcp").createDirectory());

    box->saveCurrentPreset();
    chooser.answer (folder.getChildFile ("Taken.rcp"));
    drainMessages();

    EXPECT_EQ (shownText (*box), "Default*");
    EXPECT_EQ (currentName(), "Default");
    EXPECT_TRUE (isModified());
    // One failure must give one message, and the text has to name the file.
    ASSERT_EQ (chooser.errors.size(), 1);
    EXPECT_TRUE (chooser.errors[0].contains ("Taken.rcp")) << chooser.errors[0];
}

TEST_F (PresetBoxTest, SaveAnsweredAfterTheEditorReopenedShowsInTheNewBox)
{
    makeBox();
    box->saveCurrentPreset();
    // The editor closes and opens again while the chooser is still open.
    box.reset();
    // The request came from the box that has gone, so the new one has to learn of the saved preset
    // without having asked for it.
    makeBox();
    chooser.answer (folder.getChildFile ("Later.rcp"));
    drainMessages();

    EXPECT_EQ (describeMenu (*box->getRootMenu()), "1=Default, 2=Later");
    EXPECT_EQ (shownText (*box), "Later");
}

TEST_F (PresetBoxTest, EditWhileNoEditorIsOpenShowsTheMarkerAndPickingReloads)
{
    // No box has been built yet, so the modified flag must be set without one listening.
    setPredrive (1.5f);
    ASSERT_TRUE (runMessagesUntil ([this] { return isModified(); }, parameterTimerTimeoutMs));

    makeBox();
    EXPECT_EQ (shownText (*box), "Default*");

    // With the marker showing, picking the same name loads the file again and throws away the
    // edit, unlike a pick of the unmodified preset.
    selectItem ("Default");
    EXPECT_FLOAT_EQ (predrive(), 0.32f);
    EXPECT_FALSE (isModified());
    EXPECT_EQ (shownText (*box), "Default");
}
