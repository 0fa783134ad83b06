#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** Keeps the user's preset folder and writes preset files.

    A preset file holds exactly the bytes of the processor's state save, so loading
    a preset is a state restore. The name of the current preset and a modified flag
    live on the root of the parameter tree and travel with every project and preset.

    Message thread only. Holds references to the processor and its tree, which
    outlive it. */
class ProcessorPresetManager
{
public:
    /** Makes sure the preset folder and its Default preset exist, and resets the
        current preset to "Default", unmodified. */
    ProcessorPresetManager (juce::AudioProcessor& processor, juce::AudioProcessorValueTreeState& treeState);

    /** Saves the current state as a preset. An empty file asks the user where to save.
        The two property changes this makes are not reported to listenerToExclude.
        Writes the whole file or nothing: an existing preset survives a failed save.
        Failures are silent. */
    void savePresetInternal (juce::ValueTree::Listener* listenerToExclude, juce::File file = {});

    /** The folder below the user's documents that holds the presets. */
    static juce::File getDefaultPresetDirectory();

    juce::AudioProcessor& processor;
    juce::AudioProcessorValueTreeState& treeState;
    const juce::Identifier presetModifiedId;
    const juce::Identifier currentPresetId;
    juce::Array<juce::File> presetFiles;
    juce::File presetDirectory;
    juce::String presetExtension;

private:
    void writePresetFile (juce::ValueTree::Listener* listenerToExclude, const juce::File& file);

    JUCE_DECLARE_NON_COPYABLE (ProcessorPresetManager)
};
