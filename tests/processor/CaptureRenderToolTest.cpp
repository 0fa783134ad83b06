#include "CaptureTestSupport.h"
#include "ProcessorTestSupport.h"
#include "support/TestEnvironment.h"
#include "support/ToolRun.h"
#include "support/WavTestFiles.h"

#include <gtest/gtest.h>

#ifdef NVX30D_RENDER_TOOL

// The renderer plays a capture through the capture chain: an identity capture at the default
// settings writes its input back, sample for sample; a capture it cannot play, or a --capture
// without a file, is refused with one line and nothing written.
TEST (CaptureRenderTool, RendersThroughACaptureOrRefusesWithOneLine)
{
    ScopedTestEnvironment environment;
    const auto root = environment.getRoot();
    const auto input = root.getChildFile ("in.wav");
    const auto signal = processortest::sine (2, 9600, 440.0, 48000.0, 0.3f);
    writeFloatWav (input, signal, 48000.0);
    const auto identity = capturetest::writeFile (
        root, "Identity.json", capturetest::captureDocument ({{3, processortest::modelDocument (0.0f)}}));
    const auto output = root.getChildFile ("out.wav");

    const auto run = runTool (NVX30D_RENDER_TOOL,
                              {"--capture", identity.getFullPathName(), "--format", "float",
                               input.getFullPathName(), output.getFullPathName()},
                              60000);
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto rendered = readWav (output);
    ASSERT_EQ (rendered.audio.getNumSamples(), signal.getNumSamples());
    float largest = 0.0f;
    // After the wet path's 10 ms fade-in.
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 480; i < signal.getNumSamples(); ++i)
            largest = juce::jmax (
                largest, std::abs (rendered.audio.getSample (channel, i) - signal.getSample (channel, i)));
    EXPECT_LT (largest, 1e-5f);

    const auto broken = capturetest::writeFile (root, "Broken.json", "{\"nvx30d_capture\": 2}");
    const std::pair<juce::StringArray, const char*> refusals[] = {
        {{"--capture", broken.getFullPathName(), input.getFullPathName(),
          root.getChildFile ("no.wav").getFullPathName()},
         "this build reads format 1"},
        {{input.getFullPathName(), root.getChildFile ("no.wav").getFullPathName(), "--capture"}, "--capture"},
    };
    for (const auto& [arguments, message] : refusals)
    {
        const auto refused = runTool (NVX30D_RENDER_TOOL, arguments, 60000);
        EXPECT_NE (refused.exitCode, 0);
        EXPECT_TRUE (refused.output.contains (message)) << refused.output;
        EXPECT_EQ (refused.output.trim().indexOfChar ('\n'), -1) << refused.output;
        EXPECT_FALSE (root.getChildFile ("no.wav").exists());
    }
}

#endif
