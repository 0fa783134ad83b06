/*
 * Checks audiofile's writing and reading against real temporary files: exact float round trips,
 * the WAV header, the mix of stereo to mono and error messages that name the path. The path's
 * extension selects the format, so the file names used here matter.
 */
#include "AudioFile.h"
#include "support/WavTestFiles.h"

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <fstream>

TEST (AudioFile, FloatAndWaveFilesRoundTripExactly)
{
    juce::TemporaryFile folder;
    ASSERT_TRUE (folder.getFile().createDirectory());
    // Values beyond 1 in magnitude and one as small as 1e-7 must come back unchanged, which rules
    // out clipping and 16-bit rounding, where one step is about 3e-5.
    const std::vector<float> samples{0.0f, 0.5f, -1.25f, 4.75f, 1e-7f, -3.0f};
    for (const char* name : {"a.f32", "b.wav"})
    {
        SCOPED_TRACE (name);
        const auto path = folder.getFile().getChildFile (name).getFullPathName().toStdString();
        audiofile::writeAudioFile (path, samples);
        const auto back = audiofile::readAudioFile (path);
        EXPECT_EQ (back.samples, samples);
        EXPECT_EQ (back.sampleRate, 48000.0);
    }
    // TemporaryFile's own clean-up does not remove a folder that still has files in it, so the
    // contents are deleted explicitly.
    folder.getFile().deleteRecursively();
}

// An 18-byte format chunk and a fact chunk: the header that readers such as sox expect of
// float data.
TEST (AudioFile, FloatWaveHasAStandardHeader)
{
    juce::TemporaryFile file (".wav");
    audiofile::writeAudioFile (file.getFile().getFullPathName().toStdString(),
                               std::vector<float> (1001, 0.25f), 44100.0);

    expectFloatWavHeader (file.getFile(), 1, 44100, 1001);
}

TEST (AudioFile, SixteenBitStereoWaveIsMixedToMono)
{
    juce::TemporaryFile file (".wav");
    {
        // 2 frames of 16-bit stereo: (16384, 0) and (-32768, -32768)
        const unsigned char bytes[] = {'R', 'I', 'F', 'F',  44, 0,    0,    0, 'W', 'A',  'V',  'E',  'f',
                                       'm', 't', ' ', 16,   0,  0,    0,    1, 0,   2,    0,    0x80, 0xbb,
                                       0,   0,   0,   0xee, 2,  0,    4,    0, 16,  0,    'd',  'a',  't',
                                       'a', 8,   0,   0,    0,  0x00, 0x40, 0, 0,   0x00, 0x80, 0x00, 0x80};
        std::ofstream out (file.getFile().getFullPathName().toStdString(), std::ios::binary);
        out.write (reinterpret_cast<const char*> (bytes), sizeof bytes);
    }
    // The block above has closed the stream, so the bytes are complete before they are read.
    const auto audio = audiofile::readAudioFile (file.getFile().getFullPathName().toStdString());
    ASSERT_EQ (audio.samples.size(), 2u);
    // Samples are scaled by 1/32768 and the channels averaged: (16384 / 32768 + 0) / 2 = 0.25, and
    // two channels at -1 stay at -1.
    EXPECT_FLOAT_EQ (audio.samples[0], 0.25f);
    EXPECT_FLOAT_EQ (audio.samples[1], -1.0f);
    EXPECT_EQ (audio.sampleRate, 48000.0);
}

TEST (AudioFile, BadInputsNameTheFile)
{
    juce::TemporaryFile file (".f32");
    file.getFile().replaceWithText ("abc"); // 3 bytes: not whole float samples
    const auto path = file.getFile().getFullPathName().toStdString();
    for (const std::string& p : {path, std::string ("/nonexistent/x.f32"), path + ".mp3"})
    {
        SCOPED_TRACE (p);
        try
        {
            (void)audiofile::readAudioFile (p);
            // FAIL leaves the test at once, so the paths after an accepted one go unchecked.
            FAIL() << "no exception";
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_NE (std::string (e.what()).find (p), std::string::npos) << e.what();
        }
    }
}
