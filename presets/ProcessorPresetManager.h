#pragma once

#include "presets/PresetFileChooser.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

/** Keeps the user's preset folder and writes preset files.

    A preset file holds exactly the bytes of the processor's state save, so loading
    a preset is a state restore. The name of the current preset and a modified flag
    live on the root of the parameter tree and travel with every project and preset.

    Constructed on the thread that constructs the processor; everything else runs on
    the message thread. Holds references to the processor and its tree, which outlive
    it. */
class ProcessorPresetManager
{
public:
    /** Makes sure the preset folder and its Default preset exist, resets the current
        preset to "Default", unmodified, and adds the factory presets that are missing
        from the folder's "Factory" sub-folder. */
    ProcessorPresetManager (juce::AudioProcessor& processor, juce::AudioProcessorValueTreeState& treeState);

    /** Saves the current state as a preset.

        An empty file asks the user where to save, through the file chooser; the save
        then goes on when the user answers, and a cancelled chooser ends it with the
        state untouched. Otherwise the root's current preset name becomes the file's name
        and its modified flag false, with neither change reported to listenerToExclude
        (which may be null), and the state save is written to the file. Writes the whole
        file or nothing: an existing preset survives a failed save. Failures are silent.

        onSaved, if given, runs once the name and flag are set and the write was tried,
        not after a cancel. It may run before this call returns. */
    void savePresetInternal (juce::ValueTree::Listener* listenerToExclude, juce::File file = {},
                             std::function<void()> onSaved = {});

    /** The file proposed by the save chooser: "New Preset.rcp", or the first of
        "New Preset(2).rcp", "New Preset(3).rcp", ... that does not exist yet. */
    juce::File getProposedSaveFile() const;

    /** The chooser that save and load dialogs go through. */
    PresetFileChooser& getFileChooser() noexcept { return *fileChooser; }
    /** Replaces the chooser (tests answer it without a dialog). A dialog open in the old
        chooser is closed unanswered. Must not be null. */
    void setFileChooser (std::unique_ptr<PresetFileChooser> newChooser);

    /** The folder below the user's documents that holds the presets. */
    static juce::File getDefaultPresetDirectory();

    /** Whose state is saved, and restored by a preset load. */
    juce::AudioProcessor& processor;
    /** Its root tree carries the two preset properties. */
    juce::AudioProcessorValueTreeState& treeState;
    /** "Preset_Has_Been_Modified", a bool on the root tree. */
    const juce::Identifier presetModifiedId;
    /** "Current_Selected_Preset", a string on the root tree. */
    const juce::Identifier currentPresetId;
    /** The preset files in the selector's item order (entry i is the item with id i + 1);
        refilled by the selector whenever it rebuilds its menu. */
    juce::Array<juce::File> presetFiles;
    /** The preset folder. */
    juce::File presetDirectory;
    /** ".rcp". */
    juce::String presetExtension;

private:
    // Declared last so that it goes first: a dialog still open then closes unanswered
    // while everything its answer would touch still exists.
    std::unique_ptr<PresetFileChooser> fileChooser;

    void writePresetFile (juce::ValueTree::Listener* listenerToExclude, const juce::File& file);

    JUCE_DECLARE_NON_COPYABLE (ProcessorPresetManager)
};
