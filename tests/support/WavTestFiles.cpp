/*
 * Moves audio buffers to and from WAV files with JUCE's format classes, each writer or reader
 * living only as long as the call that makes it.
 */
#include "support/WavTestFiles.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

void writeFloatWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (new juce::FileOutputStream (file), sampleRate,
                             static_cast<unsigned int> (audio.getNumChannels()), 32, {}, 0));
    // A fatal assertion leaves only this function, so the calling test goes on after a failure.
    ASSERT_NE (writer, nullptr);
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()));
}

WavContents readWav (const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (
        wav.createReaderFor (new juce::FileInputStream (file), true));
    WavContents contents;
    if (reader == nullptr)
        return contents;
    contents.sampleRate = reader->sampleRate;
    contents.audio.setSize (static_cast<int> (reader->numChannels),
                            static_cast<int> (reader->lengthInSamples));
    // The buffer is sized beforehand because read fills it without enlarging it.
    reader->read (&contents.audio, 0, contents.audio.getNumSamples(), 0, true, true);
    return contents;
}
