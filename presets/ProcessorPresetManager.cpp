#include "presets/ProcessorPresetManager.h"

#include "processor/ParameterIds.h"

namespace
{
constexpr int fileBufferBytes = 16384;
constexpr const char* defaultPresetName = "Default";
} // namespace

ProcessorPresetManager::ProcessorPresetManager (juce::AudioProcessor& processorToUse,
                                                juce::AudioProcessorValueTreeState& treeStateToUse)
    : processor (processorToUse)
    , treeState (treeStateToUse)
    , presetModifiedId (ids::presetModified)
    , currentPresetId (ids::currentPreset)
    , presetDirectory (getDefaultPresetDirectory())
    , presetExtension (".rcp")
{
    if (presetDirectory.getFullPathName().isEmpty() || ! presetDirectory.exists())
        presetDirectory.createDirectory();

    treeState.state.setProperty (currentPresetId, defaultPresetName, nullptr);
    treeState.state.setProperty (presetModifiedId, false, nullptr);

    const auto defaultPreset = presetDirectory.getChildFile (juce::String (defaultPresetName) + presetExtension);
    if (! defaultPreset.existsAsFile())
        savePresetInternal (nullptr, defaultPreset);
}

juce::File ProcessorPresetManager::getDefaultPresetDirectory()
{
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
        .getChildFile ("Orvalis/Presets/NVX30D/");
}

void ProcessorPresetManager::savePresetInternal (juce::ValueTree::Listener* listenerToExclude, juce::File file)
{
    if (file == juce::File())
        return; // asking the user for a file comes with the preset selector

    writePresetFile (listenerToExclude, file);
}

void ProcessorPresetManager::writePresetFile (juce::ValueTree::Listener* listenerToExclude, const juce::File& file)
{
    // The file names itself and is unmodified by definition, so both properties are
    // set before the state is captured.
    auto& root = treeState.state;
    root.setPropertyExcludingListener (listenerToExclude, currentPresetId, file.getFileNameWithoutExtension(), nullptr);
    root.setPropertyExcludingListener (listenerToExclude, presetModifiedId, false, nullptr);

    juce::MemoryBlock state;
    processor.getStateInformation (state);
    if (state.isEmpty() || file.isDirectory())
        return;

    // Write beside the target and rename over it, so a full disk or a crash never
    // leaves a truncated preset behind and the old one survives a failed save.
    const auto partial = file.getSiblingFile ("." + file.getFileName() + ".partial");
    bool written = false;
    {
        partial.deleteFile();
        juce::FileOutputStream stream (partial, fileBufferBytes);
        if (stream.openedOk())
        {
            written = stream.write (state.getData(), state.getSize());
            stream.flush();
            written = written && stream.getStatus().wasOk();
        }
    }

    if (! written || ! partial.moveFileTo (file))
        partial.deleteFile();
}
