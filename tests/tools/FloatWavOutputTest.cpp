#include "support/TestEnvironment.h"
#include "support/ToolRun.h"
#include "support/WavTestFiles.h"

#include <gtest/gtest.h>

#ifdef NVX30D_RENDER_TOOL

// Float output carries an 18-byte format chunk and a fact chunk, which readers such as sox
// expect of WAVE data other than PCM; the samples read back as written.
TEST (FloatWavOutput, HasTheExtendedFormatChunkAndAFactChunk)
{
    ScopedTestEnvironment environment;
    const auto input = environment.getRoot().getChildFile ("in.wav");
    const auto output = environment.getRoot().getChildFile ("out.wav");
    constexpr int numFrames = 22051;
    juce::AudioBuffer<float> signal (2, numFrames);
    for (int i = 0; i < numFrames; ++i)
        for (int channel = 0; channel < 2; ++channel)
            signal.setSample (channel, i, 0.25f * std::sin (0.01f * static_cast<float> ((channel + 1) * i)));
    writeFloatWav (input, signal, 44100.0);

    const auto run = runTool (
        NVX30D_RENDER_TOOL,
        {"--format", "float", "--set", "mix=0", input.getFullPathName(), output.getFullPathName()}, 60000);
    ASSERT_EQ (run.exitCode, 0) << run.output;

    const auto chunks = readWavChunks (output);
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
    const Field fields[] = {{"format tag", 0, 2, 3},      {"channels", 2, 2, 2},
                            {"sample rate", 4, 4, 44100}, {"bytes per second", 8, 4, 44100 * 8},
                            {"block align", 12, 2, 8},    {"bits per sample", 14, 2, 32},
                            {"extension size", 16, 2, 0}};
    for (const auto& field : fields)
        EXPECT_EQ (fmt.numberAt (field.offset, field.bytes), field.expected) << field.name;
    ASSERT_EQ (chunks[1].body.getSize(), 4u);
    EXPECT_EQ (chunks[1].numberAt (0, 4), static_cast<juce::uint32> (numFrames));
    EXPECT_EQ (chunks[2].body.getSize(), static_cast<size_t> (numFrames * 8));

    // At mix 0 the output is the input itself, once the gains have risen.
    const auto [rendered, rate] = readWav (output);
    EXPECT_EQ (rate, 44100.0);
    ASSERT_EQ (rendered.getNumSamples(), numFrames);
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 4410; i < numFrames; i += 97)
            EXPECT_FLOAT_EQ (rendered.getSample (channel, i), signal.getSample (channel, i));
}

#endif
