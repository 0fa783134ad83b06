#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace nvx30d::processor
{
/** The power switch as a bypass: a gain between the device's output (1, on) and its input
    (0, off) that crossfades linearly whenever the switch moves, so switching never clicks.

    Audio thread, except prepare. Allocates nothing after construction. */
class PowerSwitch
{
public:
    /** Length of a crossfade between on and off. */
    static constexpr double crossfadeSeconds = 0.02;

    /** Sets the crossfade length for sampleRate and jumps to isOn without a crossfade. */
    void prepare (double sampleRate, bool isOn) noexcept;

    /** Starts a crossfade towards isOn, unless the switch is already there or on its way. */
    void setOn (bool isOn) noexcept;

    /** True once a switch to off has finished: the device's output is no longer heard. */
    [[nodiscard]] bool isFullyOff() const noexcept;

    /** True while a crossfade runs. */
    [[nodiscard]] bool isCrossfading() const noexcept;

    /** Mixes the device's output in `processed` with the unprocessed `bypass`, in place:
        processed = bypass + p (processed - bypass), p advancing one crossfade step per sample
        and shared by all channels. Both buffers need the channels and samples of `processed`.
        Real-time safe. */
    void process (juce::AudioBuffer<float>& processed, const juce::AudioBuffer<float>& bypass) noexcept;

private:
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> onAmount{1.0f};
};
} // namespace nvx30d::processor
