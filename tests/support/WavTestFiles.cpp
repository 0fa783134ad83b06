/*
 * Writes, reads and checks WAV files for the tests. Samples go through JUCE's own writer and
 * reader, while header checks parse the RIFF chunks from the raw bytes, so they see the file's
 * layout and not a reader's view of it. Problems are reported as test failures in the running
 * test.
 */
#include "support/WavTestFiles.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

void writeFloatWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate)
{
    juce::WavAudioFormat wav;
    // The writer owns the stream and completes the header when it is destroyed, so the file is
    // whole once this function returns. Pass a new file, since FileOutputStream appends to an
    // existing one.
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (new juce::FileOutputStream (file), sampleRate,
                             static_cast<unsigned int> (audio.getNumChannels()), 32, {}, 0));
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
    reader->read (&contents.audio, 0, contents.audio.getNumSamples(), 0, true, true);
    return contents;
}

juce::uint32 WavChunk::numberAt (size_t offset, size_t bytes) const
{
    juce::uint32 value = 0;
    // The lowest byte comes first: 44 AC 00 00 gives 0x44 + (0xAC << 8) = 44100. Bytes past the
    // end of the body count as zero, and the result holds at most four.
    for (size_t i = 0; i < bytes && offset + i < body.getSize(); ++i)
        value |= static_cast<juce::uint32> (static_cast<juce::uint8> (body[offset + i])) << (8 * i);
    return value;
}

std::vector<WavChunk> readWavChunks (const juce::File& file)
{
    juce::MemoryBlock bytes;
    EXPECT_TRUE (file.loadFileAsData (bytes)) << file.getFullPathName();
    juce::MemoryInputStream in (bytes, false);
    std::vector<WavChunk> chunks;
    // The fifth char stays zero and ends the string, as each read fills only four.
    char id[5] = {};
    if (in.read (id, 4) != 4 || juce::String (id) != "RIFF")
    {
        ADD_FAILURE() << file.getFullPathName() << " is no RIFF file";
        return chunks;
    }
    // The RIFF size leaves out the eight bytes of the id and the size field itself.
    EXPECT_EQ (static_cast<juce::int64> (static_cast<juce::uint32> (in.readInt())), in.getTotalLength() - 8);
    in.read (id, 4);
    EXPECT_EQ (juce::String (id), "WAVE");
    while (in.read (id, 4) == 4)
    {
        const auto size = static_cast<juce::uint32> (in.readInt());
        WavChunk chunk{id, {}};
        // A chunk that claims more than is left gets a shorter body, which the next check reports.
        in.readIntoMemoryBlock (chunk.body, static_cast<ssize_t> (size));
        EXPECT_EQ (chunk.body.getSize(), size) << chunk.id << " runs past the end of the file";
        // Chunks start at even offsets: a body of 5 bytes is followed by one pad byte that its
        // size does not count.
        in.skipNextBytes (size & 1);
        chunks.push_back (std::move (chunk));
    }
    return chunks;
}

void expectFloatWavHeader (const juce::File& file, juce::uint32 channels, juce::uint32 sampleRate,
                           juce::uint32 frames)
{
    const auto chunks = readWavChunks (file);
    ASSERT_EQ (chunks.size(), 3u);
    EXPECT_EQ (chunks[0].id, "fmt ");
    EXPECT_EQ (chunks[1].id, "fact");
    EXPECT_EQ (chunks[2].id, "data");
    const auto& fmt = chunks[0];
    ASSERT_EQ (fmt.body.getSize(), 18u);
    struct Field
    {
        const char* name;
        size_t offset, bytes;
        juce::uint32 expected;
    };
    // For 44100 Hz stereo this expects 352800 bytes per second and a block align of 8.
    const Field fields[] = {
        {"format tag: IEEE float", 0, 2, 3},  {"channels", 2, 2, channels},
        {"sample rate", 4, 4, sampleRate},    {"bytes per second", 8, 4, sampleRate * 4 * channels},
        {"block align", 12, 2, 4 * channels}, {"bits per sample", 14, 2, 32},
        {"extension size", 16, 2, 0}};
    for (const auto& field : fields)
        EXPECT_EQ (fmt.numberAt (field.offset, field.bytes), field.expected) << field.name;
    EXPECT_EQ (chunks[1].numberAt (0, 4), frames) << "frames in the fact chunk";
    EXPECT_EQ (chunks[2].body.getSize(), static_cast<size_t> (frames) * 4 * channels);
}
