/*
 * Runs audio through one model and moves to another without a jump, using two sets of engines and
 * an index, active, that tells which one is the outgoing or sole model. change() loads the wanted
 * model into the other set. process() then feeds both the same input, through a warm-up whose
 * incoming output is discarded and a crossfade, after which the index flips. A wish made during
 * the crossfade is queued until it ends. process() also follows each channel's input level, from
 * which begin() picks the settled copy to start from. Until prepare() has sized the buffer,
 * change() installs models directly.
 */
#include "processor/ModelSwitcher.h"

#include <cmath>

namespace nvx30d::processor
{
namespace
{
int samplesFor (double seconds, double sampleRate)
{
    // At least 1, because the crossfade and fade-in lengths are used as divisors. For example,
    // 0.01 s at 48 kHz gives 480 samples.
    return juce::jmax (1, juce::roundToInt (seconds * sampleRate));
}

void run (RT_LSTM& engine, float* samples, int numSamples, float conditioning) noexcept
{
    if (engine.getInputSize() == 1)
        engine.process (samples, samples, numSamples);
    else
        engine.process (samples, conditioning, samples, numSamples);
}
} // namespace

void ModelSwitcher::prepare (double sampleRate, int maxBlockSize)
{
    // A change still under way is completed at once instead of faded. A queued model, being the
    // latest wish, then replaces the one that was coming in.
    if (transitioning)
        finish();
    if (queued != nullptr)
        install (*queued, queuedKey, queuedGain);

    warmUpSamples = samplesFor (warmUpSeconds, sampleRate);
    crossfadeSamples = samplesFor (crossfadeSeconds, sampleRate);
    fadeInSamples = samplesFor (fadeInSeconds, sampleRate);
    fadeInPosition = 0;
    // Tied to the sample rate so that the average covers about 63 % of a step in level after
    // levelSeconds at any rate.
    powerCoefficient = static_cast<float> (1.0 - std::exp (-1.0 / (levelSeconds * sampleRate)));
    longPowerCoefficient = static_cast<float> (1.0 - std::exp (-1.0 / (longLevelSeconds * sampleRate)));
    peakRelease = static_cast<float> (std::exp (-1.0 / (peakReleaseSeconds * sampleRate)));
    inputPower.fill (0.0f);
    longInputPower.fill (0.0f);
    inputPeak.fill (0.0f);
    incomingOutput.setSize (numChannels, juce::jmax (1, maxBlockSize));

    forEachEngine ([] (RT_LSTM& engine) { engine.reset(); });
}

void ModelSwitcher::install (const RT_LSTM& model, int key, float outputGain) noexcept
{
    outputGains[static_cast<size_t> (active)] = outputGain;
    for (auto& engine : engines[active])
        engine.copyModelFrom (model);
    activeKey = key;
    transitioning = false;
    queued = nullptr;
}

void ModelSwitcher::change (const RT_LSTM& model, int key, const SettledModel* settled, float outputGain,
                            Memory memory) noexcept
{
    if (incomingOutput.getNumSamples() == 0)
    {
        install (model, key, outputGain);
        return;
    }

    if (!transitioning)
    {
        if (key != activeKey)
            begin (model, key, settled, outputGain, memory);
        return;
    }

    if (elapsed < warmUpSamples)
    {
        // Nothing of the incoming model has been heard yet: it can simply be replaced.
        if (key == activeKey)
            transitioning = false;
        else if (key != incomingKey)
            begin (model, key, settled, outputGain, memory);
        queued = nullptr;
        return;
    }

    // The crossfade needs both engine pairs; the latest wish waits for it to end.
    queued = key == incomingKey ? nullptr : &model;
    // Only pointers are kept, so the model and its settled copies must stay alive until the queue
    // is used. Each wish overwrites the last: while A fades to B, asking for C and then for B
    // empties the queue, and the switch ends at B.
    queuedSettled = settled;
    queuedGain = outputGain;
    queuedMemory = memory;
    queuedKey = key;
}

void ModelSwitcher::begin (const RT_LSTM& model, int key, const SettledModel* settled, float outputGain,
                           Memory memory) noexcept
{
    outputGains[static_cast<size_t> (1 - active)] = outputGain;
    // Each channel starts from the copy nearest its own level, so the channels may begin in
    // different states of the same model.
    for (size_t channel = 0; channel < numChannels; ++channel)
        engines[1 - active][channel].copyModelFrom (
            settled != nullptr ? settled->nearest (startLevel (channel, memory)) : model);
    incomingKey = key;
    elapsed = 0;
    transitioning = true;
}

float ModelSwitcher::startLevel (size_t channel, Memory memory) const noexcept
{
    switch (memory)
    {
        case Memory::peaks:
            return inputPeak[channel] / std::sqrt (3.0f);
        case Memory::seconds:
            // Takes the lower of the two averages, so loudness that has raised only one of them
            // does not decide the starting state.
            return std::sqrt (std::min (inputPower[channel], longInputPower[channel]));
        case Memory::recentLevel:
            break;
    }
    return std::sqrt (inputPower[channel]);
}

void ModelSwitcher::finish() noexcept
{
    // Nothing is copied: the engines and their output gain are both found through this index, so
    // they change roles together.
    active = 1 - active;
    activeKey = incomingKey;
    transitioning = false;
}

void ModelSwitcher::process (juce::AudioBuffer<float>& piece, float conditioning) noexcept
{
    const int n = juce::jmin (piece.getNumSamples(), incomingOutput.getNumSamples());
    const int numChainChannels = juce::jmin (piece.getNumChannels(), numChannels);
    if (n <= 0)
        return;

    // Must come before the engines run, because they write their output over the input in piece.
    followInputLevel (piece, numChainChannels, n);

    // The outgoing model is not needed past the end of the transition.
    const int outgoingLength = transitioning ? juce::jmin (n, warmUpSamples + crossfadeSamples - elapsed) : n;
    for (int channel = 0; channel < numChainChannels; ++channel)
    {
        auto* samples = piece.getWritePointer (channel);
        if (transitioning)
        {
            auto* incoming = incomingOutput.getWritePointer (channel);
            std::copy (samples, samples + n, incoming);
            run (engines[1 - active][static_cast<size_t> (channel)], incoming, n, conditioning);
        }
        // With a warm-up of 100 samples, a crossfade of 50, elapsed at 140 and a block of 32, only
        // 10 samples run here. The other 22 still hold raw input, which mixIncoming() replaces
        // because the weight has reached 1 there.
        run (engines[active][static_cast<size_t> (channel)], samples, outgoingLength, conditioning);
        if (outputGains[static_cast<size_t> (active)] != 1.0f)
            juce::FloatVectorOperations::multiply (samples, outputGains[static_cast<size_t> (active)],
                                                   outgoingLength);
    }

    if (!transitioning)
        return;

    mixIncoming (piece, numChainChannels);
    elapsed += n;
    if (elapsed >= warmUpSamples + crossfadeSamples)
    {
        // The queued model's warm-up starts with the next block, and its starting level already
        // includes this one.
        finish();
        if (queued != nullptr)
        {
            const auto* next = queued;
            queued = nullptr;
            if (queuedKey != activeKey)
                begin (*next, queuedKey, queuedSettled, queuedGain, queuedMemory);
        }
    }
}

void ModelSwitcher::followInputLevel (const juce::AudioBuffer<float>& piece, int numChainChannels,
                                      int n) noexcept
{
    for (int channel = 0; channel < numChainChannels; ++channel)
    {
        const auto* samples = piece.getReadPointer (channel);
        float power = inputPower[static_cast<size_t> (channel)];
        float longPower = longInputPower[static_cast<size_t> (channel)];
        float peak = inputPeak[static_cast<size_t> (channel)];
        for (int k = 0; k < n; ++k)
        {
            const float square = samples[k] * samples[k];
            power += powerCoefficient * (square - power);
            longPower += longPowerCoefficient * (square - longPower);
            // The peak jumps up at once with a louder sample and otherwise shrinks by a fixed
            // factor per sample.
            peak = std::max (std::abs (samples[k]), peak * peakRelease);
        }
        // A NaN or infinity that reached the input must not stick in the level for good.
        inputPower[static_cast<size_t> (channel)] = std::isfinite (power) ? power : 0.0f;
        longInputPower[static_cast<size_t> (channel)] = std::isfinite (longPower) ? longPower : 0.0f;
        inputPeak[static_cast<size_t> (channel)] = std::isfinite (peak) ? peak : 0.0f;
    }
}

float ModelSwitcher::incomingWeight (int sample) const noexcept
{
    // With a warm-up of 100 and a crossfade of 50, sample 99 gives 0 and weight 0, sample 124
    // gives 25 and weight 0.5, and sample 149 gives 50 and weight 1. The added 1 makes the last
    // crossfade sample reach full weight.
    const int intoCrossfade = sample - warmUpSamples + 1;
    if (intoCrossfade <= 0)
        return 0.0f;
    if (intoCrossfade >= crossfadeSamples)
        return 1.0f;
    // A raised cosine: both ends are flat, so neither the start nor the end of the crossfade
    // puts a corner into the level. The two outputs are nearly alike, so their weights sum to 1.
    const double x = static_cast<double> (intoCrossfade) / static_cast<double> (crossfadeSamples);
    return static_cast<float> (0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * x));
}

void ModelSwitcher::mixIncoming (juce::AudioBuffer<float>& piece, int numChainChannels) noexcept
{
    const int n = juce::jmin (piece.getNumSamples(), incomingOutput.getNumSamples());
    if (elapsed + n <= warmUpSamples)
        return;

    const float gain = outputGains[static_cast<size_t> (1 - active)];
    for (int k = 0; k < n; ++k)
    {
        const float weight = incomingWeight (elapsed + k);
        for (int channel = 0; channel < numChainChannels; ++channel)
        {
            auto* samples = piece.getWritePointer (channel);
            const float incoming = gain * incomingOutput.getSample (channel, k);
            // Once the crossfade is over the incoming output is taken as it is, bit for bit.
            samples[k] = weight >= 1.0f ? incoming : samples[k] + weight * (incoming - samples[k]);
        }
    }
}

float ModelSwitcher::getHeardOutputGain() const noexcept
{
    const float outgoing = outputGains[static_cast<size_t> (active)];
    if (!transitioning || elapsed <= warmUpSamples)
        return outgoing;
    // elapsed already counts the samples processed, so the last one heard is elapsed - 1. Halfway
    // between gains of 1 and 2 the result is 1.5.
    const float weight = incomingWeight (elapsed - 1);
    return outgoing + weight * (outputGains[static_cast<size_t> (1 - active)] - outgoing);
}

void ModelSwitcher::applyFadeIn (juce::AudioBuffer<float>& piece) noexcept
{
    const int n = piece.getNumSamples();
    if (fadeInPosition >= fadeInSamples || n <= 0)
        return;

    const int rampLength = juce::jmin (n, fadeInSamples - fadeInPosition);
    for (int channel = 0; channel < piece.getNumChannels(); ++channel)
    {
        auto* samples = piece.getWritePointer (channel);
        // The ramp ends at exactly 1: a fade of 4 samples multiplies by 0.25, 0.5, 0.75 and 1. The
        // position moves on only after the loop over channels, so they all get the same ramp.
        for (int k = 0; k < rampLength; ++k)
            samples[k] *= static_cast<float> (fadeInPosition + k + 1) / static_cast<float> (fadeInSamples);
    }
    fadeInPosition += rampLength;
}

void ModelSwitcher::resetChannel (int channel) noexcept
{
    if (channel < 0 || channel >= numChannels)
        return;
    // Covers both sets, so a model that is warming up or fading in is reset too. The transition's
    // progress and the followed levels stay as they are.
    for (auto& set : engines)
        set[static_cast<size_t> (channel)].reset();
}
} // namespace nvx30d::processor
