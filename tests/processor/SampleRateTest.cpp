#include "processor/ParameterIds.h"
#include "processor/PluginProcessor.h"
#include "ProcessorTestSupport.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace processortest;

namespace
{
constexpr double trainingRate = 48000.0;

struct Rate
{
    double hz;
    bool isResampled; // below the models' rate the model stage runs resampled, with latency
};

const Rate supportedRates[] = {{22050.0, true},  {32000.0, true},   {44100.0, true},  {88200.0, false},
                               {96000.0, false}, {176400.0, false}, {192000.0, false}};

/** Quiet, loud and quiet again: a 1 kHz tone 20 dB up for 0.3 s between two quiet stretches. */
struct Burst
{
    static constexpr double quietSeconds = 0.6;
    static constexpr double loudSeconds = 0.3;
    static constexpr double tailSeconds = 1.0;

    static juce::AudioBuffer<float> make (double sampleRate)
    {
        const int total = static_cast<int> ((quietSeconds + loudSeconds + tailSeconds) * sampleRate);
        auto audio = sine (1, total, 1000.0, sampleRate, 0.07f);
        const int from = static_cast<int> (quietSeconds * sampleRate);
        audio.applyGain (from, static_cast<int> (loudSeconds * sampleRate), 10.0f);
        return audio;
    }
};

/** Gain in dB of output over input, in windows of 5 ms every millisecond. */
std::vector<double> gainTrace (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output,
                               double sampleRate)
{
    const int window = static_cast<int> (0.005 * sampleRate);
    std::vector<double> trace;
    for (int ms = 0;; ++ms)
    {
        const int start = static_cast<int> (ms * 0.001 * sampleRate);
        if (start + window > input.getNumSamples())
            return trace;
        const double in = input.getRMSLevel (0, start, window);
        const double out = output.getRMSLevel (0, start, window);
        trace.push_back (20.0 * std::log10 ((out + 1e-12) / (in + 1e-12)));
    }
}

/** Milliseconds from the deepest reduction after the burst to 63 % of the way back. */
double recoveryMs (const std::vector<double>& trace)
{
    const int end = static_cast<int> (1000 * (Burst::quietSeconds + Burst::loudSeconds));
    int deepest = end - 20;
    for (int ms = end - 20; ms < end + 100; ++ms)
        if (trace[static_cast<size_t> (ms)] < trace[static_cast<size_t> (deepest)])
            deepest = ms;
    const double settled = trace[trace.size() - 10];
    const double target =
        trace[static_cast<size_t> (deepest)] + 0.63 * (settled - trace[static_cast<size_t> (deepest)]);
    for (auto ms = static_cast<size_t> (deepest); ms < trace.size(); ++ms)
        if (trace[ms] >= target)
            return static_cast<double> (ms) - deepest;
    return 0.0;
}

struct SampleRateTest : testing::Test
{
    ScopedTestEnvironment environment;

    /** The shipped FAST model driven hard, rendered in blocks of 64 at sampleRate. */
    juce::AudioBuffer<float> renderFast (const juce::AudioBuffer<float>& input, double sampleRate,
                                         int& latency)
    {
        VerizidedAudioProcessor processor;
        setParameter (processor, ids::drivetype, 5.0f);
        setParameter (processor, ids::predrive, 2.0f);
        prepare (processor, sampleRate, 64, 1);
        latency = processor.getLatencySamples();

        // Rendered as long again as the latency, and aligned with the input, as hosts do.
        juce::AudioBuffer<float> padded (1, input.getNumSamples() + latency);
        padded.clear();
        padded.copyFrom (0, 0, input, 0, 0, input.getNumSamples());
        const auto rendered = render (processor, padded, 64);
        juce::AudioBuffer<float> aligned (1, input.getNumSamples());
        aligned.copyFrom (0, 0, rendered, 0, latency, input.getNumSamples());
        return aligned;
    }
};

// The models recover, attack and compress as they do at 48 kHz, at every rate.
TEST_F (SampleRateTest, ModelsKeepTheirTimingAndLevelsAtEveryRate)
{
    int latency = 0;
    const auto reference =
        gainTrace (Burst::make (trainingRate), renderFast (Burst::make (trainingRate), trainingRate, latency),
                   trainingRate);
    EXPECT_EQ (latency, 0);
    const double referenceRecovery = recoveryMs (reference);
    ASSERT_GT (referenceRecovery, 50.0);

    for (const auto& rate : supportedRates)
    {
        SCOPED_TRACE (rate.hz);
        const auto input = Burst::make (rate.hz);
        const auto trace = gainTrace (input, renderFast (input, rate.hz, latency), rate.hz);
        EXPECT_EQ (latency > 0, rate.isResampled);
        EXPECT_NEAR (recoveryMs (trace), referenceRecovery, 0.05 * referenceRecovery);

        // From the attack through the burst to the recovered quiet tone, the gain stays within
        // half a decibel of 48 kHz (the first 3 ms of each change are the windows' own).
        double largest = 0.0;
        const int onset = static_cast<int> (1000 * Burst::quietSeconds);
        for (int ms = onset + 3; ms < static_cast<int> (trace.size()); ++ms)
            largest = std::max (
                largest, std::abs (trace[static_cast<size_t> (ms)] - reference[static_cast<size_t> (ms)]));
        EXPECT_LT (largest, 0.5);
    }
}

// Far outside the usual rates the output stays finite and of the input's order.
TEST_F (SampleRateTest, ExtremeRatesGiveSaneOutput)
{
    for (const double hz : {8000.0, 384000.0})
    {
        SCOPED_TRACE (hz);
        int latency = 0;
        const auto output = renderFast (Burst::make (hz), hz, latency);
        EXPECT_EQ (latency > 0, hz < trainingRate);
        float peak = 0.0f;
        for (int i = 0; i < output.getNumSamples(); ++i)
        {
            ASSERT_TRUE (std::isfinite (output.getSample (0, i)));
            peak = std::max (peak, std::abs (output.getSample (0, i)));
        }
        EXPECT_GT (peak, 0.05f);
        EXPECT_LT (peak, 4.0f);
    }
}

// The dry path and the bypass are delayed by exactly the latency the host is told, so the mix
// and the power switch stay aligned with the model stage.
TEST_F (SampleRateTest, DryPathAndBypassAreDelayedByTheReportedLatency)
{
    for (const auto& rate : supportedRates)
        for (const bool isPowerOn : {true, false})
        {
            SCOPED_TRACE (testing::Message() << rate.hz << (isPowerOn ? " dry" : " bypassed"));
            VerizidedAudioProcessor processor;
            setParameter (processor, ids::mix, 0.0f);
            setParameter (processor, ids::power, isPowerOn ? 1.0f : 0.0f);
            prepare (processor, rate.hz, 300);
            const int latency = processor.getLatencySamples();

            const auto input = sine (2, static_cast<int> (0.2 * rate.hz), 997.0, rate.hz, 0.5f);
            const auto output = render (processor, input, 300);
            float largest = 0.0f;
            for (int channel = 0; channel < 2; ++channel)
                for (int i = static_cast<int> (0.06 * rate.hz); i < input.getNumSamples(); ++i)
                    largest = std::max (largest, std::abs (output.getSample (channel, i) -
                                                           input.getSample (channel, i - latency)));
            EXPECT_EQ (largest, 0.0f);
        }
}
} // namespace
