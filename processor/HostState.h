#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <mutex>

class ProcessorPresetManager;

namespace nvx30d::processor
{
/** Saves and restores the processor's state for a caller on any thread.

    The state tree belongs to the message thread: value trees, their listeners (the preset
    manager's, the preset selector's, the parameter tree's own) and the editor are safe on one
    thread only. So the tree is touched on the message thread alone, and this class keeps a
    copy of it that any thread may read:

    - On the message thread a save writes the tree with every parameter's latest value, and a
      restore replaces the tree at once.
    - On any other thread a save writes the copy with every parameter's latest value (marked
      modified when one has changed since the copy was taken, as the tree will be). A restore
      sets the parameters at once, so the audio follows it and later saves hold it, and has
      the message thread take the restored tree over on its next turn, or at its next save or
      restore, whichever comes first.

    Without a message manager (a command-line tool) the calling thread counts as the message
    thread. The bytes saved do not depend on the thread that saves.

    Threads: save() and restore() from any thread, at any time; construction and destruction
    on the thread that owns the tree (the message thread, or the constructing thread before
    the processor is shared). */
class HostState : private juce::ValueTree::Listener, private juce::AsyncUpdater
{
public:
    /** Keeps the copy of treeState's tree. Restores run without marking the preset modified
        through the preset manager held by presetManager, once there is one (its own
        construction saves the state). Both outlive this. */
    HostState (juce::AudioProcessorValueTreeState& treeState,
               const std::unique_ptr<ProcessorPresetManager>& presetManager);
    ~HostState() override;

    /** Writes the state in JUCE's binary value-tree format into destData, replacing its
        content. Any thread; allocates. */
    void save (juce::MemoryBlock& destData);

    /** Replaces the state with the one in the bytes; returns false, changing nothing, when
        readStateTree refuses them or they hold no tree. The root's properties become the
        blob's. A parameter that the blob does not name keeps its value; one whose value is no
        finite number takes its default. Any thread; allocates. */
    bool restore (const void* data, int sizeInBytes);

private:
    void refreshCopy();
    juce::ValueTree takeCopy() const;
    void applyOnMessageThread (juce::ValueTree tree);
    void applyPendingRestore();
    void setParametersFrom (juce::ValueTree& tree);
    bool writeParameterValues (juce::ValueTree& tree) const;

    void handleAsyncUpdate() override;
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override { refreshCopy(); }
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override { refreshCopy(); }
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override { refreshCopy(); }
    void valueTreeRedirected (juce::ValueTree&) override { refreshCopy(); }

    juce::AudioProcessorValueTreeState& treeState;
    const std::unique_ptr<ProcessorPresetManager>& presetManager;

    // Guards the three below. Each tree here is reachable from nowhere else, so a reader may
    // copy it while the message thread goes on with the live tree.
    mutable std::mutex mutex;
    juce::ValueTree copy;
    juce::ValueTree pendingRestore;
    bool isRestorePending = false;

    JUCE_DECLARE_NON_COPYABLE (HostState)
};
} // namespace nvx30d::processor
