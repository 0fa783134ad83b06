/*
 * Runs the command-line render tools as separate processes and compares the WAV files they write.
 * The linked renderer makes the reference for each parameter set, then the hosting renderer plays
 * the same input through the VST3 and the LV2 bundle, and the samples have to be identical. A
 * second test feeds the hosting tool bad arguments and checks its exit code, its message and that
 * it leaves no file behind. The tests are compiled only when both tools are defined by the build.
 */
#include "support/TestEnvironment.h"
#include "support/ToolRun.h"
#include "support/WavTestFiles.h"

#include <gtest/gtest.h>

#include <cmath>

#if defined(NVX30D_HOST_RENDER_TOOL) && defined(NVX30D_LINKED_RENDER_TOOL)

// The built VST3 and LV2 bundles, loaded through JUCE's plug-in hosting, must sound exactly
// like the processor linked into the renderer: same input, same parameters, same blocks.
namespace
{
constexpr double sampleRate = 48000.0;
constexpr int numTestSamples = 24000;
constexpr int toolTimeoutMs = 120000;

// A tone with noise whose level steps up by 18 dB half-way, so the leveler works and
// recovers inside the file; the right channel differs from the left.
juce::AudioBuffer<float> makeTestSignal (int numChannels)
{
    juce::AudioBuffer<float> audio (numChannels, numTestSamples);
    // The fixed seed repeats the same noise, which stays within 0.01 of the tone.
    juce::Random random (11);
    for (int i = 0; i < numTestSamples; ++i)
    {
        const auto level = i < numTestSamples / 2 ? 0.1f : 0.8f;
        const auto phase = 2.0f * juce::MathConstants<float>::pi * static_cast<float> (i) / 48000.0f;
        const auto tone = level * std::sin (330.0f * phase);
        audio.setSample (0, i, tone + 0.02f * (random.nextFloat() - 0.5f));
        if (numChannels > 1)
            audio.setSample (1, i, 0.7f * level * std::sin (110.0f * phase));
    }
    return audio;
}

// The first sample from which `actual` differs from `expected`, or -1 when none does.
int firstDifference (const juce::AudioBuffer<float>& expected, const juce::AudioBuffer<float>& actual,
                     int from)
{
    // Compares exactly, without a tolerance. `actual` needs at least the channels and samples of
    // `expected`, so callers check both sizes first.
    for (int i = from; i < expected.getNumSamples(); ++i)
        for (int channel = 0; channel < expected.getNumChannels(); ++channel)
            if (actual.getSample (channel, i) != expected.getSample (channel, i))
                return i;
    return -1;
}

// One render setup, used for the linked tool and for both bundles alike.
struct Case
{
    const char* name;
    int numChannels;
    int blockSize;
    juce::StringArray settings; // ID=VALUE, in the parameters' own units
};

// GoogleTest finds this overload through the argument's namespace and prints the name in its
// messages instead of the raw bytes of the struct.
void PrintTo (const Case& c, std::ostream* os)
{
    *os << c.name;
}

class HostedRender : public testing::TestWithParam<Case>
{
};
} // namespace

TEST_P (HostedRender, Vst3AndLv2MatchTheLinkedProcessor)
{
    const auto& c = GetParam();
    ScopedTestEnvironment environment;
    const auto root = environment.getRoot();
    const auto input = root.getChildFile ("in.wav");
    writeFloatWav (input, makeTestSignal (c.numChannels), sampleRate);

    // Both tools get this same list, so a difference in the output cannot come from different
    // options.
    juce::StringArray common{"--format", "float", "--block", juce::String (c.blockSize)};
    // Each setting becomes two arguments, --set and ID=VALUE. They are passed as separate list
    // entries, which keeps an ID with a space in it, such as the power switch, in one piece.
    for (const auto& setting : c.settings)
        common.addArray ({"--set", setting});

    const auto linkedFile = root.getChildFile ("linked.wav");
    auto linkedArguments = common;
    linkedArguments.addArray ({input.getFullPathName(), linkedFile.getFullPathName()});
    const auto linkedRun = runTool (NVX30D_LINKED_RENDER_TOOL, linkedArguments, toolTimeoutMs);
    // Stops here when the reference fails, with the tool's own output as the explanation, since
    // there would be nothing to compare with.
    ASSERT_EQ (linkedRun.exitCode, 0) << linkedRun.output;
    const auto linked = readWav (linkedFile).audio;
    ASSERT_EQ (linked.getNumChannels(), c.numChannels);
    ASSERT_EQ (linked.getNumSamples(), numTestSamples);
    // Two silent files would match as well, so the reference has to contain sound. This holds for
    // the case with the power off too.
    ASSERT_GT (linked.getMagnitude (0, numTestSamples), 0.01f);

    struct Format
    {
        const char* name;
        const char* bundle;
    };
    for (const auto& format : {Format{"VST3", NVX30D_VST3_BUNDLE}, Format{"LV2", NVX30D_LV2_BUNDLE}})
    {
        SCOPED_TRACE (format.name);
        // Each format writes to its own file, so a render that produced nothing cannot be mistaken
        // for the one before.
        const auto hostedFile = root.getChildFile (juce::String (format.name) + ".wav");
        juce::StringArray arguments{"--plugin", format.bundle};
        arguments.addArray (common);
        arguments.addArray ({input.getFullPathName(), hostedFile.getFullPathName()});
        const auto run = runTool (NVX30D_HOST_RENDER_TOOL, arguments, toolTimeoutMs);
        ASSERT_EQ (run.exitCode, 0) << run.output;

        const auto hosted = readWav (hostedFile).audio;
        // Sizes are settled before firstDifference, which reads `hosted` at every position of
        // `linked`.
        ASSERT_EQ (hosted.getNumChannels(), c.numChannels);
        ASSERT_EQ (hosted.getNumSamples(), numTestSamples);

        // An LV2 host sends the parameters with the first block, after the plug-in was
        // prepared; the power switch starts where that block says, so even a render with the
        // power off matches from its first sample.
        const auto difference = firstDifference (linked, hosted, 0);
        EXPECT_EQ (difference, -1) << "first differing sample " << difference;
    }
}

INSTANTIATE_TEST_SUITE_P (
    Settings, HostedRender,
    testing::Values (
        Case{"Defaults", 2, 512, {}},
        Case{"EveryParameter",
             2,
             256,
             {"predrive=0.8", "postgain=-3", "mix=80", "drivetype=2", "poweR power=1"}},
        Case{"FastRecoveryHotDriveShortBlocks", 2, 64, {"predrive=1.5", "drivetype=5", "postgain=7.3"}},
        Case{"MonoWithUnevenBlocks", 1, 1000, {"drivetype=4", "mix=35.5"}},
        Case{"PowerOff", 2, 512, {"poweR power=0", "predrive=1.5"}}),
    [] (const testing::TestParamInfo<Case>& testInfo) { return std::string (testInfo.param.name); });

TEST (HostRenderTool, BadArgumentsFailWithOneLineAndNoOutput)
{
    ScopedTestEnvironment environment;
    const auto root = environment.getRoot();
    const auto input = root.getChildFile ("in.wav");
    writeFloatWav (input, makeTestSignal (2), sampleRate);
    const auto output = root.getChildFile ("out.wav");
    const juce::String in = input.getFullPathName(), out = output.getFullPathName();
    const juce::String vst3 = NVX30D_VST3_BUNDLE, lv2 = NVX30D_LV2_BUNDLE;
    // An existing folder with the wrong extension, so that the check of the bundle type is reached
    // and not the one for a missing bundle.
    const auto notABundle = root.getChildFile ("plain.folder");
    notABundle.createDirectory();
    // The right extension but an empty folder, so only the missing manifest can be at fault.
    const auto lv2WithoutManifest = root.getChildFile ("empty.lv2");
    lv2WithoutManifest.createDirectory();

    // The message is a part of the expected output and not the whole line, so the wording around
    // it may change.
    struct BadCase
    {
        juce::StringArray arguments;
        const char* message;
    };
    // Each case has one thing wrong and is otherwise complete, so its message can be traced to
    // that argument. Unknown parameters are tried with both formats.
    const BadCase cases[] = {
        {{in, out}, "--plugin BUNDLE is required"},
        {{"--plugin", root.getChildFile ("missing.vst3").getFullPathName(), in, out}, "no such bundle"},
        {{"--plugin", notABundle.getFullPathName(), in, out}, "not a .vst3 or .lv2 bundle"},
        {{"--plugin", lv2WithoutManifest.getFullPathName(), in, out}, "no manifest.ttl"},
        {{"--plugin", vst3, "--set", "loudness=3", in, out}, "unknown parameter 'loudness'"},
        {{"--plugin", lv2, "--set", "loudness=3", in, out}, "unknown parameter 'loudness'"},
        {{"--plugin", vst3, "--set", "predrive=2.5", in, out}, "outside 0.01 to 2"},
        {{"--plugin", lv2, "--set", "postgain=-30", in, out}, "outside -24 to 24"},
        {{"--plugin", lv2, "--set", "mix=lots", in, out}, "not a number"},
        {{"--plugin", vst3, "--set", "mix", in, out}, "--set expects KEY=VALUE"},
        {{"--plugin", vst3, "--set", "poweR power=maybe", in, out}, "not on, off, 1 or 0"},
        {{"--plugin", vst3, root.getChildFile ("missing.wav").getFullPathName(), out}, "no such file"},
        {{"--plugin", vst3, "--block", "0", in, out}, "--block expects"},
        {{"--plugin", vst3, in, root.getChildFile ("no/such/folder/out.wav").getFullPathName()},
         "folder does not exist"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        const auto run = runTool (NVX30D_HOST_RENDER_TOOL, c.arguments, toolTimeoutMs);
        // An exact 1 tells an orderly refusal from a crash or a timeout with some other code.
        EXPECT_EQ (run.exitCode, 1);
        EXPECT_TRUE (run.output.contains (c.message)) << run.output;
        // The processor's own clean-up lines on the error stream are not the tool's message.
        juce::StringArray lines;
        lines.addLines (run.output.trim());
        // Counts the lines other than the clean-up ones; an empty output gives zero and fails as
        // surely as two messages do.
        int numMessageLines = 0;
        for (const auto& line : lines)
            numMessageLines += line.startsWith ("Deleted file: ") ? 0 : 1;
        EXPECT_EQ (numMessageLines, 1) << run.output;
        // The output path is shared by nearly all cases, so a file left by one would also fail
        // those after it.
        EXPECT_FALSE (output.exists());
        // The pattern matches hidden names that start with a dot and end in .partial, so an
        // unfinished output counts as left behind as well.
        EXPECT_EQ (root.getNumberOfChildFiles (juce::File::findFiles, ".*.partial"), 0);
    }
}

#endif
