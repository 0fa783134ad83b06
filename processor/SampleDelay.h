#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace nvx30d::processor
{
/** A delay of a whole number of samples per channel, for the paths that must stay aligned
    with a delayed model stage. A delay of 0 is a plain copy.

    prepare() allocates; reset() and process() are real-time safe. */
class SampleDelay
{
public:
    /** Sets the delay and the number of channels, and clears the delay to silence. Allocates. */
    void prepare (int delaySamples, int numChannels);

    /** Fills the delay with silence. */
    void reset() noexcept;

    /** Writes the first numChannels channels of input, delayed, into the first numSamples
        samples of output, which may be input itself. output needs those channels and samples;
        a channel beyond the prepared ones is copied without delay. */
    void process (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output, int numChannels,
                  int numSamples) noexcept;

private:
    int delay = 0;
    int writeIndex = 0;
    std::vector<std::vector<float>> lines;
};
} // namespace nvx30d::processor
