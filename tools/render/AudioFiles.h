#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

/** Audio read from a file, at the file's own sample rate. */
struct LoadedAudio
{
    juce::AudioBuffer<float> audio;
    double sampleRate = 0.0;
};

/** Reads a mono or stereo file that libsndfile reads (WAV, AIFF, FLAC, Ogg, ...), whole and
    as its header describes it: a file that claims more than it holds, fails to decode or is
    cut short is refused. Returns an empty string, or a one-line message naming the file and
    what is wrong with it. */
juce::String readAudioFile (const juce::File& file, LoadedAudio& loaded);

/** Checks that the output is no folder and that the folder it goes into exists, so a tool can
    stop before it reads or renders anything. Returns an empty string, or a one-line message. */
juce::String checkOutputFolder (const juce::File& file);

/** Writes the buffer as a WAV file of 24-bit PCM or 32-bit float samples. The file is
    written beside the target and renamed at the end, so no partial file is left behind.
    Returns an empty string, or a one-line message. */
juce::String writeWavFile (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate,
                           int bitsPerSample);
