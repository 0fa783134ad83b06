#pragma once

#include "presets/PresetFileChooser.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <memory>

/** Keeps the user's preset folder and writes preset files.

    A preset file holds exactly the bytes of the processor's state save, so loading
    a preset is a state restore. The name of the current preset and a modified flag
    live on the root of the parameter tree and travel with every project and preset.
    The manager keeps the flag: any edit of the state other than a restore or a save
    sets it, with or without an editor.

    Constructed on the thread that constructs the processor; everything else runs on
    the message thread. Holds references to the processor and its tree, which outlive
    it. */
class ProcessorPresetManager
{
public:
    /** Makes sure the preset folder and its Default preset exist, resets the current
        preset to "Default", unmodified, adds the factory presets that are missing from the
        folder's "Factory" sub-folder, and removes the temporary files of saves that never
        finished (".save-*.tmp", older than a minute). */
    ProcessorPresetManager (juce::AudioProcessor& processor, juce::AudioProcessorValueTreeState& treeState);
    ~ProcessorPresetManager();

    /** Saves the current state as a preset.

        An empty file asks the user where to save, through the file chooser; the save
        then goes on when the user answers, and a cancelled chooser ends it with the
        state untouched. The file receives the state save with the file's name as the
        current preset name and the modified flag false. Writes the whole file or
        nothing: an existing preset survives a failed save.

        A preset that is a symbolic link is written through it, into the linked file; the
        file keeps its permissions, and a read-only one is refused.

        Only once the file is written do the root's current preset name and modified
        flag follow, with neither change reported to listenerToExclude (which may be
        null). A failed save leaves both as they were.

        onFinished, if given, receives the outcome once the write was tried (its error
        message names the file and the reason in one sentence), not after a cancel. It
        may run before this call returns. */
    void savePresetInternal (juce::ValueTree::Listener* listenerToExclude, juce::File file = {},
                             std::function<void (const juce::Result&)> onFinished = {});

    /** Restores the state held by a preset file. Reads only a regular file of a bounded
        size; a file that cannot be read, or whose bytes hold no state, changes nothing and
        gives a failure that names the file and the reason. */
    juce::Result loadPreset (const juce::File& file);

    /** Runs change without its edits of the state tree marking the preset as modified:
        for a state restore, whose new values are the preset's own. */
    void runWithoutMarkingModified (const std::function<void()>& change);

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
    // Marks the preset as modified on any edit of the state tree, whether or not an
    // editor is open, so that the marker and reloading are right when one opens.
    struct ModificationTracker : juce::ValueTree::Listener
    {
        explicit ModificationTracker (ProcessorPresetManager& owner)
            : manager (owner)
        {
        }
        void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;

        ProcessorPresetManager& manager;
    };

    ModificationTracker modificationTracker{*this};
    // Above zero while a restore or a save makes edits that are no user's.
    std::atomic<int> numUnmarkedChanges{0};

    // Declared last so that it goes first: a dialog still open then closes unanswered
    // while everything its answer would touch still exists.
    std::unique_ptr<PresetFileChooser> fileChooser;

    juce::Result writePresetFile (juce::ValueTree::Listener* listenerToExclude, const juce::File& file);
    // Replaces file with state whole, or leaves it as it was; the reason on failure, else empty.
    static juce::String writeWhole (const juce::File& file, const juce::MemoryBlock& state);
    static void removeStaleTemporaryFiles (const juce::File& folder, int depth, int& numEntriesSearched);
    void markModified (const juce::ValueTree& tree, const juce::Identifier& property);

    JUCE_DECLARE_NON_COPYABLE (ProcessorPresetManager)
};
