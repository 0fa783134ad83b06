/*
 * Checks what constructing a processor does to the preset folder on disk, and how saving replaces
 * an existing preset. Each test declares its ScopedTestEnvironment before the processor, so the
 * processor is destroyed first. Tests about files that already exist create them before
 * constructing the processor, since construction is the step under test. Saved files are compared
 * byte for byte with the live state, then parsed to read the preset name and modified flag.
 */
#include "presets/ProcessorPresetManager.h"
#include "processor/ParameterIds.h"
#include "processor/PluginProcessor.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace
{
juce::MemoryBlock stateOf (VerizidedAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}
} // namespace

TEST (PresetManagerStartup, FirstInstanceWritesTheDefaultPreset)
{
    ScopedTestEnvironment environment;
    VerizidedAudioProcessor processor;

    const auto folder = environment.getPresetDirectory();
    ASSERT_TRUE (folder.isDirectory());
    // Exactly one file also rules out a temporary file left beside Default.rcp.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 1);

    juce::MemoryBlock written;
    ASSERT_TRUE (folder.getChildFile ("Default.rcp").loadFileAsData (written));
    EXPECT_EQ (written, stateOf (processor));

    const auto tree = juce::ValueTree::readFromData (written.getData(), written.getSize());
    EXPECT_EQ (tree[ids::currentPreset].toString(), "Default");
    EXPECT_FALSE (static_cast<bool> (tree[ids::presetModified]));
}

TEST (PresetManagerStartup, ExistingDefaultIsLeftUntouched)
{
    ScopedTestEnvironment environment;
    const auto folder = environment.getPresetDirectory();
    folder.createDirectory();
    const auto defaultPreset = folder.getChildFile ("Default.rcp");
    // These bytes are no readable state, so the test also shows that startup keeps the file
    // whatever it holds.
    ASSERT_TRUE (defaultPreset.replaceWithText ("someone else's bytes"));

    VerizidedAudioProcessor processor;

    EXPECT_EQ (defaultPreset.loadFileAsString(), "someone else's bytes");
    EXPECT_EQ (processor.treeState->state[ids::currentPreset].toString(), "Default");
}

TEST (PresetManagerStartup, FolderNamedLikeTheDefaultFileGetsNothingWritten)
{
    ScopedTestEnvironment environment;
    const auto blocker = environment.getPresetDirectory().getChildFile ("Default.rcp");
    // Creates the missing parent folders too, so the preset folder exists before startup.
    ASSERT_TRUE (blocker.createDirectory());

    VerizidedAudioProcessor processor;

    EXPECT_TRUE (blocker.isDirectory());
    EXPECT_EQ (blocker.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 0);
    // findFiles skips the blocking directory itself, so zero means that no file was left next to
    // it.
    EXPECT_EQ (environment.getPresetDirectory().getNumberOfChildFiles (juce::File::findFiles, "*"), 0);
}

TEST (PresetManagerStartup, SavingOverAPresetReplacesItWhole)
{
    ScopedTestEnvironment environment;
    VerizidedAudioProcessor processor;
    const auto target = environment.getPresetDirectory().getChildFile ("Mine.rcp");
    ASSERT_TRUE (target.replaceWithText (juce::String::repeatedString ("x", 5000)));
    // Set beforehand so that the false flag read back below must come from the save.
    processor.treeState->state.setProperty (ids::presetModified, true, nullptr);

    processor.presetManager->savePresetInternal (nullptr, target);

    juce::MemoryBlock written;
    ASSERT_TRUE (target.loadFileAsData (written));
    // The state is taken after the save, so the live processor must carry the new name and cleared
    // flag as well. Any tail of the old 5000 characters would break the equality.
    EXPECT_EQ (written, stateOf (processor));
    const auto tree = juce::ValueTree::readFromData (written.getData(), written.getSize());
    EXPECT_EQ (tree[ids::currentPreset].toString(), "Mine");
    EXPECT_FALSE (static_cast<bool> (tree[ids::presetModified]));
    // Default.rcp from startup plus Mine.rcp; a third would be a leftover of the save.
    EXPECT_EQ (environment.getPresetDirectory().getNumberOfChildFiles (juce::File::findFiles, "*"), 2);
}

TEST (PresetManagerStartup, TemporaryFilesOfUnfinishedSavesOlderThanAMinuteGo)
{
    ScopedTestEnvironment environment;
    const auto folder = environment.getPresetDirectory();
    // Lies in a subfolder, so the cleanup has to search below the top level.
    const auto stale = folder.getChildFile ("Bank/.save-0123.tmp");
    const auto fresh = folder.getChildFile (".save-4567.tmp");
    const auto other = folder.getChildFile ("notes.tmp");
    for (const auto& file : {stale, fresh, other})
        ASSERT_TRUE (file.create());
    const auto twoMinutesAgo = juce::Time::getCurrentTime() - juce::RelativeTime::minutes (2);
    ASSERT_TRUE (stale.setLastModificationTime (twoMinutesAgo));
    // As old as the stale file, so only its name, without the .save- prefix, can spare it.
    ASSERT_TRUE (other.setLastModificationTime (twoMinutesAgo));

    VerizidedAudioProcessor processor;

    EXPECT_FALSE (stale.exists());
    EXPECT_TRUE (fresh.exists()) << "a save may still be writing it";
    EXPECT_TRUE (other.exists());
}
