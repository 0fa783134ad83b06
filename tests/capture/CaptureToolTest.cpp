/*
 * Runs the capture tool and the recording fixture as separate processes and judges them by exit
 * code, printed text and the files they leave. The path is a signal file, then a simulated
 * recording of it, then train, which either writes a capture document or refuses the recording.
 * The programs are named by two macros, and unless both are defined the tests are compiled out.
 * Each test works in a folder from its own ScopedTestEnvironment.
 */
#include "model/CaptureDocument.h"
#include "support/TestEnvironment.h"
#include "support/ToolRun.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#if defined(NVX30D_CAPTURE_TOOL) && defined(NVX30D_CAPTURE_FIXTURE)

namespace
{
constexpr int timeoutMs = 120000;

juce::String path (const juce::File& f)
{
    return f.getFullPathName();
}

void writeSignal (const juce::File& file)
{
    // ASSERT_EQ inside a helper returns only from the helper, so after a failure here the calling
    // test carries on with whatever file there is.
    const auto run = runTool (NVX30D_CAPTURE_TOOL, {"signal", path (file)}, timeoutMs);
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("signal version 1")) << run.output;
}

void recordThroughDevice (const juce::File& signal, const juce::File& recording,
                          const juce::StringArray& options)
{
    juce::StringArray record{"record",         "--device",  "3",  "--in",       path (signal), "--out",
                             path (recording), "--gain-db", "-6", "--noise-db", "-90"};
    record.addArray (options);
    const auto made = runTool (NVX30D_CAPTURE_FIXTURE, record, timeoutMs);
    ASSERT_EQ (made.exitCode, 0) << made.output;
}
} // namespace

// The whole workflow on a short budget: a capture document the plug-in's reader accepts, the
// latency found, the figures and the plot written.
TEST (CaptureTool, CapturesARecordingIntoADocumentThePluginReads)
{
    ScopedTestEnvironment environment;
    const auto folder = environment.getRoot();
    const auto signal = folder.getChildFile ("signal.wav");
    const auto recording = folder.getChildFile ("recording.wav");
    writeSignal (signal);
    recordThroughDevice (signal, recording, {"--latency", "137"});

    // A quote in the name reaches the trainer's command line through the work folder.
    const auto out = folder.getChildFile ("Bench's.json");
    const auto run =
        runTool (NVX30D_CAPTURE_TOOL,
                 {"train", "--dry", path (signal), "--wet", path (recording), "--out", path (out),
                  "--minutes", "1", "--threads", "2", "--position", "3", "--name", "Bench"},
                 4 * timeoutMs);
    // Everything below needs the finished document, so a failed run ends the test here.
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("latency 137 samples")) << run.output;
    EXPECT_TRUE (run.output.contains ("quality: ")) << run.output;

    const auto capture = nvx30d::model::readCaptureDocument (path (out).toStdString());
    EXPECT_EQ (capture.name, "Bench");
    ASSERT_EQ (capture.models.size(), 1u);
    EXPECT_EQ (capture.models[0].position, 3);
    // The file is parsed a second time as plain JSON to reach the metadata by key, apart from what
    // the reader returns.
    const auto document = nlohmann::json::parse (out.loadFileAsString().toStdString());
    const auto& metadata = document["models"][0]["metadata"];
    EXPECT_EQ (metadata["latency_samples"], 137);
    EXPECT_EQ (metadata["signal"]["version"], 1);
    EXPECT_TRUE (metadata["metrics"].contains ("label"));
    // The plot's name is the document's stem plus -p and the position: Bench's.json at position 3
    // gives Bench's-p3.png.
    EXPECT_TRUE (folder.getChildFile ("Bench's-p3.png").existsAsFile());
}

// The signal is the same file on every run, and a recording that cannot be used is refused in
// one line before anything is written.
TEST (CaptureTool, WritesTheSameSignalAndRefusesBadRecordingsWithoutWriting)
{
    ScopedTestEnvironment environment;
    const auto folder = environment.getRoot();
    const auto signal = folder.getChildFile ("signal.wav");
    const auto again = folder.getChildFile ("again.wav");
    writeSignal (signal);
    writeSignal (again);
    EXPECT_TRUE (signal.hasIdenticalContentTo (again));

    struct Case
    {
        const char* name;
        juce::StringArray recordOptions;
        const char* reason;
    };
    // The -200 dB gain leaves practically only noise at -20 dB, yet the expected reason is noise
    // rather than a missing start sweep, so which check reports first matters here.
    const Case cases[] = {
        {"drift", {"--drift-ppm", "20"}, "clock drift"},
        {"clipping", {"--gain-db", "6", "--clip-db", "0"}, "the return clips"},
        {"shifted", {"--latency", "20000"}, "no start sweep"},
        {"rate", {"--rate", "44100"}, "the recording is at 44100 Hz"},
        {"noise", {"--gain-db", "-200", "--noise-db", "-20"}, "the return is noisy"},
    };
    for (const auto& c : cases)
    {
        const auto recording = folder.getChildFile (juce::String (c.name) + ".wav");
        juce::StringArray record{"record",         "--device",  "3",  "--in",       path (signal), "--out",
                                 path (recording), "--gain-db", "-6", "--noise-db", "-90"};
        // The clipping and noise cases pass --gain-db a second time, after the -6 above; they rely
        // on the later value winning.
        record.addArray (c.recordOptions);
        const auto made = runTool (NVX30D_CAPTURE_FIXTURE, record, timeoutMs);
        ASSERT_EQ (made.exitCode, 0) << made.output;

        const auto out = folder.getChildFile (juce::String (c.name) + "-capture.json");
        const auto run = runTool (NVX30D_CAPTURE_TOOL,
                                  {"train", "--dry", path (signal), "--wet", path (recording), "--out",
                                   path (out), "--minutes", "1", "--threads", "1"},
                                  timeoutMs);
        // Code 3 together with the prefix below marks a refusal; merely exiting with something
        // other than 0 is not enough to pass.
        EXPECT_EQ (run.exitCode, 3) << c.name << ": " << run.output;
        EXPECT_TRUE (run.output.startsWith ("nvx30d-capture: refused: ")) << run.output;
        EXPECT_TRUE (run.output.contains (c.reason)) << c.name << ": " << run.output;
        // trimEnd removes the final newline first, so a newline still found means a second line of
        // output.
        EXPECT_EQ (run.output.trimEnd().indexOfChar ('\n'), -1) << "one line: " << run.output;
        EXPECT_FALSE (out.exists()) << c.name;
        // The work folder takes the document's stem, as in drift-capture.work, and must be absent
        // just like the document.
        EXPECT_FALSE (folder.getChildFile (juce::String (c.name) + "-capture.work").exists()) << c.name;
    }
}

#endif
