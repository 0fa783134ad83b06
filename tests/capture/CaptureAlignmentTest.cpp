/*
 * Checks that findAlignment recovers a known delay and polarity from a synthetic recording, and
 * that findAlignment and checkRecording refuse unusable ones with a recognisable reason. One
 * capture signal is built on first use and shared; record() sends it through a
 * FeedForwardCompressor and adds the latency, gain, noise and drift a test asks for. Refusals
 * arrive as capture::Refusal exceptions, and the tests match a fragment of their text, so
 * rewording a message can break them.
 */
#include "Alignment.h"
#include "FeedForwardCompressor.h"
#include "RecordingChecks.h"
#include "Refusal.h"
#include "SignalLayout.h"
#include "SignalSynthesis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace
{
const std::vector<float>& testSignal()
{
    static const auto signal = capture::makeCaptureSignalWithoutProgram();
    return signal;
}

// The tests fill this by position, as in record ({250, -0.5}), so reordering the fields would
// change what they mean. Latency is in samples; gain is linear, and a negative one inverts the
// polarity.
struct RecordingSetup
{
    long latency = 0;
    double gain = 0.5;
    double noiseDb = -90.0;
    double driftPpm = 0.0;
};

/** The signal through a compressor of another design, delayed, scaled, with noise and clock drift. */
std::vector<float> record (const RecordingSetup& setup)
{
    const auto& signal = testSignal();
    std::vector<float> y (size_t (setup.latency), 0.0f);
    capture::FeedForwardCompressor device;
    for (float x : signal)
        y.push_back (float (setup.gain) * device.processSample (x));
    // The fixed seed gives the same noise sequence on every call, so results repeat from run to
    // run.
    std::mt19937 random (5);
    // The level becomes a standard deviation: -40 dB gives 10^(-40/20) = 0.01.
    std::normal_distribution<float> noise (0.0f, float (std::pow (10.0, setup.noiseDb / 20.0)));
    for (auto& s : y)
        s += noise (random);
    if (setup.driftPpm == 0.0)
        return y;
    std::vector<float> drifted (y.size());
    const double ratio = 1.0 + setup.driftPpm * 1e-6;
    for (size_t n = 0; n + 1 < drifted.size(); ++n)
    {
        // Linear interpolation between neighbours: at 10 ppm, n = 150000 gives t = 150001.5, the
        // mean of y[150001] and y[150002].
        const double t = double (n) * ratio;
        const auto k = std::min (size_t (t), y.size() - 2);
        drifted[n] = float ((1.0 - (t - double (k))) * y[k] + (t - double (k)) * y[k + 1]);
    }
    return drifted;
}

std::string refusalOf (const std::vector<float>& recording)
{
    try
    {
        (void)capture::findAlignment (testSignal(), recording);
    }
    catch (const capture::Refusal& e)
    {
        return e.what();
    }
    return "";
}
} // namespace

TEST (CaptureAlignment, FindsTheLatencyExactlyOverTheWholeRange)
{
    for (long latency : {0L, 1L, 137L, 4801L, 10000L})
    {
        const auto a = capture::findAlignment (testSignal(), record ({latency}));
        EXPECT_EQ (a.latency, latency);
        EXPECT_EQ (a.endLatency, latency);
        EXPECT_EQ (a.blipLatency, latency);
        EXPECT_FALSE (a.isInverted);
    }
    const auto inverted = capture::findAlignment (testSignal(), record ({250, -0.5}));
    EXPECT_EQ (inverted.latency, 250);
    EXPECT_TRUE (inverted.isInverted);
}

TEST (CaptureAlignment, RefusesDriftAndShiftsBeyondTheSearchRange)
{
    // 10 ppm is about 4.6 ms over the signal: the end sweep lands 220 samples late.
    EXPECT_NE (refusalOf (record ({137, 0.5, -90.0, 10.0})).find ("clock drift"), std::string::npos);
    EXPECT_NE (refusalOf (record ({capture::maxLatencySamples + 3000})).find ("no start sweep"),
               std::string::npos);
    // A gain of zero leaves only noise with a deviation of 0.01, so there is no sweep to find.
    EXPECT_NE (refusalOf (record ({0, 0.0, -40.0})).find ("no start sweep"), std::string::npos);
}

TEST (CaptureChecks, RefuseUnusableRecordingsInOrder)
{
    const capture::Recording signal{testSignal(), 48000.0};
    auto clipped = record ({100, 4.0});
    for (auto& s : clipped)
        s = std::clamp (s, -1.0f, 1.0f);
    auto tooLong = record ({100});
    tooLong.resize (tooLong.size() + 61 * 48000);
    // The level drops by about 34 dB ahead of the compressor, so this case changes how hard the
    // device is driven, not merely the level of its return.
    auto quietSend = signal.samples;
    for (auto& s : quietSend)
        s *= 0.02f;
    capture::FeedForwardCompressor device;
    device.process (quietSend.data(), quietSend.data(), long (quietSend.size()));

    struct Case
    {
        capture::Recording recording;
        int version;
        const char* reason;
    };
    const Case cases[] = {
        {{record ({100}), 44100.0}, 1, "the recording is at 44100 Hz"},
        {{record ({100}), 48000.0}, 0, "carries no capture signal version"},
        {{record ({100}), 48000.0}, 2, "the signal is version 2"},
        {{std::vector<float> (48000 * 60), 48000.0}, 1, "shorter than the signal"},
        {{tooLong, 48000.0}, 1, "longer than the signal"},
        {{clipped, 48000.0}, 1, "the return clips"},
        {{record ({100, 0.0, -30.0}), 48000.0}, 1, "the return is noisy"},
        {{quietSend, 48000.0}, 1, "raise the send level"},
    };
    for (const auto& c : cases)
    {
        try
        {
            (void)capture::checkRecording (signal, c.version, c.recording);
            // ADD_FAILURE records the failure without leaving the loop, so the remaining cases
            // still run.
            ADD_FAILURE() << "accepted; expected " << c.reason;
        }
        catch (const capture::Refusal& e)
        {
            EXPECT_NE (std::string (e.what()).find (c.reason), std::string::npos) << e.what();
        }
    }
}
