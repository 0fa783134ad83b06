#include "presets/ProcessorPresetManager.h"

#include "presets/FactoryPresets.h"
#include "processor/ParameterIds.h"

namespace
{
constexpr int fileBufferBytes = 16384;
constexpr const char* defaultPresetName = "Default";
constexpr const char* newPresetName = "New Preset";
} // namespace

ProcessorPresetManager::ProcessorPresetManager (juce::AudioProcessor& processorToUse,
                                                juce::AudioProcessorValueTreeState& treeStateToUse)
    : processor (processorToUse)
    , treeState (treeStateToUse)
    , presetModifiedId (ids::presetModified)
    , currentPresetId (ids::currentPreset)
    , presetDirectory (getDefaultPresetDirectory())
    , presetExtension (".rcp")
    , fileChooser (std::make_unique<NativePresetFileChooser>())
{
    if (presetDirectory.getFullPathName().isEmpty() || !presetDirectory.exists())
        presetDirectory.createDirectory();

    treeState.state.setProperty (currentPresetId, defaultPresetName, nullptr);
    treeState.state.setProperty (presetModifiedId, false, nullptr);

    const auto defaultPreset =
        presetDirectory.getChildFile (juce::String (defaultPresetName) + presetExtension);
    if (!defaultPreset.existsAsFile())
        savePresetInternal (nullptr, defaultPreset);

    installFactoryPresets (presetDirectory, presetExtension);
}

juce::File ProcessorPresetManager::getDefaultPresetDirectory()
{
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
        .getChildFile ("Orvalis/Presets/NVX30D/");
}

void ProcessorPresetManager::savePresetInternal (juce::ValueTree::Listener* listenerToExclude,
                                                 juce::File file, std::function<void()> onSaved)
{
    if (file != juce::File())
    {
        writePresetFile (listenerToExclude, file);
        if (onSaved != nullptr)
            onSaved();
        return;
    }

    PresetFileChooser::Request request;
    request.purpose = PresetFileChooser::Purpose::save;
    request.title = "Choose output file location...";
    request.initialFile = getProposedSaveFile();
    request.filePatterns = "*" + presetExtension;

    fileChooser->choose (request,
                         [this, listenerToExclude, onSaved = std::move (onSaved)] (const juce::File& chosen)
                         {
                             if (chosen == juce::File())
                                 return;
                             // A name typed without the extension would give a file that the
                             // preset list never shows.
                             const auto target =
                                 chosen.hasFileExtension (presetExtension)
                                     ? chosen
                                     : chosen.getSiblingFile (chosen.getFileName() + presetExtension);
                             writePresetFile (listenerToExclude, target);
                             if (onSaved != nullptr)
                                 onSaved();
                         });
}

juce::File ProcessorPresetManager::getProposedSaveFile() const
{
    const juce::String baseName (newPresetName);
    auto candidate = presetDirectory.getChildFile (baseName + presetExtension);
    for (int counter = 2; candidate.exists(); ++counter)
        candidate =
            presetDirectory.getChildFile (baseName + "(" + juce::String (counter) + ")" + presetExtension);
    return candidate;
}

void ProcessorPresetManager::setFileChooser (std::unique_ptr<PresetFileChooser> newChooser)
{
    jassert (newChooser != nullptr);
    if (newChooser != nullptr)
        fileChooser = std::move (newChooser);
}

void ProcessorPresetManager::writePresetFile (juce::ValueTree::Listener* listenerToExclude,
                                              const juce::File& file)
{
    // Parameter values reach the tree on the parameter tree's timer; copying the state
    // flushes them now, so that a knob turned just before the save is in the file.
    treeState.copyState();

    // The file names itself and is unmodified by definition, so both properties are
    // set before the state is captured.
    auto& root = treeState.state;
    root.setPropertyExcludingListener (listenerToExclude, currentPresetId, file.getFileNameWithoutExtension(),
                                       nullptr);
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

    if (!written || !partial.moveFileTo (file))
        partial.deleteFile();
}
