#include "support/TestEnvironment.h"
#include "support/ToolRun.h"
#include "support/WavTestFiles.h"

#include <gtest/gtest.h>

#ifdef NVX30D_RENDER_TOOL

// Float output carries an 18-byte format chunk and a fact chunk, which readers such as sox
// expect of WAVE data other than PCM; the samples read back as written.
TEST (FloatWavOutput, HasAnEighteenByteFormatChunkAndAFactChunk)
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

    expectFloatWavHeader (output, 2, 44100, numFrames);

    // At mix 0 the output is the input itself, once the gains have risen.
    const auto [rendered, rate] = readWav (output);
    EXPECT_EQ (rate, 44100.0);
    ASSERT_EQ (rendered.getNumSamples(), numFrames);
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 4410; i < numFrames; i += 97)
            EXPECT_FLOAT_EQ (rendered.getSample (channel, i), signal.getSample (channel, i));
}

#endif
