/*
 * Checks how constructing the processor fills the preset folder with the shipped presets and how
 * those files load afterwards. Each test first makes a test environment, which supplies the
 * folder, and then a processor, because the constructor does the installing; a test that needs
 * files already present writes them between the two. Documented values are parsed out of a
 * Markdown table and compared with the parameters after a restore, so the table and the files have
 * to change together.
 */
#include "presets/FactoryPresets.h"
#include "presets/PresetBox.h"
#include "PresetTestSupport.h"
#include "processor/ParameterIds.h"
#include "processor/PluginProcessor.h"
#include "resources/Resources.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
struct DocumentedPreset
{
    std::map<juce::String, float> values; // parameter ID -> plain value
};

/** The preset table of docs/presets.md: the rows under the header that names the four
    parameter IDs, keyed by the preset name in the first column. */
std::map<juce::String, DocumentedPreset> readDocumentedPresets()
{
    // A file that cannot be read gives an empty string and so an empty map, which the caller
    // asserts against. While columnOfId is empty the loop is looking for a header; once it is
    // filled, table lines are read as presets.
    const juce::File doc (juce::String (NVX30D_SOURCE_DIR) + "/docs/presets.md");
    std::map<juce::String, DocumentedPreset> presets;
    std::map<juce::String, int> columnOfId;

    for (const auto& line : juce::StringArray::fromLines (doc.loadFileAsString()))
    {
        if (!line.trim().startsWith ("|"))
        {
            if (!presets.empty())
                break; // the table has ended
            columnOfId.clear();
            continue;
        }
        // The outer pipes are cut off so that no empty cell comes first and shifts the columns: |
        // "X" | 3 dB | gives the cells "X" and 3 dB, with the quotes still on.
        auto cells =
            juce::StringArray::fromTokens (line.trim().substring (1).dropLastCharacters (1), "|", "");
        cells.trim();
        if (columnOfId.empty())
        {
            for (const auto* id : {ids::predrive, ids::drivetype, ids::postgain, ids::mix})
                for (int column = 0; column < cells.size(); ++column)
                    if (cells[column].contains (juce::String ("`") + id + "`"))
                        columnOfId[id] = column;
            // A table that lacks one of the four IDs is not the wanted one; clearing the map makes
            // the next table line be tried as a header.
            if (columnOfId.size() < 4)
                columnOfId.clear();
            continue;
        }
        if (cells[0].containsOnly ("-: "))
            continue; // the header's rule
        auto& preset = presets[cells[0].removeCharacters ("\"")];
        // Keeps digits, points and minus signs, so a cell such as -3.5 dB reads as -3.5; a cell
        // without digits reads as 0.
        for (const auto& [id, column] : columnOfId)
            preset.values[id] = cells[column].retainCharacters ("0123456789.-").getFloatValue();
    }
    return presets;
}

juce::File factoryFolder (const ScopedTestEnvironment& environment)
{
    return environment.getPresetDirectory().getChildFile (factoryPresetFolderName);
}

// Looks at files and folders directly inside the folder, not deeper. Directory listings come in no
// fixed order, so the names are sorted ignoring case, and a list compared with the result needs
// the same order.
juce::StringArray namesIn (const juce::File& folder, const juce::String& pattern)
{
    juce::StringArray names;
    for (const auto& file : folder.findChildFiles (juce::File::findFilesAndDirectories, false, pattern))
        names.add (file.getFileName());
    names.sort (true);
    return names;
}

// ASSERT_TRUE leaves this helper and not the test that called it, so after an unreadable file the
// caller's checks still run, on the state from before.
void restore (VerizidedAudioProcessor& processor, const juce::File& file)
{
    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes)) << file.getFullPathName();
    processor.setStateInformation (bytes.getData(), static_cast<int> (bytes.getSize()));
}
} // namespace

TEST (FactoryPresets, EveryFileRestoresToTheDocumentedValues)
{
    ScopedTestEnvironment environment;
    VerizidedAudioProcessor processor;
    const auto documented = readDocumentedPresets();
    ASSERT_FALSE (documented.empty()) << "no preset table in docs/presets.md";

    juce::StringArray documentedFiles;
    for (const auto& [name, preset] : documented)
        documentedFiles.add (name + ".rcp");
    documentedFiles.sort (true);
    EXPECT_EQ (namesIn (factoryFolder (environment), "*"), documentedFiles);

    for (const auto& [name, preset] : documented)
    {
        SCOPED_TRACE (name);
        restore (processor, factoryFolder (environment).getChildFile (name + ".rcp"));
        const auto& root = processor.treeState->state;
        EXPECT_EQ (root[ids::currentPreset].toString(), name);
        EXPECT_FALSE (static_cast<bool> (root[ids::presetModified]));
        for (const auto& [id, value] : preset.values)
            EXPECT_NEAR (processor.treeState->getRawParameterValue (id)->load(), value, 1.0e-4f) << id;
        EXPECT_EQ (processor.treeState->getRawParameterValue (ids::power)->load(), 1.0f);
    }
}

TEST (FactoryPresets, EverythingAlreadyInThePresetFolderIsLeftAlone)
{
    ScopedTestEnvironment environment;
    const auto folder = environment.getPresetDirectory();
    const std::pair<const char*, const char*> userFiles[] = {
        {"Factory/Vocal Smooth.rcp", "changed by the user"}, // a factory preset saved over
        {"Factory/My Own.rcp", "saved into the factory folder"}, {"Mine.rcp", "a preset of the user's"},
        {"Live/Set.rcp", "in a folder of the user's"},           {"notes.txt", "not a preset"},
    };
    for (const auto& [path, text] : userFiles)
    {
        ASSERT_TRUE (folder.getChildFile (path).create());
        ASSERT_TRUE (folder.getChildFile (path).replaceWithText (text));
    }

    VerizidedAudioProcessor processor;

    for (const auto& [path, text] : userFiles)
        EXPECT_EQ (folder.getChildFile (path).loadFileAsString(), text) << path;
    EXPECT_EQ (namesIn (folder, "*"),
               juce::StringArray ({"Default.rcp", "Factory", "Live", "Mine.rcp", "notes.txt"}));
    EXPECT_EQ (namesIn (folder.getChildFile ("Live"), "*"), juce::StringArray ({"Set.rcp"}));
    const auto factoryFiles = namesIn (factoryFolder (environment), "*");
    EXPECT_TRUE (factoryFiles.contains ("My Own.rcp"));
    // Vocal Smooth.rcp takes the place of a shipped file and adds nothing to the count; My Own.rcp
    // is the one extra. With n shipped presets that is n - 1 installed, 1 changed and 1 added, so
    // n + 1.
    EXPECT_EQ (factoryFiles.size(), static_cast<int> (resources::factoryPresets().size()) + 1)
        << "every shipped preset besides the user's file, nothing more";
}

TEST (FactoryPresets, AMissingOneComesBackWithItsShippedBytes)
{
    ScopedTestEnvironment environment;
    const auto preset = factoryFolder (environment).getChildFile ("Fast Grab.rcp");
    juce::MemoryBlock shipped;
    {
        VerizidedAudioProcessor first;
        ASSERT_TRUE (preset.loadFileAsData (shipped));
    }
    // The first processor is gone by now, so it is the second one's constructor that has to bring
    // the file back.
    ASSERT_TRUE (preset.deleteFile());

    VerizidedAudioProcessor second;

    juce::MemoryBlock restored;
    ASSERT_TRUE (preset.loadFileAsData (restored));
    EXPECT_EQ (restored, shipped);
    EXPECT_TRUE (namesIn (factoryFolder (environment), ".*").isEmpty()) << "no temporary file is left behind";
}

TEST (FactoryPresets, DefaultCheckStillRunsWhenTheFactoryFolderCannotBeMade)
{
    ScopedTestEnvironment environment;
    const auto folder = environment.getPresetDirectory();
    // A plain file under the folder's name makes creating the folder fail. Installing must neither
    // replace that file nor keep the constructor from setting up Default.
    const auto blocker = folder.getChildFile (factoryPresetFolderName);
    ASSERT_TRUE (folder.createDirectory());
    ASSERT_TRUE (blocker.replaceWithText ("a file where the folder would go"));

    VerizidedAudioProcessor processor;

    EXPECT_TRUE (folder.getChildFile ("Default.rcp").existsAsFile());
    EXPECT_EQ (blocker.loadFileAsString(), "a file where the folder would go");
    EXPECT_EQ (processor.treeState->state[ids::currentPreset].toString(), "Default");
}

TEST (FactoryPresets, NextAndPreviousStepThroughTheFactoryBankAndBackToDefault)
{
    ScopedTestEnvironment environment;
    VerizidedAudioProcessor processor;
    auto box = std::make_unique<PresetBox> (*processor.presetManager);
    const auto& files = processor.presetManager->presetFiles;
    ASSERT_GT (files.size(), 1);
    ASSERT_EQ (box->getText(), "Default");

    // The factory sub-menu comes first, so Next from Default wraps to its first preset and
    // steps through the bank in menu order; Previous runs the same way back.
    juce::StringArray nextOrder, previousOrder;
    // Default is last in the menu, so as many steps as there are files go round once and end on
    // Default again.
    for (int step = 0; step < files.size(); ++step)
    {
        box->selectNextPreset();
        drainMessages();
        nextOrder.add (shownText (*box));
        EXPECT_EQ (processor.treeState->state[ids::currentPreset].toString(), shownText (*box))
            << "each step loads the preset it shows";
        EXPECT_FALSE (static_cast<bool> (processor.treeState->state[ids::presetModified]));
    }
    for (int step = 0; step < files.size(); ++step)
    {
        // Recorded before the step and put in front: with A, B and Default the list grows from
        // Default to B, Default to A, B, Default, so it can be compared with the menu order
        // directly.
        previousOrder.insert (0, shownText (*box));
        box->selectPreviousPreset();
        drainMessages();
    }

    juce::StringArray menuOrder;
    for (const auto& file : files)
        menuOrder.add (file.getFileNameWithoutExtension());
    EXPECT_EQ (menuOrder[menuOrder.size() - 1], "Default");
    EXPECT_EQ (files[0].getParentDirectory().getFileName(), factoryPresetFolderName);
    EXPECT_EQ (nextOrder, menuOrder);
    EXPECT_EQ (previousOrder, menuOrder);
    EXPECT_EQ (shownText (*box), "Default");

    // The box goes, and queued messages are handled, while the processor it refers to still
    // exists.
    box.reset();
    drainMessages();
}
