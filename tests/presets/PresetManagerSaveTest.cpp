#include "presets/ProcessorPresetManager.h"
#include "PresetTestSupport.h"
#include "processor/ParameterIds.h"
#include "processor/PluginProcessor.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace
{
struct PresetManagerSave : testing::Test
{
    ScopedTestEnvironment environment;
    VerizidedAudioProcessor processor;
    ProcessorPresetManager& manager = *processor.presetManager;
    ScriptedFileChooser& chooser = installScriptedChooser (manager);
    juce::File folder = environment.getPresetDirectory();

    juce::ValueTree& root() { return processor.treeState->state; }

    juce::MemoryBlock stateSave()
    {
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        return block;
    }

    static juce::ValueTree readTree (const juce::File& file)
    {
        juce::MemoryBlock bytes;
        if (!file.loadFileAsData (bytes))
            return {};
        return juce::ValueTree::readFromData (bytes.getData(), bytes.getSize());
    }

    // Files only: the factory presets' sub-folder is there from the start.
    int numEntriesInFolder() const
    {
        return folder.getNumberOfChildFiles (juce::File::findFiles, "*");
    }
};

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
        for (const auto& name : c.existing)
            ASSERT_TRUE (folder.getChildFile (name).replaceWithText ("x"));

        manager.savePresetInternal (nullptr);

        ASSERT_EQ (chooser.requests.size(), 1u);
        const auto& request = chooser.requests.back();
        EXPECT_EQ (request.purpose, PresetFileChooser::Purpose::save);
        EXPECT_EQ (request.title, "Choose output file location...");
        EXPECT_EQ (request.filePatterns, "*.rcp");
        EXPECT_EQ (request.initialFile, folder.getChildFile (c.proposed));

        chooser.cancel();
        chooser.requests.clear();
        for (const auto& name : c.existing)
            folder.getChildFile (name).deleteFile();
    }
}

TEST_F (PresetManagerSave, ChosenFileGetsTheStateNamedAfterItselfAndUnmodified)
{
    root().setProperty (ids::presetModified, true, nullptr);
    int numSaved = 0;

    manager.savePresetInternal (nullptr, {}, [&] { ++numSaved; });

    // Nothing happens until the user answers.
    const auto target = folder.getChildFile ("Mine.rcp");
    EXPECT_FALSE (target.exists());
    EXPECT_EQ (root()[ids::currentPreset].toString(), "Default");
    EXPECT_EQ (numSaved, 0);

    chooser.answer (target);

    EXPECT_EQ (numSaved, 1);
    juce::MemoryBlock written;
    ASSERT_TRUE (target.loadFileAsData (written));
    EXPECT_EQ (written, stateSave());
    const auto tree = readTree (target);
    EXPECT_EQ (tree[ids::currentPreset].toString(), "Mine");
    EXPECT_FALSE (static_cast<bool> (tree[ids::presetModified]));
    EXPECT_EQ (root()[ids::currentPreset].toString(), "Mine");
    EXPECT_EQ (numEntriesInFolder(), 2) << "no temporary file may be left behind";
}

TEST_F (PresetManagerSave, CancelledChooserLeavesTheStateAndTheFolderAlone)
{
    root().setProperty (ids::presetModified, true, nullptr);
    const auto before = stateSave();
    int numSaved = 0;

    manager.savePresetInternal (nullptr, {}, [&] { ++numSaved; });
    chooser.cancel();

    EXPECT_EQ (stateSave(), before);
    EXPECT_EQ (root()[ids::currentPreset].toString(), "Default");
    EXPECT_TRUE (static_cast<bool> (root()[ids::presetModified]));
    EXPECT_EQ (numEntriesInFolder(), 1);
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
    root().setProperty (ids::presetModified, true, nullptr);
    excluded.numChanges = other.numChanges = 0;

    manager.savePresetInternal (&excluded, folder.getChildFile ("Quiet.rcp"));

    EXPECT_EQ (excluded.numChanges, 0);
    EXPECT_EQ (other.numChanges, 2);
    root().removeListener (&excluded);
    root().removeListener (&other);
}

TEST_F (PresetManagerSave, ParameterTurnedJustBeforeTheSaveIsInTheFile)
{
    auto& drive = *processor.treeState->getParameter (ids::predrive);
    drive.setValueNotifyingHost (drive.convertTo0to1 (1.5f));

    // No message loop runs between the change and the save, so the parameter tree's
    // timer has not copied the value into the tree yet.
    const auto target = folder.getChildFile ("Fresh.rcp");
    manager.savePresetInternal (nullptr, target);

    const auto stored = readTree (target).getChildWithProperty ("id", ids::predrive);
    EXPECT_FLOAT_EQ (static_cast<float> (stored["value"]), 1.5f);
}
