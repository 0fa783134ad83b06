#include "EveryLstmPath.h"
#include "ModelDocument.h"

#include "model/RT_LSTM.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace
{
using nvx30d::model::test::loadDocument;
using nvx30d::model::test::makeRandomModelDocument;

std::vector<float> makeSignal (int numSamples, std::uint32_t seed)
{
    std::mt19937 generator (seed);
    std::uniform_real_distribution<float> uniform (-0.8f, 0.8f);
    std::vector<float> signal (static_cast<size_t> (numSamples));
    for (float& sample : signal)
        sample = uniform (generator);
    return signal;
}

std::unique_ptr<RT_LSTM> makeEngine (nvx30d::model::LstmPath path, int numInputs, double sampleRate)
{
    auto engine = std::make_unique<RT_LSTM> (path);
    loadDocument (*engine, makeRandomModelDocument (numInputs, 70 + static_cast<std::uint32_t> (numInputs)));
    engine->setSampleRate (sampleRate);
    engine->reset();
    return engine;
}

/** Runs the engine's plain form, or the conditioned form with a constant value. */
std::vector<float> run (RT_LSTM& engine, const std::vector<float>& input)
{
    std::vector<float> output (input.size());
    const int numSamples = static_cast<int> (input.size());
    if (engine.getInputSize() == 1)
        engine.process (input.data(), output.data(), numSamples);
    else
    {
        engine.process (input.data(), 0.4f, output.data(), 0); // no ramp from here on
        engine.process (input.data(), 0.4f, output.data(), numSamples);
    }
    return output;
}

class RT_LSTMSampleRate : public testing::TestWithParam<nvx30d::model::LstmPath>
{
};

NVX30D_INSTANTIATE_ON_EVERY_LSTM_PATH (RT_LSTMSampleRate);

// At R times the training rate, audio that holds every sample for R samples must give, at each
// of them, exactly the training-rate output: each step then starts from the state of the
// previous training-rate sample.
TEST_P (RT_LSTMSampleRate, WholeMultiplesOfTheTrainingRateKeepItsTiming)
{
    const std::vector<float> input = makeSignal (300, 1);
    for (const int numInputs : {1, 2})
        for (const int ratio : {2, 3, 4, 8})
        {
            SCOPED_TRACE (testing::Message() << numInputs << " inputs, ratio " << ratio);
            const auto trained = makeEngine (GetParam(), numInputs, RT_LSTM::trainingSampleRate);
            const auto fast = makeEngine (GetParam(), numInputs, ratio * RT_LSTM::trainingSampleRate);

            std::vector<float> held;
            for (const float sample : input)
                held.insert (held.end(), static_cast<size_t> (ratio), sample);

            const auto expected = run (*trained, input);
            const auto output = run (*fast, held);
            int mismatches = 0;
            for (size_t k = 0; k < held.size(); ++k)
                mismatches += output[k] != expected[k / static_cast<size_t> (ratio)];
            EXPECT_EQ (mismatches, 0);
        }
}

// At the training rate and below (where the caller resamples) the engine steps as it always
// has, bit for bit, also after it has run at a higher rate.
TEST_P (RT_LSTMSampleRate, AtAndBelowTheTrainingRateNothingChanges)
{
    const std::vector<float> input = makeSignal (1000, 2);
    auto untouched = std::make_unique<RT_LSTM> (GetParam());
    loadDocument (*untouched, makeRandomModelDocument (1, 71));
    const auto expected = run (*untouched, input);

    for (const double rate : {48000.0, 44100.0, 8000.0, 0.0, -1.0, std::numeric_limits<double>::quiet_NaN()})
    {
        SCOPED_TRACE (rate);
        const auto engine = makeEngine (GetParam(), 1, 96000.0);
        run (*engine, input);
        engine->setSampleRate (rate);
        engine->reset();
        EXPECT_EQ (run (*engine, input), expected);
    }
}

// Above the training rate the state of past steps carries across blocks and reset clears it, at
// fractional ratios (the interpolated history) and at whole ones (the interleaved chains, split
// by blocks of odd sizes); processing allocates nothing.
TEST_P (RT_LSTMSampleRate, HigherRatesJoinBlocksAndReset)
{
    const std::vector<float> input = makeSignal (2000, 3);
    for (const double rate : {88200.0, 96000.0, 144000.0, 176400.0, 384000.0, 1.0e7})
    {
        SCOPED_TRACE (rate);
        const auto whole = makeEngine (GetParam(), 1, rate);
        const auto expected = run (*whole, input);
        for (const float sample : expected)
            ASSERT_TRUE (std::isfinite (sample));

        const auto parts = makeEngine (GetParam(), 1, rate);
        std::vector<float> joined (input.size());
        int done = 0;
        AllocationCounter::Guard guard;
        for (const int blockSize : {1, 0, 333, 7, 1659})
        {
            parts->process (input.data() + done, joined.data() + done, blockSize);
            done += blockSize;
        }
        EXPECT_EQ (guard.count(), 0u);
        ASSERT_EQ (done, static_cast<int> (input.size()));
        EXPECT_EQ (joined, expected);

        parts->reset();
        EXPECT_EQ (run (*parts, input), expected);
    }
}

// A model starts from a copied state, or from one set with setState, however far back the steps
// read: at twice the training rate, held audio afterwards gives the training-rate output from
// that state. Both slots that process: the state taken and set is the active slot's.
TEST_P (RT_LSTMSampleRate, CopiedOrSetStateIsWhereTheHistoryStarts)
{
    const std::vector<float> warmUp = makeSignal (200, 4);
    const std::vector<float> input = makeSignal (100, 5);
    std::vector<float> held;
    for (const float sample : input)
        held.insert (held.end(), 2, sample);

    for (const int numInputs : {1, 2})
        for (const bool isStateSet : {false, true})
        {
            SCOPED_TRACE (testing::Message()
                          << numInputs << " inputs, state " << (isStateSet ? "set" : "copied"));
            const auto source = makeEngine (GetParam(), numInputs, RT_LSTM::trainingSampleRate);
            run (*source, warmUp);
            const auto start = [&] (RT_LSTM& engine)
            {
                if (isStateSet)
                {
                    engine.copyModelFrom (*makeEngine (GetParam(), numInputs, RT_LSTM::trainingSampleRate));
                    engine.setState (source->getState());
                }
                else
                    engine.copyModelFrom (*source);
            };

            RT_LSTM trained (GetParam());
            start (trained);
            const auto expected = run (trained, input);

            RT_LSTM fast (GetParam());
            fast.setSampleRate (2.0 * RT_LSTM::trainingSampleRate);
            fast.reset();
            start (fast);
            const auto output = run (fast, held);
            int mismatches = 0;
            for (size_t k = 0; k < held.size(); ++k)
                mismatches += output[k] != expected[k / 2];
            EXPECT_EQ (mismatches, 0);
        }
}
} // namespace
