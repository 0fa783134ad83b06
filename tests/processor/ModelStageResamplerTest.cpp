#include "processor/ModelStageResampler.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
using nvx30d::processor::ModelStageResampler;

constexpr double modelRate = 48000.0;

std::vector<float> tone (int numSamples, double hz, double sampleRate)
{
    std::vector<float> samples (static_cast<size_t> (numSamples));
    for (int i = 0; i < numSamples; ++i)
        samples[static_cast<size_t> (i)] =
            static_cast<float> (0.5 * std::sin (2.0 * M_PI * hz * i / sampleRate));
    return samples;
}

/** Runs samples through the resampler in blocks of the given sizes, cycling through them. The
    model stage adds 0.25 at the model rate and counts the samples it is given. */
void run (ModelStageResampler& resampler, std::vector<float>& samples, const std::vector<int>& blocks,
          long& modelSamples)
{
    modelSamples = 0;
    const auto addQuarter = [&modelSamples] (juce::AudioBuffer<float>& stage)
    {
        auto* block = stage.getWritePointer (0);
        for (int i = 0; i < stage.getNumSamples(); ++i)
            block[i] += 0.25f;
        modelSamples += stage.getNumSamples();
    };
    size_t next = 0;
    for (int done = 0; done < static_cast<int> (samples.size());)
    {
        const int length =
            std::min (blocks[next++ % blocks.size()], static_cast<int> (samples.size()) - done);
        float* channel = samples.data() + done;
        juce::AudioBuffer<float> piece (&channel, 1, length);
        resampler.process (piece, 1, addQuarter);
        done += length;
    }
}

// Below the model rate a round trip gives back the input, delayed by exactly the latency, with
// the model stage run at the model rate; the result does not depend on the block sizes.
TEST (ModelStageResampler, RoundTripIsTheInputDelayedByTheLatency)
{
    // 44056 Hz needs 6000 phases for its exact ratio, and runs at the nearest ratio with fewer.
    for (const double hostRate : {8000.0, 22050.0, 32000.0, 44056.0, 44100.0, 47000.0})
    {
        SCOPED_TRACE (hostRate);
        const int numSamples = static_cast<int> (hostRate / 2);
        const auto input = tone (numSamples, 997.0 * hostRate / 44100.0, hostRate);

        ModelStageResampler resampler;
        resampler.prepare (hostRate, modelRate, 512, 2);
        ASSERT_TRUE (resampler.isActive());
        const int latency = resampler.getLatencySamples();
        EXPECT_GT (latency, 0);
        EXPECT_LT (latency, static_cast<int> (0.04 * hostRate));

        long modelSamples = 0;
        auto output = input;
        run (resampler, output, {512}, modelSamples);
        EXPECT_NEAR (static_cast<double> (modelSamples), numSamples * modelRate / hostRate, 2.0);

        float largest = 0.0f;
        for (int i = 2 * latency; i < numSamples; ++i)
            largest = std::max (largest, std::abs (output[static_cast<size_t> (i)] - 0.25f -
                                                   input[static_cast<size_t> (i - latency)]));
        EXPECT_LT (largest, 2e-3f);

        // Uneven blocks, including empty ones and single samples, after a reset.
        resampler.reset();
        auto uneven = input;
        const std::vector<int> unevenBlocks{1, 0, 511, 37, 512, 3};
        AllocationCounter::Guard guard;
        run (resampler, uneven, unevenBlocks, modelSamples);
        EXPECT_EQ (guard.count(), 0u);
        EXPECT_EQ (uneven, output);
    }
}

// At and above the model rate, and at rates no host uses, the samples go straight to the model stage.
TEST (ModelStageResampler, InactiveAtAndAboveTheModelRate)
{
    for (const double hostRate : {48000.0, 96000.0, 10.0, 0.0, std::numeric_limits<double>::quiet_NaN()})
    {
        ModelStageResampler resampler;
        resampler.prepare (hostRate, modelRate, 64, 2);
        EXPECT_FALSE (resampler.isActive());
        EXPECT_EQ (resampler.getLatencySamples(), 0);

        long modelSamples = 0;
        const auto input = tone (100, 1000.0, modelRate);
        auto output = input;
        run (resampler, output, {64}, modelSamples);
        EXPECT_EQ (modelSamples, 100);
        for (size_t i = 0; i < input.size(); ++i)
            ASSERT_EQ (output[i], input[i] + 0.25f);
    }
}
} // namespace
