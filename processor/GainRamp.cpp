/*
 * Produces one gain per sample from a linear ramp and multiplies audio by it. After prepare, next,
 * skip and apply all advance the same ramp, so one of them per block keeps it in time.
 */
#include "processor/GainRamp.h"

namespace nvx30d::processor
{
void GainRamp::prepare (double sampleRate, int maxBlockSize, float value)
{
    // At 48000 Hz the 0.05 s ramp takes 2400 steps.
    smoothed.reset (sampleRate, rampSeconds);
    smoothed.setCurrentAndTargetValue (value);
    gains.assign (static_cast<size_t> (juce::jmax (1, maxBlockSize)), value);
}

const float* GainRamp::next (int numSamples) noexcept
{
    const int n = juce::jmin (numSamples, static_cast<int> (gains.size()));
    for (int i = 0; i < n; ++i)
        gains[static_cast<size_t> (i)] = smoothed.getNextValue();
    return gains.data();
}

void GainRamp::skip (int numSamples) noexcept
{
    if (isRamping())
        smoothed.skip (numSamples);
}

void GainRamp::apply (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept
{
    const int n = juce::jmin (numSamples, static_cast<int> (gains.size()));
    if (!isRamping())
    {
        for (int channel = 0; channel < numChannels; ++channel)
            buffer.applyGain (channel, 0, n, getTarget());
        return;
    }
    // The gains are taken once for all channels; a call per channel would advance the ramp
    // repeatedly and give the channels different gains.
    const float* values = next (n);
    for (int channel = 0; channel < numChannels; ++channel)
        juce::FloatVectorOperations::multiply (buffer.getWritePointer (channel), values, n);
}
} // namespace nvx30d::processor
