#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace nvx30d::processor
{
/** Largest input sample taken as audio: 1000, +60 dBFS. Beyond it, as for a NaN or an
    infinity, a sample is a fault of the host or of the plug-in before this one, and it is
    replaced by silence before it reaches the dry path or any filter or engine state. */
inline constexpr float inputCeiling = 1000.0f;

/** Largest output sample: 1000, +60 dBFS. Normal material, even full-scale squares at the
    largest drive and output gain, stays far below it (about +41 dBFS); the output is clipped
    there so that no setting can hand the host a level that overflows what follows. */
inline constexpr float outputCeiling = 1000.0f;

/** Largest magnitude an engine's output or the chain's output before the clip may reach
    while the chain is sound: 1e6, +120 dBFS. Input at the ceiling and every gain at its
    largest stays below 1e5; anything beyond means a state has run away, and it is cleared. */
inline constexpr float stateBound = 1.0e6f;

/** Replaces every sample above inputCeiling in magnitude, every NaN and every infinity
    among the first numSamples of each channel by zero. Real-time safe. */
void clearInputBeyondCeiling (juce::AudioBuffer<float>& buffer, int numSamples) noexcept;

/** Clips the first numSamples of each channel to +-outputCeiling; a NaN becomes zero.
    Real-time safe. */
void clipToOutputCeiling (juce::AudioBuffer<float>& buffer, int numSamples) noexcept;

/** True when every sample is finite and at most stateBound in magnitude. Real-time safe. */
[[nodiscard]] bool isWithinStateBound (const float* samples, int numSamples) noexcept;
[[nodiscard]] bool isWithinStateBound (const juce::AudioBuffer<float>& buffer) noexcept;
} // namespace nvx30d::processor
