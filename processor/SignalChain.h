#pragma once

#include "model/RT_LSTM.h"
#include "processor/GainRamp.h"
#include "processor/ModelSet.h"
#include "processor/ModelStageResampler.h"
#include "processor/ModelSwitcher.h"
#include "processor/PowerSwitch.h"
#include "processor/SampleDelay.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <functional>
#include <memory>

namespace nvx30d::processor
{
/** The parameter values one block runs with, in their plain units. */
struct BlockParameters
{
    float mix = 1.0f;        ///< 0 .. 1
    float drive = 0.32f;     ///< predrive
    float postGainDb = 0.0f; ///< postgain
    int position = 0;        ///< drivetype, 0 SLOW .. 5 FAST
    bool isPowerOn = true;
    /** The models are a capture of another device: the chain around them is neutral (see
        SignalChain::process), so that the defaults play the device as it was recorded. */
    bool isCaptureChain = false;
};

/** The whole sound of the plug-in, without a parameter tree: input guard, 20 Hz high-pass,
    drive, the model stage (resampled below the models' rate, switching models on a change of
    position), 35 Hz high-pass, trim, fade-in, output low-pass, output gain and mix, the power
    crossfade, the state guards and the output clip. It also fills the meter's two taps, the
    level before and after the model stage.

    A capture chain leaves out what belongs to the built-in device: the two high-passes, the
    output low-pass, the drive factor, the output base gain and the positions' offsets. The
    drive then scales the input by drive / 0.32 (unity at its default) and the output gain is
    postgain alone, so a capture at the default settings is the captured device, level for
    level. The trim stays, balanced in the output gain, so the meter reads the same.

    prepare() allocates (message thread, or a host's prepare); process() and reset() are
    real-time safe. The model calls come from the audio thread, or from another thread while
    no block runs. */
class SignalChain
{
public:
    static constexpr int numChannels = 2;

    /** Sizes every buffer for spec (its channel count may exceed the chain's two: the channels
        beyond pass through the dry path), designs the filters, clears every state and starts
        the fade-in. initial is what the first block will most likely bring. */
    void prepare (const juce::dsp::ProcessSpec& spec, const BlockParameters& initial);

    /** Clears every filter, delay and engine state; keeps the models and the settings. */
    void reset() noexcept;

    /** Runs block in place. block may have up to the prepared channels and samples, and no
        samples at all. */
    void process (juce::AudioBuffer<float>& block, const BlockParameters& parameters) noexcept;

    /** The meter's taps of the last block: channel 0 the level entering the model stage,
        channel 1 the level leaving it (before the output gain, without the position's output
        offset, so the same signal reads the same at every position), as many samples as the
        block had. */
    [[nodiscard]] const juce::AudioBuffer<float>& getMeterTaps() const noexcept { return meterTaps; }

    /** Writes the mean of all channels of buffer into tap `channel` (0 or 1), over the shorter
        of the two lengths. Real-time safe. */
    void writeMeterTap (int channel, const juce::AudioBuffer<float>& buffer) noexcept;

    /** Delay of the wet and the dry path in samples at the prepared rate. */
    [[nodiscard]] int getLatencySamples() const noexcept { return resampler.getLatencySamples(); }
    [[nodiscard]] int getMaxBlockSize() const noexcept { return maxBlockSize; }
    [[nodiscard]] int getNumPreparedChannels() const noexcept { return dryBuffer.getNumChannels(); }

    /** Replaces the parsed models the positions choose from; the next block takes its
        position's model from the new set. The set replaced last is kept as well, since a
        transition may still be waiting for one of its models. */
    void useModels (std::shared_ptr<const ModelSet> set) noexcept;

    /** Makes the chain a capture chain (see the class comment) or the built-in one, at once;
        process() follows BlockParameters::isCaptureChain as well. Give it with the set. */
    void useCaptureChain (bool isCapture) noexcept;

    /** Puts the model of a position into use now, unless it is the one in use. */
    void usePositionModel (int position) noexcept;

    /** Puts model (identified by key, of model index modelIndex or -1) into use: at once when
        none is playing, otherwise through the switcher's transition. model must stay valid
        until the transition has started. */
    void useModel (const RT_LSTM& model, int key, int modelIndex,
                   const SettledModel* settled = nullptr) noexcept;

    /** For the measurement tools: runs stage in place of the models (and their switching),
        at the models' rate, with the position's output offset applied after it, so that any
        processor (the reference device, say) is heard through the plug-in's own chain. stage
        gets every channel in one buffer. An empty function gives the models back. Not while a
        block runs. */
    using ModelStage = std::function<void (juce::AudioBuffer<float>& stage)>;
    void useModelStage (ModelStage stage) { externalStage = std::move (stage); }

    [[nodiscard]] bool hasModel() const noexcept { return modelLoaded; }
    [[nodiscard]] int getLoadedModelIndex() const noexcept { return loadedModelIndex; }

private:
    void selectModel (int position) noexcept;
    void loadPositionModel (int position) noexcept;
    void restartCapturedModel() noexcept;
    void runPowered (juce::AudioBuffer<float>& piece, const BlockParameters& parameters) noexcept;
    void runModels (juce::AudioBuffer<float>& piece, const BlockParameters& parameters) noexcept;
    void runModelStage (juce::AudioBuffer<float>& stage, const BlockParameters& parameters) noexcept;
    [[nodiscard]] float heardStageGain() const noexcept;
    void setGainTargets (const BlockParameters& parameters) noexcept;
    void jumpToGainTargets() noexcept;
    void mixAndGain (juce::AudioBuffer<float>& piece) noexcept;
    void guardStates (const juce::AudioBuffer<float>& piece) noexcept;
    void resetFilters() noexcept;
    void resetBuiltInFilters() noexcept;
    template <typename Filters>
    void runBuiltInFilters (Filters& filters, juce::AudioBuffer<float>& piece, const float* amounts) noexcept;
    void feedMeterSilence (int numSamples) noexcept;
    void tapModelStageOutput (const juce::AudioBuffer<float>& piece) noexcept;

    std::array<juce::dsp::IIR::Filter<float>, numChannels> inputHighPass;
    std::array<juce::dsp::IIR::Filter<float>, numChannels> outputLowPass;
    // Run sample by sample, as the other two: JUCE's block processing snaps a filter's state to
    // zero at the end of every block, which would make the sound depend on the block size.
    std::array<juce::dsp::IIR::Filter<float>, numChannels> postHighPass;

    // Every gain that follows a parameter, on one policy; the trim is a constant.
    GainRamp driveGain;
    GainRamp wetGain;
    GainRamp dryGain;
    GainRamp outputGain;
    // How much of the built-in chain's filters is heard: 1 for the built-in models, 0 for a
    // capture, ramping between so that a change of chain is no step.
    GainRamp builtInFilters;

    // Below the models' rate the model stage runs resampled to it; the input delay keeps the
    // dry and bypass paths aligned with it, the meter's input delay the meter's first tap.
    ModelSwitcher switcher;
    ModelStageResampler resampler;
    SampleDelay inputDelay;
    SampleDelay meterInputDelay;

    ModelStage externalStage;
    std::shared_ptr<const ModelSet> models;
    std::shared_ptr<const ModelSet> replacedModels;
    // Each set's models get keys of their own, so that a new set's model takes over through the
    // switcher even where it has the model index of the one playing.
    int modelSetKeyBase = 0;
    bool isCaptureChain = false;
    bool modelLoaded = false;
    bool initialModelRequested = false;
    int currentPosition = 0;
    int loadedModelIndex = -1;

    // The unfiltered input of a block, and a second copy kept for the power crossfade.
    juce::AudioBuffer<float> dryBuffer;
    juce::AudioBuffer<float> bypassBuffer;
    juce::AudioBuffer<float> meterTaps;
    PowerSwitch powerSwitch;
    bool isBypassed = false;
    bool isFirstBlockAfterPrepare = false;
    double preparedSampleRate = 44100.0;
    int maxBlockSize = 0;
    // The position's output gain that the model stage's last sample carried: the meter's
    // second tap takes the stage's output without it.
    float heardOutputGain = 1.0f;
    // The meter gain of the model loaded last (the set's, for a capture) and the one the
    // meter's second tap carried at the last block's end.
    float meterGain = 1.0f;
    float heardMeterGain = 1.0f;
    bool isLeftEngineSound = true;
    bool isRightEngineSound = true;
};
} // namespace nvx30d::processor
