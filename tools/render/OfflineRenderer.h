#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

/** Sets one parameter of a processor from text in the parameter's own units
    ("0.5", "-6", "1"; "on"/"off" for switches). Returns an empty string, or a
    one-line message when the ID is unknown or the value is not a number inside its range. */
juce::String setParameterFromText (juce::AudioProcessor& processor, const juce::String& id,
                                   const juce::String& text);

/** Renders the buffer in place through the processor, block by block, the way a host
    would: the bus layout is set to the buffer's channel count (mono or stereo), the
    processor is prepared at the given rate and block size, and released at the end. The
    processor's latency is compensated: the output is aligned with the input.
    `onProgress` is called after every block with the fraction done. */
void renderInPlace (juce::AudioProcessor& processor, juce::AudioBuffer<float>& audio, double sampleRate,
                    int blockSize, const std::function<void (double)>& onProgress = {});
