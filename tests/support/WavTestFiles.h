#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <vector>

/** Writes the buffer as a WAV file of 32-bit float samples; fails the running test when
    the file cannot be written. */
void writeFloatWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate);

/** The samples and the sample rate of a WAV file. */
struct WavContents
{
    juce::AudioBuffer<float> audio;
    double sampleRate = 0.0;
};

/** Reads a WAV file. A missing or unreadable file gives no channels and a rate of 0. */
WavContents readWav (const juce::File& file);

/** One chunk of a RIFF WAVE file: its four-letter id and its body. */
struct WavChunk
{
    juce::String id;
    juce::MemoryBlock body;

    /** The little-endian unsigned number of the given bytes at offset in the body. */
    juce::uint32 numberAt (size_t offset, size_t bytes) const;
};

/** The chunks of a WAVE file in their order; fails the running test when the RIFF header
    is not one or its size does not match the file's. */
std::vector<WavChunk> readWavChunks (const juce::File& file);

/** Checks, as test failures, that the file is a WAVE file of 32-bit float samples with an
    18-byte format chunk (no extension) and a fact chunk: the chunks fmt, fact and data in
    this order, holding these channels, this rate and this many frames. */
void expectFloatWavHeader (const juce::File& file, juce::uint32 channels, juce::uint32 sampleRate,
                           juce::uint32 frames);
