#include "processor/SignalChain.h"

#include "processor/ChainConstants.h"
#include "processor/FilterDesigns.h"
#include "processor/OutputLowPass.h"
#include "processor/Positions.h"
#include "processor/SignalGuard.h"

#include <utility>

namespace nvx30d::processor
{
namespace
{
constexpr float driveScale = static_cast<float> (chain::driveScale);
constexpr float conditionedInputGain = 1.5f;
constexpr float trimGain = static_cast<float> (chain::trimGain);
constexpr float outputBaseDb = static_cast<float> (chain::outputBaseDb);

float outputOffsetDbOf (int position) noexcept
{
    return static_cast<float> (chain::positionAt (position).outputOffsetDb);
}

// A capture chain keeps the trim and undoes it here, so its output gain is postgain alone.
float outputGainOf (const BlockParameters& parameters) noexcept
{
    if (parameters.isCaptureChain)
        return juce::Decibels::decibelsToGain (parameters.postGainDb) / trimGain;
    return juce::Decibels::decibelsToGain (parameters.postGainDb + outputBaseDb);
}

// The drive's default is unity for a capture, whose model was trained on the signal as sent.
float driveGainOf (const BlockParameters& parameters) noexcept
{
    if (parameters.isCaptureChain)
        return parameters.drive / BlockParameters{}.drive;
    return driveScale * parameters.drive;
}

} // namespace

void SignalChain::prepare (const juce::dsp::ProcessSpec& spec, const BlockParameters& initial)
{
    const double sampleRate = spec.sampleRate;
    maxBlockSize = juce::jmax (1, static_cast<int> (spec.maximumBlockSize));
    const int numBufferChannels = juce::jmax (numChannels, static_cast<int> (spec.numChannels));

    for (auto& filter : postHighPass)
    {
        setSecondOrderHighPass (*filter.coefficients, postHighPassRadians, sampleRate);
        filter.reset();
    }

    // The models keep the timing they were trained with at every rate: above their rate the
    // engines reach back in their state history, below it the model stage is resampled. The
    // switcher runs inside the resampled stage, so its times count samples at the stage's rate.
    resampler.prepare (sampleRate, RT_LSTM::trainingSampleRate, maxBlockSize, numChannels);
    const double engineRate = juce::jmax (sampleRate, RT_LSTM::trainingSampleRate);
    switcher.forEachEngine ([engineRate] (RT_LSTM& engine) { engine.setSampleRate (engineRate); });
    switcher.prepare (resampler.isActive() ? RT_LSTM::trainingSampleRate : sampleRate,
                      resampler.getMaxModelBlockSize());
    inputDelay.prepare (resampler.getLatencySamples(), numBufferChannels);
    meterInputDelay.prepare (resampler.getLatencySamples(), 1);

    meterTaps.setSize (numChannels, maxBlockSize);
    meterTaps.clear();

    for (auto& filter : inputHighPass)
    {
        filter.reset();
        setFirstOrderHighPass (*filter.coefficients, inputHighPassRadians, sampleRate);
    }
    for (auto& filter : outputLowPass)
    {
        // Designed first: the reset sizes the state for the design's order.
        setOutputLowPass (*filter.coefficients, sampleRate);
        filter.reset();
    }

    driveGain.prepare (sampleRate, maxBlockSize, driveGainOf (initial));
    isCaptureChain = initial.isCaptureChain;
    restartCapturedModel();
    wetGain.prepare (sampleRate, maxBlockSize, initial.mix);
    dryGain.prepare (sampleRate, maxBlockSize, 1.0f - initial.mix);
    outputGain.prepare (sampleRate, maxBlockSize, outputGainOf (initial));
    builtInFilters.prepare (sampleRate, maxBlockSize, initial.isCaptureChain ? 0.0f : 1.0f);

    dryBuffer.setSize (numBufferChannels, maxBlockSize);
    bypassBuffer.setSize (numBufferChannels, maxBlockSize);
    powerSwitch.prepare (sampleRate, initial.isPowerOn);
    preparedSampleRate = sampleRate;
    isFirstBlockAfterPrepare = true;
    isBypassed = powerSwitch.isFullyOff();
}

void SignalChain::reset() noexcept
{
    for (int channel = 0; channel < numChannels; ++channel)
        switcher.resetChannel (channel);
    restartCapturedModel();
    inputDelay.reset();
    meterInputDelay.reset();
    resetFilters();
}

void SignalChain::process (juce::AudioBuffer<float>& piece, const BlockParameters& parameters) noexcept
{
    const int n = piece.getNumSamples();
    const int numBlockChannels = piece.getNumChannels();
    // A NaN, an infinity or a sample far beyond full scale from the host would reach the output
    // through the dry path, whatever the mix, and linger in every filter and engine state.
    // It is silence from here on.
    clearInputBeyondCeiling (piece, n);

    // Unprepared, or more than was prepared for: the input passes unchanged.
    const bool fits = maxBlockSize > 0 && numBlockChannels > 0 && n <= maxBlockSize &&
                      numBlockChannels <= dryBuffer.getNumChannels();
    meterTaps.setSize (numChannels, fits ? n : 0, false, false, true);
    if (!fits)
        return;

    // Some hosts (LV2) deliver the saved parameter values only with the first block, so the
    // power switch and the gains start where that block says instead of moving there from
    // what prepare() was told.
    setGainTargets (parameters);
    if (isFirstBlockAfterPrepare)
    {
        isFirstBlockAfterPrepare = false;
        powerSwitch.prepare (preparedSampleRate, parameters.isPowerOn);
        isBypassed = powerSwitch.isFullyOff();
        jumpToGainTargets();
    }

    // The unfiltered input, delayed as much as the model stage, is the dry and the bypass path.
    inputDelay.process (piece, dryBuffer, numBlockChannels, n);

    powerSwitch.setOn (parameters.isPowerOn);
    if (powerSwitch.isFullyOff())
    {
        // Nothing of the chain is heard: its gains are where the parameters say when it returns.
        isBypassed = true;
        jumpToGainTargets();
        feedMeterSilence (n);
        for (int channel = 0; channel < numBlockChannels; ++channel)
            piece.copyFrom (channel, 0, dryBuffer, channel, 0, n);
    }
    else
    {
        runPowered (piece, parameters);
    }
    clipToOutputCeiling (piece, n);
}

void SignalChain::runPowered (juce::AudioBuffer<float>& piece, const BlockParameters& parameters) noexcept
{
    const int n = piece.getNumSamples();
    if (isBypassed)
    {
        // Coming back on: the chain starts from rest, as its states belong to audio long gone.
        // The power crossfade starts from the input, so the restart is not heard as a step.
        isBypassed = false;
        for (int channel = 0; channel < numChannels; ++channel)
            switcher.resetChannel (channel);
        restartCapturedModel();
        resetFilters();
    }
    const bool isCrossfading = powerSwitch.isCrossfading();
    if (isCrossfading)
        for (int channel = 0; channel < piece.getNumChannels(); ++channel)
            bypassBuffer.copyFrom (channel, 0, dryBuffer, channel, 0, n);

    useCaptureChain (parameters.isCaptureChain);
    selectModel (parameters.position);

    // The amounts are the same for the three filters: their samples are the same moments.
    const float* amounts = builtInFilters.isRamping() ? builtInFilters.next (n) : nullptr;
    if (amounts == nullptr)
        builtInFilters.skip (n);
    runBuiltInFilters (inputHighPass, piece, amounts);
    if (modelLoaded || externalStage)
        runModels (piece, parameters);
    else
        driveGain.skip (n);

    runBuiltInFilters (postHighPass, piece, amounts);
    piece.applyGain (trimGain);
    switcher.applyFadeIn (piece);

    tapModelStageOutput (piece);

    runBuiltInFilters (outputLowPass, piece, amounts);
    mixAndGain (piece);
    if (isCrossfading)
        powerSwitch.process (piece, bypassBuffer);
    guardStates (piece);
}

void SignalChain::runModels (juce::AudioBuffer<float>& piece, const BlockParameters& parameters) noexcept
{
    const int numStageChannels = juce::jmin (piece.getNumChannels(), numChannels);
    if (switcher.isConditioned() && !externalStage)
    {
        // The drive reaches a conditioned model as its second input instead; its ramp goes on.
        piece.applyGain (conditionedInputGain);
        driveGain.skip (piece.getNumSamples());
    }
    else
    {
        driveGain.apply (piece, numStageChannels, piece.getNumSamples());
    }

    writeMeterTap (0, piece);
    meterInputDelay.process (meterTaps, meterTaps, 1, piece.getNumSamples());

    resampler.process (piece, numStageChannels,
                       [this, &parameters] (juce::AudioBuffer<float>& stage)
                       { runModelStage (stage, parameters); });
    isLeftEngineSound = isWithinStateBound (piece.getReadPointer (0), piece.getNumSamples());
    if (piece.getNumChannels() > 1)
        isRightEngineSound = isWithinStateBound (piece.getReadPointer (1), piece.getNumSamples());
}

void SignalChain::runModelStage (juce::AudioBuffer<float>& stage, const BlockParameters& parameters) noexcept
{
    if (!externalStage)
    {
        switcher.process (stage, parameters.drive);
        return;
    }
    externalStage (stage);
    stage.applyGain (juce::Decibels::decibelsToGain (outputOffsetDbOf (parameters.position)));
}

float SignalChain::heardStageGain() const noexcept
{
    if (externalStage)
        return juce::Decibels::decibelsToGain (outputOffsetDbOf (currentPosition));
    return modelLoaded ? switcher.getHeardOutputGain() : 1.0f;
}

void SignalChain::setGainTargets (const BlockParameters& parameters) noexcept
{
    driveGain.setTarget (driveGainOf (parameters));
    wetGain.setTarget (parameters.mix);
    dryGain.setTarget (1.0f - parameters.mix);
    outputGain.setTarget (outputGainOf (parameters));
}

void SignalChain::jumpToGainTargets() noexcept
{
    for (auto* gain : {&driveGain, &wetGain, &dryGain, &outputGain, &builtInFilters})
        gain->jumpTo (gain->getTarget());
}

void SignalChain::mixAndGain (juce::AudioBuffer<float>& piece) noexcept
{
    const int n = piece.getNumSamples();
    dryGain.apply (dryBuffer, piece.getNumChannels(), n);
    wetGain.apply (piece, piece.getNumChannels(), n);
    outputGain.apply (piece, piece.getNumChannels(), n);
    for (int channel = 0; channel < piece.getNumChannels(); ++channel)
        piece.addFrom (channel, 0, dryBuffer, channel, 0, n);
}

void SignalChain::guardStates (const juce::AudioBuffer<float>& piece) noexcept
{
    // A state that has turned non-finite or run past its bound would stay so for good, or
    // take seconds to decay. Clear what it reached, so the next clean block sounds as usual.
    // The output alone can miss it, when the fade has cleared the wet path of this block.
    const bool isChainSound = isLeftEngineSound && isRightEngineSound && isWithinStateBound (piece);
    if (!isLeftEngineSound)
        switcher.resetChannel (0);
    if (!isRightEngineSound)
        switcher.resetChannel (1);
    // A captured model starts again at rest, on both channels: one channel at rest beside one
    // still compressing would pull the stereo image aside for as long as the release lasts.
    if (!isLeftEngineSound || !isRightEngineSound)
        restartCapturedModel();
    isLeftEngineSound = isRightEngineSound = true;
    if (!isChainSound)
        resetFilters();
}

void SignalChain::selectModel (int position) noexcept
{
    if (initialModelRequested && position == currentPosition)
        return;
    loadPositionModel (position);
}

void SignalChain::usePositionModel (int position) noexcept
{
    if (!modelLoaded || loadedModelIndex != chain::positionAt (position).modelIndex)
        loadPositionModel (position);
    // The next block has what it would load.
    initialModelRequested = true;
    currentPosition = position;
}

void SignalChain::loadPositionModel (int position) noexcept
{
    initialModelRequested = true;
    currentPosition = position;
    const int modelIndex = chain::positionAt (position).modelIndex;
    // A model that failed to parse was reported when the set was made; the one in use stays.
    if (models != nullptr)
        if (const auto* model = models->find (modelIndex))
            useModel (*model, modelSetKeyBase + modelIndex, modelIndex, models->findSettled (modelIndex));
}

void SignalChain::restartCapturedModel() noexcept
{
    // A captured model was trained from its rest state, not from all-zero states, which may
    // sit far from anything its device did: a cleared stage starts it at rest again.
    if (!isCaptureChain || !modelLoaded || !initialModelRequested || models == nullptr)
        return;
    if (const auto* model = models->find (loadedModelIndex))
        switcher.install (*model, modelSetKeyBase + loadedModelIndex, 1.0f);
}

void SignalChain::useModel (const RT_LSTM& model, int key, int modelIndex,
                            const SettledModel* settled) noexcept
{
    // A model from a file of no position plays at the level of the current position; a
    // captured model at the level it was captured at.
    const int position = modelIndex >= 0 ? chain::positionOfModel (modelIndex) : currentPosition;
    const float gain = isCaptureChain ? 1.0f : juce::Decibels::decibelsToGain (outputOffsetDbOf (position));
    const auto memory = modelIndex >= 0 ? chain::positionAt (position).memory : chain::Memory::recentLevel;
    meterGain = models != nullptr ? models->getMeterGain (modelIndex) : 1.0f;
    // The first model has nothing to take over from; after prepare() it fades in anyway.
    if (modelLoaded)
        switcher.change (model, key, settled, gain, memory);
    else
    {
        switcher.install (model, key, gain);
        heardOutputGain = gain;
        heardMeterGain = meterGain;
    }
    modelLoaded = true;
    loadedModelIndex = modelIndex;
}

void SignalChain::useModels (std::shared_ptr<const ModelSet> set) noexcept
{
    replacedModels = std::exchange (models, std::move (set));
    modelSetKeyBase += resources::numModels;
    // The next block takes its position's model from the new set.
    initialModelRequested = false;
}

void SignalChain::writeMeterTap (int channel, const juce::AudioBuffer<float>& buffer) noexcept
{
    const int numSamples = juce::jmin (buffer.getNumSamples(), meterTaps.getNumSamples());
    const int numBufferChannels = buffer.getNumChannels();
    if (numSamples <= 0 || numBufferChannels <= 0 || channel < 0 || channel >= meterTaps.getNumChannels())
        return;

    meterTaps.copyFrom (channel, 0, buffer, 0, 0, numSamples);
    for (int source = 1; source < numBufferChannels; ++source)
        meterTaps.addFrom (channel, 0, buffer, source, 0, numSamples);
    if (numBufferChannels > 1)
        meterTaps.applyGain (channel, 0, numSamples, 1.0f / static_cast<float> (numBufferChannels));
}

void SignalChain::tapModelStageOutput (const juce::AudioBuffer<float>& piece) noexcept
{
    // The model stage multiplies its output by the position's offset, so that the offset
    // crossfades with its model; the meter takes the output without it, ramping from the gain
    // of the last block's end to this one's, which follows a crossfade closely enough for a
    // meter that averages over 20 ms.
    writeMeterTap (1, piece);
    const float gain = heardStageGain();
    meterTaps.applyGainRamp (1, 0, meterTaps.getNumSamples(), heardMeterGain / heardOutputGain,
                             meterGain / gain);
    heardOutputGain = gain;
    heardMeterGain = meterGain;
    // The meter sees silence instead of a NaN or a runaway level, which would upset its followers.
    if (!isWithinStateBound (meterTaps))
        meterTaps.clear();
}

void SignalChain::feedMeterSilence (int numSamples) noexcept
{
    // Silence at both taps lets the meter's followers settle, so the needle comes to rest.
    meterTaps.setSize (numChannels, numSamples, false, false, true);
    meterTaps.clear();
}

void SignalChain::useCaptureChain (bool isCapture) noexcept
{
    if (isCapture == isCaptureChain)
        return;
    isCaptureChain = isCapture;
    builtInFilters.setTarget (isCapture ? 0.0f : 1.0f);
    // Filters taken up again start from rest, not from audio long gone; they fade in from there.
    if (!isCapture)
        resetBuiltInFilters();
}

template <typename Filters>
void SignalChain::runBuiltInFilters (Filters& filters, juce::AudioBuffer<float>& piece,
                                     const float* amounts) noexcept
{
    // Without a fade the capture chain does without them and the built-in chain runs them whole.
    if (amounts == nullptr && isCaptureChain)
        return;
    const int channelsToFilter = juce::jmin (piece.getNumChannels(), static_cast<int> (filters.size()));
    for (int channel = 0; channel < channelsToFilter; ++channel)
    {
        auto& filter = filters[static_cast<size_t> (channel)];
        auto* samples = piece.getWritePointer (channel);
        if (amounts == nullptr)
            for (int i = 0; i < piece.getNumSamples(); ++i)
                samples[i] = filter.processSample (samples[i]);
        else
            for (int i = 0; i < piece.getNumSamples(); ++i)
                samples[i] += amounts[i] * (filter.processSample (samples[i]) - samples[i]);
    }
}

void SignalChain::resetBuiltInFilters() noexcept
{
    for (auto& filter : inputHighPass)
        filter.reset();
    for (auto& filter : outputLowPass)
        filter.reset();
    for (auto& filter : postHighPass)
        filter.reset();
}

void SignalChain::resetFilters() noexcept
{
    resetBuiltInFilters();
    resampler.reset();
}
} // namespace nvx30d::processor
