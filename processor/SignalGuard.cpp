/*
 * Bounds sample values with stateless loops: input beyond its ceiling is zeroed, output is
 * clipped, and the state-bound checks only report, leaving any clearing to the caller.
 */
#include "processor/SignalGuard.h"

namespace nvx30d::processor
{
namespace
{
// Written with comparisons only, which a NaN fails, so the loops need no finiteness test and
// vectorise.
void clearBeyond (float* samples, int numSamples, float limit) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        const float sample = samples[i];
        // An excessive sample drops to zero, not to the limit: with a limit of 1000, 1000 stays
        // and 1500 becomes 0.
        samples[i] = (sample <= limit && sample >= -limit) ? sample : 0.0f;
    }
}

void clip (float* samples, int numSamples, float limit) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        const float sample = samples[i];
        const float clipped = sample > limit ? limit : (sample < -limit ? -limit : sample);
        // A NaN fails both comparisons above and would pass unchanged; being unequal to itself, it
        // is caught here. Infinities have already become the limit.
        samples[i] = sample == sample ? clipped : 0.0f;
    }
}
} // namespace

void clearInputBeyondCeiling (juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        clearBeyond (buffer.getWritePointer (channel), numSamples, inputCeiling);
}

void clipToOutputCeiling (juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        clip (buffer.getWritePointer (channel), numSamples, outputCeiling);
}

bool isWithinStateBound (const float* samples, int numSamples) noexcept
{
    bool isWithin = true;
    // Accumulates without an early exit, so one failing sample, NaN included, settles the result;
    // zero samples give true.
    for (int i = 0; i < numSamples; ++i)
        isWithin &= samples[i] <= stateBound && samples[i] >= -stateBound;
    return isWithin;
}

bool isWithinStateBound (const juce::AudioBuffer<float>& buffer) noexcept
{
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        if (!isWithinStateBound (buffer.getReadPointer (channel), buffer.getNumSamples()))
            return false;
    return true;
}
} // namespace nvx30d::processor
