/*
 * Delays each channel through a ring exactly as long as the delay, so the slot about to be
 * overwritten holds the sample due out. One index therefore serves both reading and writing, and
 * it carries the position from block to block for all channels.
 */
#include "processor/SampleDelay.h"

#include <algorithm>

namespace nvx30d::processor
{
void SampleDelay::prepare (int delaySamples, int numChannels)
{
    delay = std::max (0, delaySamples);
    lines.assign (static_cast<size_t> (std::max (0, numChannels)),
                  std::vector<float> (static_cast<size_t> (delay)));
    writeIndex = 0;
}

void SampleDelay::reset() noexcept
{
    for (auto& line : lines)
        std::fill (line.begin(), line.end(), 0.0f);
    writeIndex = 0;
}

void SampleDelay::process (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output,
                           int numChannels, int numSamples) noexcept
{
    if (delay == 0)
    {
        if (&input == &output)
            return;
        for (int channel = 0; channel < numChannels; ++channel)
            output.copyFrom (channel, 0, input, channel, 0, numSamples);
        return;
    }

    // Each sample leaves the line as the one that entered `delay` samples earlier.
    for (int channel = 0; channel < numChannels; ++channel)
    {
        const float* in = input.getReadPointer (channel);
        float* out = output.getWritePointer (channel);
        if (static_cast<size_t> (channel) >= lines.size())
        {
            std::copy (in, in + numSamples, out);
            continue;
        }

        auto& line = lines[static_cast<size_t> (channel)];
        int index = writeIndex;
        for (int i = 0; i < numSamples; ++i)
        {
            // Kept before out[i] is written, which would overwrite it when input and output are
            // the same buffer.
            const float sample = in[i];
            out[i] = line[static_cast<size_t> (index)];
            line[static_cast<size_t> (index)] = sample;
            index = index + 1 == delay ? 0 : index + 1;
        }
    }
    // Moved once, after every channel has started from the same position. With a delay of 3, index
    // 2 and 5 samples give 7 % 3 = 1; a delay of 0 has returned earlier, so the divisor is never
    // zero.
    writeIndex = static_cast<int> ((writeIndex + numSamples) % delay);
}
} // namespace nvx30d::processor
