/*
 * Fades linearly between the device's output and its unprocessed input. One smoothed amount holds
 * the whole state: setOn() only moves its target, and process() advances it a step per sample, so
 * a fade progresses only while blocks pass through process().
 */
#include "processor/PowerSwitch.h"

namespace nvx30d::processor
{
void PowerSwitch::prepare (double sampleRate, bool isOn) noexcept
{
    onAmount.reset (sampleRate, crossfadeSeconds);
    onAmount.setCurrentAndTargetValue (isOn ? 1.0f : 0.0f);
}

void PowerSwitch::setOn (bool isOn) noexcept
{
    onAmount.setTargetValue (isOn ? 1.0f : 0.0f);
}

bool PowerSwitch::isFullyOff() const noexcept
{
    // The target reads 0 as soon as a switch to off begins, so the smoothing test is needed until
    // the fade has ended.
    return !onAmount.isSmoothing() && onAmount.getTargetValue() == 0.0f;
}

bool PowerSwitch::isCrossfading() const noexcept
{
    return onAmount.isSmoothing();
}

void PowerSwitch::process (juce::AudioBuffer<float>& processed,
                           const juce::AudioBuffer<float>& bypass) noexcept
{
    const int numChannels = processed.getNumChannels();
    jassert (bypass.getNumChannels() >= numChannels && bypass.getNumSamples() >= processed.getNumSamples());

    auto* const* out = processed.getArrayOfWritePointers();
    const auto* const* in = bypass.getArrayOfReadPointers();
    for (int sample = 0; sample < processed.getNumSamples(); ++sample)
    {
        // Drawn outside the channel loop; one draw per channel would halve a stereo fade's length.
        const float amount = onAmount.getNextValue();
        for (int channel = 0; channel < numChannels; ++channel)
            out[channel][sample] =
                in[channel][sample] + amount * (out[channel][sample] - in[channel][sample]);
    }
}
} // namespace nvx30d::processor
