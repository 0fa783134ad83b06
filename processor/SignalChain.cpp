#include "processor/SignalChain.h"

#include "processor/ChainConstants.h"
#include "processor/FilterDesigns.h"
#include "processor/OutputLowPass.h"
#include "processor/Positions.h"
#include "processor/SignalGuard.h"

#include <cmath>

namespace nvx30d::processor
{
namespace
{
constexpr double gainRampSeconds = 0.05;
constexpr float driveScale = static_cast<float> (chain::driveScale);
constexpr float conditionedInputGain = 1.5f;
constexpr float trimGain = static_cast<float> (chain::trimGain);
constexpr float outputBaseDb = static_cast<float> (chain::outputBaseDb);

float decibelsToGain (float decibels) noexcept
{
    return decibels > -100.0f ? std::pow (10.0f, 0.05f * decibels) : 0.0f;
}

float outputOffsetDbOf (int position) noexcept
{
    return static_cast<float> (chain::positionAt (position).outputOffsetDb);
}

// Multiplies every channel by a gain that starts at startGain on the first sample and grows by
// (endGain - startGain) / n per sample, or by endGain throughout when the two are equal.
void applyBlockRamp (juce::AudioBuffer<float>& buffer, float startGain, float endGain) noexcept
{
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        buffer.applyGainRamp (channel, 0, buffer.getNumSamples(), startGain, endGain);
}

template <typename Filters> void runFilters (Filters& filters, juce::AudioBuffer<float>& piece) noexcept
{
    const int numChannels = juce::jmin (piece.getNumChannels(), static_cast<int> (filters.size()));
    for (int channel = 0; channel < numChannels; ++channel)
    {
        auto& filter = filters[static_cast<size_t> (channel)];
        auto* samples = piece.getWritePointer (channel);
        for (int i = 0; i < piece.getNumSamples(); ++i)
            samples[i] = filter.processSample (samples[i]);
    }
}

juce::dsp::AudioBlock<float> chainChannels (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples)
{
    return juce::dsp::AudioBlock<float> (buffer)
        .getSubsetChannelBlock (0, static_cast<size_t> (numChannels))
        .getSubBlock (0, static_cast<size_t> (numSamples));
}
} // namespace

void SignalChain::prepare (const juce::dsp::ProcessSpec& spec, const BlockParameters& initial)
{
    const double sampleRate = spec.sampleRate;
    maxBlockSize = juce::jmax (1, static_cast<int> (spec.maximumBlockSize));
    const int numBufferChannels = juce::jmax (numChannels, static_cast<int> (spec.numChannels));
    const juce::dsp::ProcessSpec chainSpec{sampleRate, static_cast<juce::uint32> (maxBlockSize),
                                           static_cast<juce::uint32> (numChannels)};

    setSecondOrderHighPass (*postHighPass.state, postHighPassRadians, sampleRate);
    postHighPass.prepare (chainSpec);
    postHighPass.reset();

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

    for (auto* gain : {&outputGain, &dryGain, &wetGain})
    {
        gain->prepare (chainSpec);
        gain->setRampDurationSeconds (gainRampSeconds);
    }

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
    // power switch starts where that block says instead of crossfading from the prepared state.
    if (isFirstBlockAfterPrepare)
    {
        isFirstBlockAfterPrepare = false;
        powerSwitch.prepare (preparedSampleRate, parameters.isPowerOn);
        isBypassed = powerSwitch.isFullyOff();
    }

    // The unfiltered input, delayed as much as the model stage, is the dry and the bypass path.
    inputDelay.process (piece, dryBuffer, numBlockChannels, n);

    powerSwitch.setOn (parameters.isPowerOn);
    if (powerSwitch.isFullyOff())
    {
        isBypassed = true;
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
        resetFilters();
    }
    const bool isCrossfading = powerSwitch.isCrossfading();
    if (isCrossfading)
        for (int channel = 0; channel < piece.getNumChannels(); ++channel)
            bypassBuffer.copyFrom (channel, 0, dryBuffer, channel, 0, n);

    selectModel (parameters.position);
    setGainTargets (parameters);

    runFilters (inputHighPass, piece);
    if (modelLoaded)
        runModels (piece, parameters);

    auto block = chainChannels (piece, juce::jmin (piece.getNumChannels(), numChannels), n);
    postHighPass.process (juce::dsp::ProcessContextReplacing<float> (block));
    applyBlockRamp (piece, previousTrim, trimGain);
    previousTrim = trimGain;
    switcher.applyFadeIn (piece);

    writeMeterTap (1, piece);
    // The meter sees silence instead of a NaN or a runaway level, which would upset its followers.
    if (!isWithinStateBound (meterTaps))
        meterTaps.clear();

    runFilters (outputLowPass, piece);
    mixAndGain (piece);
    if (isCrossfading)
        powerSwitch.process (piece, bypassBuffer);
    guardStates (piece);
}

void SignalChain::runModels (juce::AudioBuffer<float>& piece, const BlockParameters& parameters) noexcept
{
    if (switcher.isConditioned())
    {
        // The drive reaches a conditioned model as its second input instead.
        piece.applyGain (conditionedInputGain);
    }
    else
    {
        const float driveGain = driveScale * parameters.drive;
        if (parameters.drive == previousDrive)
            piece.applyGain (driveGain);
        else
        {
            applyBlockRamp (piece, driveScale * previousDrive, driveGain);
            previousDrive = parameters.drive;
        }
    }

    writeMeterTap (0, piece);
    meterInputDelay.process (meterTaps, meterTaps, 1, piece.getNumSamples());

    const int numStageChannels = juce::jmin (piece.getNumChannels(), numChannels);
    resampler.process (piece, numStageChannels,
                       [this, &parameters] (juce::AudioBuffer<float>& stage)
                       { switcher.process (stage, parameters.drive); });
    isLeftEngineSound = isWithinStateBound (piece.getReadPointer (0), piece.getNumSamples());
    if (piece.getNumChannels() > 1)
        isRightEngineSound = isWithinStateBound (piece.getReadPointer (1), piece.getNumSamples());
}

void SignalChain::setGainTargets (const BlockParameters& parameters) noexcept
{
    // Setting the plain target first and the offset one second restarts the output ramp in
    // every block at the positions with an offset; this shapes how the gain settles there.
    const float target = decibelsToGain (parameters.postGainDb + outputBaseDb);
    if (outputOffsetDbOf (parameters.position) != 0.0f)
        outputGain.setGainLinear (target == 0.0f ? 1.0f : 0.0f);
    outputGain.setGainLinear (target);
    dryGain.setGainLinear (1.0f - parameters.mix);
    wetGain.setGainLinear (parameters.mix);
}

void SignalChain::mixAndGain (juce::AudioBuffer<float>& piece) noexcept
{
    const int n = piece.getNumSamples();
    auto dry = chainChannels (dryBuffer, piece.getNumChannels(), n);
    auto wet = chainChannels (piece, piece.getNumChannels(), n);
    dryGain.process (juce::dsp::ProcessContextReplacing<float> (dry));
    wetGain.process (juce::dsp::ProcessContextReplacing<float> (wet));
    outputGain.process (juce::dsp::ProcessContextReplacing<float> (wet));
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
            useModel (*model, modelIndex, modelIndex, models->findSettled (modelIndex));
}

void SignalChain::useModel (const RT_LSTM& model, int key, int modelIndex,
                            const SettledModel* settled) noexcept
{
    // A model from a file of no position plays at the level of the current position.
    const int position = modelIndex >= 0 ? chain::positionOfModel (modelIndex) : currentPosition;
    const float gain = decibelsToGain (outputOffsetDbOf (position));
    const auto memory = modelIndex >= 0 ? chain::positionAt (position).memory : chain::Memory::recentLevel;
    // The first model has nothing to take over from; after prepare() it fades in anyway.
    if (modelLoaded)
        switcher.change (model, key, settled, gain, memory);
    else
        switcher.install (model, key, gain);
    modelLoaded = true;
    loadedModelIndex = modelIndex;
}

void SignalChain::useModels (std::shared_ptr<const ModelSet> set) noexcept
{
    replacedModels = std::exchange (models, std::move (set));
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

void SignalChain::feedMeterSilence (int numSamples) noexcept
{
    // Silence at both taps lets the meter's followers settle, so the needle comes to rest.
    meterTaps.setSize (numChannels, numSamples, false, false, true);
    meterTaps.clear();
}

void SignalChain::resetFilters() noexcept
{
    for (auto& filter : inputHighPass)
        filter.reset();
    for (auto& filter : outputLowPass)
        filter.reset();
    postHighPass.reset();
    resampler.reset();
}
} // namespace nvx30d::processor
