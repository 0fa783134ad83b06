#pragma once

#include "metering/GainReductionMeterTask.h"
#include "model/RT_LSTM.h"
#include "processor/CaptureSession.h"
#include "processor/HostState.h"
#include "processor/ModelProvisioning.h"
#include "processor/SignalChain.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>

class ProcessorPresetManager;

/** The plug-in instance as the host sees it: buses, parameters, state, presets, the six model
    files and the meter; the sound is its SignalChain's.

    Threads: getStateInformation() and setStateInformation() from any thread, at any time
    (HostState says how). Construction, destruction, bus negotiation, createEditor(), loadConfig(),
    loadModelForEditor() and useModels() come from the message thread; prepareToPlay(),
    processBlock() and releaseResources() from the host's audio thread. The message-thread model
    calls hand their model over under the callback lock, so no block runs meanwhile. */
class VerizidedAudioProcessor : public juce::AudioProcessor, public juce::ValueTree::Listener
{
public:
    /** Writes the six model documents into a folder of this instance's own, after removing the
        folders of instances whose process has ended; loads no model. The first construction in
        a process parses the six embedded documents, which every instance then shares. */
    VerizidedAudioProcessor();
    /** Deletes the model files (one line each on the standard error stream) and their folder. */
    ~VerizidedAudioProcessor() override;

    const juce::String getName() const override;

    /** Prepares the chain for sampleRate and blocks of samplesPerBlock samples (filters, buffers,
        engines, and the gains at the parameters' values) and the meter. Below 48 kHz, where the
        model stage runs resampled, reports its delay as the latency. Allocates. */
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    /** Clears every state of the chain (filters, delays, engines); the next prepare sets it up again. */
    void releaseResources() override;
    /** Runs the signal chain over the buffer in place. Real-time safe, a change of the recovery
        position included: the new model comes from the shared parsed set and takes over through
        a transition of a few tens of milliseconds. A block longer than the prepared size is
        processed in pieces of at most that size. */
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    /** Writes the state tree in JUCE's binary value-tree format, replacing the block's content.
        Any thread. */
    void getStateInformation (juce::MemoryBlock& destData) override;
    /** Replaces the state tree with the one in the bytes; bytes that hold no tree, or that the
        state check refuses (more than 1 MiB among them), change nothing. Any thread. */
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override {}

    /** Loads the model document in file into both channels. Once a model is playing, the new
        one takes over through the same transition as a change of position. The file is parsed
        while audio goes on; only the hand-over holds the callback lock, for microseconds.

        On failure (a missing or unreadable file, a document the engine refuses, a model with
        other than 1 or 2 inputs) both channels keep the model they had, or stay without one,
        and one line naming the file and the reason goes to the standard error stream. Never
        throws.

        Message thread. Reads and parses the file and allocates: not real-time safe. */
    void loadConfig (const juce::File& file);

    /** The editor's model load: puts the model of the current recovery position in use, unless
        that model is already in use, in which case the audio is left alone. Message thread. */
    void loadModelForEditor();

    /** Replaces the parsed models the recovery positions choose from (the embedded set by
        default); the next block takes its position's model from the new set. Message thread. */
    void useModels (std::shared_ptr<const nvx30d::processor::ModelSet> set);

    /** Plays the capture document in file (see nvx30d::processor::CaptureSession::load): read
        and verified while audio goes on, then swapped in through the model switcher, and kept
        in the state. On failure the models in use stay and the result holds one line for the
        user. Message thread. */
    juce::Result loadCapture (const juce::File& file);

    /** Plays the six built-in models again, through the switcher. Message thread. */
    void useBuiltInModels();

    /** The name of the capture playing, or an empty string. Message thread. */
    [[nodiscard]] juce::String getCaptureName() const;

    /** Writes the mean of all channels of buffer into channel `channel` (0 or 1) of the meter
        buffer, over the shorter of the two lengths. A buffer without samples changes nothing.
        Audio thread; real-time safe. */
    void pushIntoMeterBuffer (int channel, const juce::AudioBuffer<float>& buffer) noexcept;

    /** The folder holding this instance's model files. */
    juce::File getModelFolder() const { return modelFolder; }

    /** The model index of the model in use, or of the one taking over during a transition; -1
        before the first model (and after a load from a file outside modelFiles). Read it only
        while no block runs. */
    int getLoadedModelIndex() const noexcept { return chain.getLoadedModelIndex(); }

    /** True once a model has been loaded. Read it only while no block runs. */
    bool hasModel() const noexcept { return chain.hasModel(); }

private:
    // The model files are written before anything else exists, and deleted first when the
    // processor goes. The lock marks the folder as in use for as long as the processor lives.
    nvx30d::processor::ModelFolderLock modelFolderLock;
    juce::File modelFolder;

public:
    /** The six model files, in model-index order ("nvx01.json" first). */
    juce::Array<juce::File> modelFiles;

    std::unique_ptr<juce::AudioProcessorValueTreeState> treeState;
    // Declared after the tree it refers to, so it is destroyed first.
    std::unique_ptr<ProcessorPresetManager> presetManager;

private:
    // Declared after the tree and the preset manager that it uses, so it goes before them.
    std::unique_ptr<nvx30d::processor::HostState> hostState;
    // Follows the tree, so it goes before it.
    std::unique_ptr<nvx30d::processor::CaptureSession> captureSession;
    // Whether the set in use is a capture; read with the parameters of every block.
    std::atomic<bool> isCapturePlaying{false};

public:
    /** The gain-reduction meter's analysis task, fed with the level before and after the models
        in every block. The editor's meter switches it on and off. */
    GainReductionMeterTask meterTask;

private:
    [[nodiscard]] nvx30d::processor::BlockParameters readParameters() const noexcept;

    // The sound: every stage, the models the positions choose from and the meter's taps.
    nvx30d::processor::SignalChain chain;

    // loadConfig parses into the first, so a failed parse never touches the models in use, and
    // hands the second to the chain, under the callback lock. Members, because an engine is
    // too large for the stack.
    RT_LSTM loadingEngine;
    RT_LSTM fileModel;
    int lastFileModelKey = -1;

    std::atomic<float>* predriveValue = nullptr;
    std::atomic<float>* postgainValue = nullptr;
    std::atomic<float>* mixValue = nullptr;
    std::atomic<float>* drivetypeValue = nullptr;
    std::atomic<float>* powerValue = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VerizidedAudioProcessor)
};
