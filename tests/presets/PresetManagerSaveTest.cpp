/*
 * Exercises saving a preset from a live processor and checks three things against each other: the
 * file written, the processor's state tree and the result handed to the callback. A save either
 * gets its target file directly or, when given none, opens a scripted chooser that the test then
 * answers or cancels. Successful saves must store the new name and a cleared modified flag in both
 * tree and file. Failed or cancelled ones must leave the name alone, and several tests also look
 * for leftover temporary files.
 */
#include "presets/ProcessorPresetManager.h"
#include "PresetTestSupport.h"
#include "processor/ParameterIds.h"
#include "processor/PluginProcessor.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

namespace
{
// Members are built from top to bottom and depend on that order: manager refers into processor,
// the chooser is installed on manager, and folder comes from environment. Destruction runs in
// reverse, so the environment outlives the processor.
struct PresetManagerSave : testing::Test
{
    ScopedTestEnvironment environment;
    VerizidedAudioProcessor processor;
    ProcessorPresetManager& manager = *processor.presetManager;
    ScriptedFileChooser& chooser = installScriptedChooser (manager);
    juce::File folder = environment.getPresetDirectory();

    // Returns a reference on purpose. A ValueTree keeps its listeners per object, so listeners
    // added to a returned copy would disappear with that copy.
    juce::ValueTree& root() { return processor.treeState->state; }

    juce::MemoryBlock stateSave()
    {
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        return block;
    }

    // A file that can't be loaded gives an invalid tree, whose properties read as empty values. An
    // absent flag therefore looks like false, so check a name or value along with it.
    static juce::ValueTree readTree (const juce::File& file)
    {
        juce::MemoryBlock bytes;
        if (!file.loadFileAsData (bytes))
            return {};
        return juce::ValueTree::readFromData (bytes.getData(), bytes.getSize());
    }

    // Files only: the factory presets' sub-folder is there from the start.
    int numEntriesInFolder() const { return folder.getNumberOfChildFiles (juce::File::findFiles, "*"); }
};

// JUCE also reports property changes in child trees to a listener on the root, so a changed
// parameter value would be counted as well as the root's own name and flag.
struct CountingListener : juce::ValueTree::Listener
{
    int numChanges = 0;
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override { ++numChanges; }
};
} // namespace

TEST_F (PresetManagerSave, ChooserProposesTheFirstFreeNewPresetName)
{
    struct Case
    {
        juce::StringArray existing;
        const char* proposed;
    };
    const Case cases[] = {
        {{}, "New Preset.rcp"},
        {{"New Preset.rcp"}, "New Preset(2).rcp"},
        {{"New Preset.rcp", "New Preset(2).rcp"}, "New Preset(3).rcp"},
        // A gap is filled: only the first free name counts.
        {{"New Preset.rcp", "New Preset(3).rcp"}, "New Preset(2).rcp"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.proposed);
        // The content is no valid preset; it only has to make the name taken.
        for (const auto& name : c.existing)
            ASSERT_TRUE (folder.getChildFile (name).replaceWithText ("x"));

        manager.savePresetInternal (nullptr);

        // Must hold before back() is used, and relies on the requests being cleared at the end of
        // each round.
        ASSERT_EQ (chooser.requests.size(), 1u);
        const auto& request = chooser.requests.back();
        EXPECT_EQ (request.purpose, PresetFileChooser::Purpose::save);
        EXPECT_EQ (request.title, "Choose output file location...");
        EXPECT_EQ (request.filePatterns, "*.rcp");
        EXPECT_EQ (request.initialFile, folder.getChildFile (c.proposed));

        // Ends the pending save without writing, so that no round leaves a file that would shift
        // the next proposal.
        chooser.cancel();
        chooser.requests.clear();
        for (const auto& name : c.existing)
            folder.getChildFile (name).deleteFile();
    }
}

TEST_F (PresetManagerSave, ChosenFileGetsTheStateNamedAfterItselfAndUnmodified)
{
    // Set beforehand so that the cleared flag checked below is a result of the save and not just
    // the initial value.
    root().setProperty (ids::presetModified, true, nullptr);
    int numSaved = 0;

    manager.savePresetInternal (nullptr, {}, [&] (const juce::Result&) { ++numSaved; });

    // Nothing happens until the user answers.
    const auto target = folder.getChildFile ("Mine.rcp");
    EXPECT_FALSE (target.exists());
    EXPECT_EQ (root()[ids::currentPreset].toString(), "Default");
    EXPECT_EQ (numSaved, 0);

    chooser.answer (target);

    EXPECT_EQ (numSaved, 1);
    juce::MemoryBlock written;
    ASSERT_TRUE (target.loadFileAsData (written));
    // The state is taken after the save, so equal bytes mean the file holds what a host would now
    // store, including the new name and the cleared flag.
    EXPECT_EQ (written, stateSave());
    const auto tree = readTree (target);
    EXPECT_EQ (tree[ids::currentPreset].toString(), "Mine");
    EXPECT_FALSE (static_cast<bool> (tree[ids::presetModified]));
    EXPECT_EQ (root()[ids::currentPreset].toString(), "Mine");
    // One file is in the folder before the save, as the cancelled case below also counts, so the
    // new preset makes two.
    EXPECT_EQ (numEntriesInFolder(), 2) << "no temporary file may be left behind";
}

TEST_F (PresetManagerSave, CancelledChooserLeavesTheStateAndTheFolderAlone)
{
    root().setProperty (ids::presetModified, true, nullptr);
    // Taken after the flag is set, so the comparison covers a modified preset and would show a
    // flag cleared too early.
    const auto before = stateSave();
    int numSaved = 0;

    manager.savePresetInternal (nullptr, {}, [&] (const juce::Result&) { ++numSaved; });
    chooser.cancel();

    EXPECT_EQ (stateSave(), before);
    EXPECT_EQ (root()[ids::currentPreset].toString(), "Default");
    EXPECT_TRUE (static_cast<bool> (root()[ids::presetModified]));
    EXPECT_EQ (numEntriesInFolder(), 1);
    // Cancelling is not reported as a failed save: the callback isn't called at all.
    EXPECT_EQ (numSaved, 0);
}

TEST_F (PresetManagerSave, NameTypedWithoutTheExtensionGetsIt)
{
    manager.savePresetInternal (nullptr);
    chooser.answer (folder.getChildFile ("Typed"));

    EXPECT_FALSE (folder.getChildFile ("Typed").exists());
    EXPECT_EQ (readTree (folder.getChildFile ("Typed.rcp"))[ids::currentPreset].toString(), "Typed");
}

TEST_F (PresetManagerSave, RenamedFileKeepsTheNameItWasSavedUnder)
{
    const auto saved = folder.getChildFile ("Original.rcp");
    manager.savePresetInternal (nullptr, saved);
    const auto renamed = folder.getChildFile ("Renamed.rcp");
    ASSERT_TRUE (saved.moveFileTo (renamed));
    // Gives the live tree a third name, so that finding "Original" afterwards can only come from
    // the restored bytes and not from the earlier save or the new file name.
    root().setProperty (ids::currentPreset, "Something else", nullptr);

    juce::MemoryBlock bytes;
    ASSERT_TRUE (renamed.loadFileAsData (bytes));
    processor.setStateInformation (bytes.getData(), static_cast<int> (bytes.getSize()));

    EXPECT_EQ (root()[ids::currentPreset].toString(), "Original");
}

TEST_F (PresetManagerSave, ExcludedListenerHearsNothingOthersHearBothChanges)
{
    CountingListener excluded;
    CountingListener other;
    root().addListener (&excluded);
    root().addListener (&other);
    // ValueTree notifies only when a value really changes. With the flag true first, the save
    // makes two changes: the name from "Default" to "Quiet" and the flag from true to false.
    root().setProperty (ids::presetModified, true, nullptr);
    // Setting the flag above has already reached both listeners, so the counts start again from
    // zero.
    excluded.numChanges = other.numChanges = 0;

    manager.savePresetInternal (&excluded, folder.getChildFile ("Quiet.rcp"));

    EXPECT_EQ (excluded.numChanges, 0);
    EXPECT_EQ (other.numChanges, 2);
    // The listeners are locals and the tree outlives them, so they must be removed before this
    // scope ends.
    root().removeListener (&excluded);
    root().removeListener (&other);
}

TEST_F (PresetManagerSave, ParameterTurnedJustBeforeTheSaveIsInTheFile)
{
    auto& drive = *processor.treeState->getParameter (ids::predrive);
    // The host-facing setter takes a normalised value from 0 to 1, so the real value 1.5 is
    // converted first.
    drive.setValueNotifyingHost (drive.convertTo0to1 (1.5f));

    // No message loop runs between the change and the save, so the parameter tree's
    // timer has not copied the value into the tree yet.
    const auto target = folder.getChildFile ("Fresh.rcp");
    manager.savePresetInternal (nullptr, target);

    const auto stored = readTree (target).getChildWithProperty ("id", ids::predrive);
    EXPECT_FLOAT_EQ (static_cast<float> (stored["value"]), 1.5f);
}

TEST_F (PresetManagerSave, FailedSaveKeepsNameFlagAndOldFileAndSaysWhy)
{
    const auto existing = folder.getChildFile ("Kept.rcp");
    ASSERT_TRUE (existing.replaceWithText ("old preset"));
    ASSERT_TRUE (folder.getChildFile ("In the way.rcp").createDirectory());
    ASSERT_TRUE (folder.getChildFile ("plain file").replaceWithText ("x"));

    struct Case
    {
        const char* what;
        juce::File target;
    };
    // The last name is 252 bytes plus 4 for the extension, 256 in all, one more than the 255 that
    // common Linux file systems allow for a name.
    const Case cases[] = {
        {"a folder in the way", folder.getChildFile ("In the way.rcp")},
        {"a missing folder", folder.getChildFile ("Missing/Preset.rcp")},
        {"a file where a folder should be", folder.getChildFile ("plain file/Preset.rcp")},
        {"a name of 256 bytes", folder.getChildFile (juce::String::repeatedString ("n", 252) + ".rcp")},
    };

    root().setProperty (ids::presetModified, true, nullptr);
    const auto before = stateSave();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Starts as a success so that a callback that is never called fails the test too. Tests
        // that expect success start from a failure for the same reason.
        juce::Result outcome = juce::Result::ok();
        manager.savePresetInternal (nullptr, {}, [&] (const juce::Result& result) { outcome = result; });
        chooser.answer (c.target);

        EXPECT_TRUE (outcome.failed());
        EXPECT_TRUE (outcome.getErrorMessage().contains (c.target.getFullPathName()))
            << outcome.getErrorMessage();
        EXPECT_EQ (stateSave(), before) << "name and flag stay as they were";
        EXPECT_EQ (existing.loadFileAsString(), "old preset");
        // The pattern matches the prefix of the temporary files, which must be gone from the
        // preset folder whatever the reason for the failure.
        EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, ".save-*").size(), 0)
            << "no temporary file is left behind";
    }
}

// Needs a folder on a file system with no room left, which only a privileged user can make:
//   mount -t tmpfs -o size=4k tmpfs DIR && head -c 1M /dev/zero > DIR/fill
// and NVX30D_FULL_DISK_FOLDER=DIR in the environment.
TEST_F (PresetManagerSave, SaveToAFullDiskFailsAndKeepsTheOldFile)
{
    const auto* folderName = std::getenv ("NVX30D_FULL_DISK_FOLDER");
    // The test can't create a full disk itself, so it is skipped unless the environment names one.
    if (folderName == nullptr)
        GTEST_SKIP() << "NVX30D_FULL_DISK_FOLDER names no full file system";
    const juce::File full (folderName);
    const auto target = full.getChildFile ("Full.rcp");

    juce::Result outcome = juce::Result::ok();
    manager.savePresetInternal (nullptr, target, [&] (const juce::Result& result) { outcome = result; });

    EXPECT_TRUE (outcome.failed());
    EXPECT_TRUE (outcome.getErrorMessage().contains (target.getFullPathName())) << outcome.getErrorMessage();
    // No earlier save ran in this fixture, so an unchanged name is still the initial one.
    EXPECT_EQ (root()[ids::currentPreset].toString(), "Default");
    EXPECT_EQ (full.findChildFiles (juce::File::findFiles, false, ".save-*").size(), 0);
}

TEST_F (PresetManagerSave, LongestNamesSave)
{
    // 251 bytes of name and the extension: the longest name a file may have.
    for (const int numBytes : {240, 247, 251})
    {
        SCOPED_TRACE (numBytes);
        // With the 4 bytes of extension the file names come to 244, 251 and 255 bytes. A temporary
        // name made by lengthening the target's name could pass the limit of 255 before the target
        // itself does, hence the lengths just below it.
        const auto name = juce::String::repeatedString ("n", numBytes);
        juce::Result outcome = juce::Result::fail ("not called");
        manager.savePresetInternal (nullptr, folder.getChildFile (name + ".rcp"),
                                    [&] (const juce::Result& result) { outcome = result; });
        EXPECT_TRUE (outcome.wasOk()) << outcome.getErrorMessage();
        EXPECT_EQ (readTree (folder.getChildFile (name + ".rcp"))[ids::currentPreset].toString(), name);
        EXPECT_EQ (root()[ids::currentPreset].toString(), name);
    }
}

TEST_F (PresetManagerSave, EditsMarkThePresetWithoutAnEditorButNotInTheFile)
{
    auto& drive = *processor.treeState->getParameter (ids::predrive);
    ASSERT_FALSE (static_cast<bool> (root()[ids::presetModified]));

    // Host automation with no editor open: the parameter tree's timer brings the value in.
    drive.setValueNotifyingHost (drive.convertTo0to1 (1.5f));
    // Waits for the message loop to deliver the change, for at most 3000 ms, since the flag is set
    // only once the timer has copied the value into the tree.
    ASSERT_TRUE (runMessagesUntil ([this] { return static_cast<bool> (root()[ids::presetModified]); }, 3000));

    // A change still on its way into the tree when a save starts arrives during the save.
    drive.setValueNotifyingHost (drive.convertTo0to1 (1.25f));
    const auto target = folder.getChildFile ("During.rcp");
    manager.savePresetInternal (nullptr, target);
    const auto tree = readTree (target);
    EXPECT_FALSE (static_cast<bool> (tree[ids::presetModified]));
    EXPECT_FLOAT_EQ (static_cast<float> (tree.getChildWithProperty ("id", ids::predrive)["value"]), 1.25f);
    // The late change to 1.25 is already part of the file, so it must not mark the freshly saved
    // preset as modified.
    EXPECT_FALSE (static_cast<bool> (root()[ids::presetModified]));

    // Restoring a state is no edit, also when its values are clamped into their ranges.
    auto restored = processor.treeState->copyState();
    restored.getChildWithProperty ("id", ids::mix).setProperty ("value", 250.0, nullptr);
    juce::MemoryBlock bytes;
    {
        // The stream may allocate more than it has written and trims the block when destroyed. The
        // inner scope makes that happen before the size of bytes is read.
        juce::MemoryOutputStream stream (bytes, false);
        restored.writeToStream (stream);
    }
    processor.setStateInformation (bytes.getData(), static_cast<int> (bytes.getSize()));
    // The condition is never true, so this runs messages for the full 200 ms and gives the
    // parameter timer time to set the flag by mistake.
    runMessagesUntil ([] { return false; }, 200);
    EXPECT_FALSE (static_cast<bool> (root()[ids::presetModified]));
}

TEST_F (PresetManagerSave, SavingOverALinkWritesTheLinkedFileAndKeepsItsMode)
{
    const auto linked = environment.getRoot().getChildFile ("Elsewhere/Linked.rcp");
    ASSERT_TRUE (linked.getParentDirectory().createDirectory());
    ASSERT_TRUE (linked.replaceWithText ("old preset"));
    // Mode 0640 differs from the usual 0644 of a new file, so a file replaced without copying its
    // mode would show.
    ASSERT_EQ (::chmod (linked.getFullPathName().toRawUTF8(), 0640), 0);
    const auto link = folder.getChildFile ("Link.rcp");
    ASSERT_TRUE (linked.createSymbolicLink (link, true));

    juce::Result outcome = juce::Result::fail ("not saved");
    manager.savePresetInternal (nullptr, link, [&] (const juce::Result& result) { outcome = result; });

    EXPECT_TRUE (outcome.wasOk()) << outcome.getErrorMessage();
    EXPECT_TRUE (link.isSymbolicLink());
    // The stored name comes from the link the user picked, "Link", and not from the file it points
    // to, "Linked".
    EXPECT_EQ (readTree (linked)[ids::currentPreset].toString(), "Link");
    struct stat status
    {
    };
    ASSERT_EQ (::stat (linked.getFullPathName().toRawUTF8(), &status), 0);
    // The mask drops the file-type bits of st_mode and leaves the permission bits, including
    // setuid, setgid and sticky.
    EXPECT_EQ (status.st_mode & 07777, 0640u);
    // Looks beside the linked file, since the bytes end up in that folder and not in the preset
    // folder.
    EXPECT_EQ (linked.getParentDirectory().findChildFiles (juce::File::findFiles, false, ".save-*").size(),
               0);
}

TEST_F (PresetManagerSave, ReadOnlyPresetAndDanglingLinkAreRefused)
{
    const auto readOnly = folder.getChildFile ("Locked.rcp");
    ASSERT_TRUE (readOnly.replaceWithText ("old preset"));
    // On POSIX, renaming a new file over this one needs write permission only on the folder, so
    // the file's mode alone wouldn't stop such a save. The refusal has to be deliberate.
    ASSERT_EQ (::chmod (readOnly.getFullPathName().toRawUTF8(), 0444), 0);
    const auto dangling = folder.getChildFile ("Dangling.rcp");
    // Gone.rcp is never created, so the link points to nothing. The check below that it still
    // doesn't exist shows that the save didn't write through the link.
    ASSERT_TRUE (folder.getChildFile ("Gone.rcp").createSymbolicLink (dangling, true));

    for (const auto& target : {readOnly, dangling})
    {
        SCOPED_TRACE (target.getFileName());
        juce::Result outcome = juce::Result::ok();
        manager.savePresetInternal (nullptr, target, [&] (const juce::Result& result) { outcome = result; });
        EXPECT_TRUE (outcome.failed());
    }
    EXPECT_EQ (readOnly.loadFileAsString(), "old preset");
    EXPECT_TRUE (dangling.isSymbolicLink());
    EXPECT_FALSE (folder.getChildFile ("Gone.rcp").exists());
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, ".save-*").size(), 0);
}
