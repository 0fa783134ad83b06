#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace nvx30d::processor
{
/** The one way every gain of the chain moves: linearly, over rampSeconds, from the value it has
    to its new target; a target set during a ramp starts a new ramp from where the gain is. Time
    is counted in samples, so a change sounds the same at every block size and position.

    prepare() allocates; everything else is real-time safe. */
class GainRamp
{
public:
    static constexpr double rampSeconds = 0.05;

    /** Sets the ramp length for sampleRate and room for blocks of maxBlockSize; jumps to value. */
    void prepare (double sampleRate, int maxBlockSize, float value);

    /** Ends any ramp at value. */
    void jumpTo (float value) noexcept { smoothed.setCurrentAndTargetValue (value); }

    /** Starts a ramp to target, unless it is the target already. */
    void setTarget (float target) noexcept { smoothed.setTargetValue (target); }

    [[nodiscard]] bool isRamping() const noexcept { return smoothed.isSmoothing(); }
    [[nodiscard]] float getTarget() const noexcept { return smoothed.getTargetValue(); }

    /** The gain of each of the next numSamples samples (at most the prepared block size), and
        advances by as many. Valid until the next call. */
    [[nodiscard]] const float* next (int numSamples) noexcept;

    /** Advances by numSamples without applying the gain, so that time passes for it as well. */
    void skip (int numSamples) noexcept;

    /** Multiplies the first numSamples samples of the first numChannels channels of buffer by
        the next numSamples gains. Once the ramp has ended, by the target itself. */
    void apply (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept;

private:
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> smoothed;
    std::vector<float> gains;
};
} // namespace nvx30d::processor
