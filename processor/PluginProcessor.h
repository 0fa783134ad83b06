#pragma once

#include "metering/GainReductionMeter.h"
#include "model/RT_LSTM.h"
#include "processor/ModelStageResampler.h"
#include "processor/PowerSwitch.h"
#include "processor/SampleDelay.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <memory>

class ProcessorPresetManager;

/** The plug-in instance as the host sees it: buses, parameters, state, the six model files and
    the per-block signal chain.

    Threads: construction, destruction, state calls, bus negotiation, createEditor() and
    loadModelForEditor() come from the message thread; prepareToPlay(), processBlock() and
    releaseResources() from the host's audio thread. loadConfig() runs on either; from the
    message thread it suspends processing for its duration, so no block runs while an engine is
    being loaded. */
class VerizidedAudioProcessor : public juce::AudioProcessor, public juce::ValueTree::Listener
{
public:
    /** Writes the six model documents into a folder of this instance's own; loads no model. */
    VerizidedAudioProcessor();
    /** Deletes the model files (one line each on the standard error stream) and their folder. */
    ~VerizidedAudioProcessor() override;

    const juce::String getName() const override;

    /** Designs the filters for sampleRate, sizes every buffer for samplesPerBlock samples, clears
        the engines and prepares the meter. Below 48 kHz, where the model stage runs resampled,
        reports its delay as the latency and delays the dry path to match. Allocates. */
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    /** Clears the input filters' states. */
    void releaseResources() override;
    /** Runs the signal chain over the buffer in place. Real-time safe except for a model load,
        which happens in the block after the recovery position changes (and in the first block).
        A block longer than the prepared size is processed in pieces of at most that size. */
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

    /** Writes the state tree in JUCE's binary value-tree format, replacing the block's content. */
    void getStateInformation (juce::MemoryBlock& destData) override;
    /** Replaces the state tree with the one in the bytes; bytes that hold no tree change nothing. */
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override {}

    /** Loads the model document in file into both engines and restarts the fade that hides the
        change. Processing is suspended during the load and always resumed afterwards.

        On failure (a missing or unreadable file, a document the engine refuses, a model with
        other than 1 or 2 inputs) both engines keep the model they had, or stay without one, the
        fade is not restarted, and one line naming the file and the reason goes to the standard
        error stream. Never throws.

        Message thread, or the audio thread from inside processBlock. Reads and parses the file
        and allocates: not real-time safe. */
    void loadConfig (const juce::File& file);

    /** The editor's model load: loads the model of the current recovery position, unless that
        model is already loaded, in which case the audio is left alone. Message thread. */
    void loadModelForEditor();

    /** Writes the mean of all channels of buffer into channel `channel` (0 or 1) of the meter
        buffer, over the shorter of the two lengths. A buffer without samples changes nothing.
        Audio thread; real-time safe. */
    void pushIntoMeterBuffer (int channel, const juce::AudioBuffer<float>& buffer) noexcept;

    /** The folder holding this instance's model files. */
    juce::File getModelFolder() const { return modelFolder; }

    /** The model index of the model the engines hold, or -1 before the first successful load
        (and after a load from a file outside modelFiles). Read it only while no block runs. */
    int getLoadedModelIndex() const noexcept { return loadedModelIndex; }

    /** True once a model has been loaded. Read it only while no block runs. */
    bool hasModel() const noexcept { return modelLoaded; }

private:
    // The members of the signal chain, in the order in which they are built. The model files
    // are written before anything else exists, and deleted first when the processor goes.
    juce::File modelFolder;

public:
    /** The six model files, in model-index order ("nvx01.json" first). */
    juce::Array<juce::File> modelFiles;

private:
    bool conditioned = false;
    int fadeCounter = 3;
    bool modelLoaded = false;

    std::array<juce::dsp::IIR::Filter<float>, 2> inputHighPass;
    std::array<juce::dsp::IIR::Filter<float>, 2> outputLowPass;

public:
    std::unique_ptr<juce::AudioProcessorValueTreeState> treeState;
    // Declared after the tree it refers to, so it is destroyed first.
    std::unique_ptr<ProcessorPresetManager> presetManager;

private:
    float previousDrive = 0.5f;
    float previousTrim = 0.5f;

    RT_LSTM lstmLeft;
    RT_LSTM lstmRight;

    juce::dsp::Gain<float> outputGain;
    juce::dsp::Gain<float> dryGain;
    juce::dsp::Gain<float> wetGain;

    juce::dsp::ProcessorDuplicator<juce::dsp::IIR::Filter<float>, juce::dsp::IIR::Coefficients<float>>
        postHighPass;

public:
    /** The gain-reduction meter's analysis task, fed with the level before and after the models
        in every block. The editor's meter switches it on and off. */
    GainReductionMeter::BackgroundTask meterTask;

private:
    juce::AudioBuffer<float> meterBuffer;

    bool initialModelRequested = false;
    int currentModelIndex = 0;

    /** The parameter values one block runs with. */
    struct BlockParameters
    {
        float mix = 1.0f;
        float drive = 0.32f;
        float postGainDb = 0.0f;
        int modelIndex = 5;
        bool isPowerOn = true;
    };

    BlockParameters readParameters() const noexcept;
    void processPiece (juce::AudioBuffer<float>& piece, const BlockParameters& parameters) noexcept;
    void selectModel (int modelIndex) noexcept;
    void setGainTargets (const BlockParameters& parameters) noexcept;
    void runModels (juce::AudioBuffer<float>& piece, const BlockParameters& parameters) noexcept;
    void applyFade (juce::AudioBuffer<float>& piece) noexcept;
    void feedMeterSilence (int numSamples) noexcept;
    void resetFilters() noexcept;
    [[nodiscard]] bool loadModelFile (const juce::File& file);

    // The engine a load parses into, so a failed parse never touches the engines in use and
    // both engines receive the same weights. A member, because an engine is too large for the
    // stack and must not be allocated on the audio thread.
    RT_LSTM loadingEngine;

    // The unfiltered input of a block, and a second copy kept for the power crossfade.
    juce::AudioBuffer<float> dryBuffer;
    juce::AudioBuffer<float> bypassBuffer;
    nvx30d::processor::PowerSwitch powerSwitch;
    bool isBypassed = false;
    bool isFirstBlockAfterPrepare = false;

    // Below the models' rate the model stage runs resampled to it; the input delay keeps the
    // dry and bypass paths aligned with it.
    nvx30d::processor::ModelStageResampler modelStageResampler;
    nvx30d::processor::SampleDelay inputDelay;
    // Delays the meter's level before the model as much, so it compares aligned levels.
    nvx30d::processor::SampleDelay meterInputDelay;
    double preparedSampleRate = 44100.0;

    int maxBlockSize = 0;
    int loadedModelIndex = -1;
    bool isLeftEngineFinite = true;
    bool isRightEngineFinite = true;

    std::atomic<float>* predriveValue = nullptr;
    std::atomic<float>* postgainValue = nullptr;
    std::atomic<float>* mixValue = nullptr;
    std::atomic<float>* drivetypeValue = nullptr;
    std::atomic<float>* powerValue = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VerizidedAudioProcessor)
};
