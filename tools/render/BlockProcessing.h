#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

/** Sets the bus layout to mono in and out for one channel, stereo for more, then sets the
    rate and block size and prepares the processor, as a host does before playback.
    Message thread only; the processor allocates what it needs here. */
void prepareForChannels (juce::AudioProcessor& processor, double sampleRate, int blockSize, int numChannels);

/** Processes the buffer in place in consecutive blocks of `blockSize` samples (the last one
    shorter), the way a host's audio callback does: each block under the processor's
    callback lock, and silence while the processor is suspended. The processor must already
    be prepared for the buffer's channel count and at least `blockSize`; it is not released.
    `onProgress` is called after every block with the fraction done. */
void processInBlocks (juce::AudioProcessor& processor, juce::AudioBuffer<float>& audio, int blockSize,
                      const std::function<void (double)>& onProgress = {});

/** Runs `process` on the buffer as a host that compensates the processor's latency would:
    on a copy as much longer as the latency (silence after the end), from which the buffer is
    then read back as many samples in, so it ends up aligned with its input. Without latency
    `process` gets the buffer itself. Allocates when there is latency. */
void processAligned (juce::AudioProcessor& processor, juce::AudioBuffer<float>& audio,
                     const std::function<void (juce::AudioBuffer<float>&)>& process);

/** processInBlocks for a processor that may have latency: renders as much longer as the
    processor's latency and drops that many samples from the start, so the buffer ends up
    aligned with its input, as in a host that compensates latency. Allocates when there is
    latency. */
void processAlignedInBlocks (juce::AudioProcessor& processor, juce::AudioBuffer<float>& audio, int blockSize,
                             const std::function<void (double)>& onProgress = {});
