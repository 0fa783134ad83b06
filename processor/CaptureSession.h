#pragma once

#include "processor/CaptureModels.h"
#include "processor/StateBlob.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

namespace nvx30d::processor
{
/** The capture a processor plays, kept in its state so that a session brings it back on any
    computer, without the file.

    While a capture is loaded the state tree has one child of type "CAPTURE" holding its name
    and its document, gzip-compressed; without one the tree is as it always was, so the saved
    bytes are too. A state restored with that child loads its capture (verified again, as any
    capture file); one without it plays the built-in models.

    Message thread only: the tree is the message thread's (HostState brings restores from other
    threads there). */
class CaptureSession : private juce::ValueTree::Listener
{
public:
    /** Puts a set into use: with isCapture, a captured one that plays through the capture chain. */
    using Install = std::function<void (std::shared_ptr<const ModelSet> set, bool isCapture)>;

    /** Follows treeState's tree, which outlives this; install is how models reach the chain. */
    CaptureSession (juce::AudioProcessorValueTreeState& treeState, Install install);
    ~CaptureSession() override;

    /** Reads, verifies and plays the capture in file, and keeps it in the state. On failure
        (see model::readCaptureDocument, and a document too large to keep in a state) nothing
        changes and the result holds one line that names the file and the reason. */
    juce::Result load (const juce::File& file);

    /** Plays the six built-in models again and takes the capture out of the state. */
    void useBuiltInModels();

    /** The name of the capture that the state tree holds, or an empty string. */
    [[nodiscard]] static juce::String nameIn (const juce::ValueTree& state);

    /** The name of the capture playing, or an empty string for the built-in models. */
    [[nodiscard]] juce::String getName() const { return juce::String (playing.name); }

private:
    void play (CaptureModels capture);
    void writeToTree (const juce::MemoryBlock& compressedDocument);
    void followTree();
    void valueTreeRedirected (juce::ValueTree&) override { followTree(); }
    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree&) override;
    void valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree&, int) override;

    juce::AudioProcessorValueTreeState& treeState;
    Install install;
    CaptureModels playing;
    bool isWritingTree = false;

    JUCE_DECLARE_NON_COPYABLE (CaptureSession)
};

/** Largest compressed capture document a state holds, leaving room for the rest of the state
    within HostState's limit on a state's size. */
inline constexpr std::size_t maxStoredCaptureBytes = maxStateBytes - (std::size_t{64} << 10);
} // namespace nvx30d::processor
