#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <vector>

/** A parameter change at a time of the rendered audio: text in the parameter's own units. */
struct TimedParameterChange
{
    double seconds = 0.0;
    juce::String id;
    juce::String value;
};

/** Sets one parameter of a processor from text in the parameter's own units
    ("0.5", "-6", "1"; "on"/"off" for switches). Returns an empty string, or a one-line
    message when the ID is unknown, the value is not one number written whole, lies outside
    its range, or is not a whole number for a parameter whose steps are whole (the recovery
    selector, the power switch). */
juce::String setParameterFromText (juce::AudioProcessor& processor, const juce::String& id,
                                   const juce::String& text);

/** What setParameterFromText would answer, without setting anything. */
juce::String checkParameterText (juce::AudioProcessor& processor, const juce::String& id,
                                 const juce::String& text);

/** Checks every change before a render: its time must fall inside the numSamples of the input
    at sampleRate, and its ID and value must pass checkParameterText. Returns an empty string,
    or a one-line message for the first change that does not. */
juce::String checkChanges (juce::AudioProcessor& processor, const std::vector<TimedParameterChange>& changes,
                           int numSamples, double sampleRate);

/** Renders the buffer in place through the processor, block by block, the way a host
    would: the bus layout is set to the buffer's channel count (mono or stereo), the
    processor is prepared at the given rate and block size, and released at the end. The
    processor's latency is compensated: the output is aligned with the input.
    Each change is made at its time, rounded to the nearest sample: the block that would
    span it ends there and the next one starts with the new value. Changes at one time are
    made in their order; changes past the end are never made. `onProgress` is called after
    every block with the fraction done. Returns an empty string, or the message of the first
    change that setParameterFromText refuses (the audio is then only partly rendered). */
juce::String renderInPlace (juce::AudioProcessor& processor, juce::AudioBuffer<float>& audio,
                            double sampleRate, int blockSize,
                            const std::vector<TimedParameterChange>& changes = {},
                            const std::function<void (double)>& onProgress = {});
