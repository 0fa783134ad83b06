/*
 * Checks the LSTM engine against a scalar reference, and checks block splitting, in-place buffers,
 * reset, conditioning ramps, NaN input and freedom from allocations and locks on each path the
 * machine supports. The fixture loads engines with random weights from a seed, so two engines made
 * from one size and seed can be compared exactly. The reference takes its weights from a loaded
 * engine, so loading comes first. Both carry state from sample to sample, so a test has to feed
 * them the same samples in the same order.
 */
#include "EveryLstmPath.h"
#include "ModelDocument.h"

#include "model/LstmPaths.h"
#include "model/ReferenceLstm.h"
#include "model/RT_LSTM.h"
#include "processor/LockCounter.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace
{
using nvx30d::model::LstmPath;
using nvx30d::model::ReferenceLstm;
using nvx30d::model::test::loadDocument;
using nvx30d::model::test::makeRandomModelDocument;

// The vector engine computes the gate sums in the reference's order; only the dense sum is
// added in another order (and the wide paths fuse multiply-adds), so per-sample outputs agree
// to a few float roundings.
constexpr float referenceTolerance = 2e-6f;

// The generator starts from the seed on each call, so equal arguments give equal signals within
// one build. The distribution's algorithm is left to the standard library, so the tests compare
// engines with each other or with the reference and not with stored numbers.
std::vector<float> makeSignal (int numSamples, std::uint32_t seed, float amplitude = 1.0f)
{
    std::mt19937 generator (seed);
    std::uniform_real_distribution<float> uniform (-amplitude, amplitude);
    std::vector<float> signal (static_cast<size_t> (numSamples));
    for (float& sample : signal)
        sample = uniform (generator);
    return signal;
}

// Every test of the engine's behaviour runs once per path this machine supports.
class RT_LSTMOnEveryPath : public testing::TestWithParam<LstmPath>
{
protected:
    std::unique_ptr<RT_LSTM> makeLoadedEngine (int numInputs, std::uint32_t seed) const
    {
        auto engine = std::make_unique<RT_LSTM> (GetParam());
        loadDocument (*engine, makeRandomModelDocument (numInputs, seed));
        return engine;
    }
};

NVX30D_INSTANTIATE_ON_EVERY_LSTM_PATH (RT_LSTMOnEveryPath);

TEST_P (RT_LSTMOnEveryPath, UnloadedEnginePassesInputThrough)
{
    RT_LSTM engine (GetParam());
    ASSERT_EQ (engine.getPath(), GetParam());
    const std::vector<float> input = makeSignal (64, 1, 10.0f);
    std::vector<float> output (input.size());

    engine.process (input.data(), output.data(), static_cast<int> (input.size()));
    EXPECT_EQ (output, input);

    // The conditioned form passes the input through as well: 0.7 leaves no trace in the output,
    // and the input size still reads 1 afterwards.
    engine.process (input.data(), 0.7f, output.data(), static_cast<int> (input.size()));
    EXPECT_EQ (output, input);
    EXPECT_EQ (engine.getInputSize(), 1);
}

TEST_P (RT_LSTMOnEveryPath, MatchesTheScalarReference)
{
    constexpr int numSamples = 4096;
    const std::vector<float> input = makeSignal (numSamples, 2, 2.0f);

    for (const int numInputs : {1, 2})
    {
        SCOPED_TRACE (numInputs);
        const auto engine = makeLoadedEngine (numInputs, 10u + static_cast<unsigned> (numInputs));
        ReferenceLstm reference (engine->getSlotWeights (numInputs));

        // A constant conditioning value: the first call ramps from 0, so the block is one sample.
        constexpr float conditioning = 0.35f;
        std::vector<float> output (input.size());
        if (numInputs == 1)
            engine->process (input.data(), output.data(), numSamples);
        else
        {
            // In one block of 4096 the first sample would see 0.35 / 4096 and the rest a slow
            // ramp. A block of one ends its ramp on 0.35 at once, so the reference can be given
            // 0.35 for each sample.
            engine->process (input.data(), conditioning, output.data(), 1);
            engine->process (input.data() + 1, conditioning, output.data() + 1, numSamples - 1);
        }

        float worst = 0.0f;
        for (size_t k = 0; k < input.size(); ++k)
        {
            const float inputs[] = {input[k], conditioning};
            // The engine adds the dry sample to the network's output, while the reference returns
            // the network's output alone, so the dry sample is added before comparing.
            const float expected = reference.step (inputs) + input[k];
            worst = std::max (worst, std::fabs (output[k] - expected));
        }
        EXPECT_LE (worst, referenceTolerance);
    }
}

TEST_P (RT_LSTMOnEveryPath, InPlaceEqualsSeparateBuffersAndBlocksJoinSeamlessly)
{
    constexpr int numSamples = 512;
    const std::vector<float> input = makeSignal (numSamples, 3);

    const auto whole = makeLoadedEngine (1, 20);
    std::vector<float> expected (input.size());
    whole->process (input.data(), expected.data(), numSamples);

    const auto inPlace = makeLoadedEngine (1, 20);
    std::vector<float> buffer = input;
    // Source and destination are the same memory, so the engine has to read each input sample
    // before it writes over it.
    inPlace->process (buffer.data(), buffer.data(), numSamples);
    EXPECT_EQ (buffer, expected);

    const auto halves = makeLoadedEngine (1, 20);
    std::vector<float> joined (input.size());
    halves->process (input.data(), joined.data(), numSamples / 2);
    halves->process (input.data() + numSamples / 2, joined.data() + numSamples / 2, numSamples / 2);
    EXPECT_EQ (joined, expected);

    // Uneven blocks, including empty ones, of the conditioned form with a constant value.
    const auto conditionedWhole = makeLoadedEngine (2, 21);
    const auto conditionedParts = makeLoadedEngine (2, 21);
    // The empty calls set 0.5 as the start of the next ramp. Without them the whole run would ramp
    // over 512 samples and the split one within its first block of 1, and the outputs would differ
    // for a reason other than the split.
    conditionedWhole->process (input.data(), 0.5f, expected.data(), 0);
    conditionedParts->process (input.data(), 0.5f, joined.data(), 0);
    conditionedWhole->process (input.data(), 0.5f, expected.data(), numSamples);
    int done = 0;
    for (const int blockSize : {1, 0, 100, 7, 0, 404})
    {
        conditionedParts->process (input.data() + done, 0.5f, joined.data() + done, blockSize);
        done += blockSize;
    }
    ASSERT_EQ (done, numSamples);
    EXPECT_EQ (joined, expected);
}

TEST_P (RT_LSTMOnEveryPath, ResetClearsTheActiveSlotOnly)
{
    const std::vector<float> input = makeSignal (256, 4);
    std::vector<float> first (input.size());
    std::vector<float> second (input.size());
    std::vector<float> other (input.size());

    const auto engine = makeLoadedEngine (1, 30);
    const auto twin = makeLoadedEngine (1, 30);
    engine->process (input.data(), first.data(), 256);
    twin->process (input.data(), other.data(), 256);
    EXPECT_EQ (first, other);

    // Starting again from cleared state has to repeat the first run exactly. The twin is not reset
    // anywhere in this test and shows what a state that runs on produces.
    engine->reset();
    engine->process (input.data(), second.data(), 256);
    EXPECT_EQ (second, first);

    // A 2-input model loaded into the same engine makes the 2-input slot active: its reset
    // leaves the state of the 1-input slot running on.
    loadDocument (*engine, makeRandomModelDocument (2, 31));
    // The form without conditioning runs the 1-input slot even though the 2-input one is active.
    // That slot has seen 256 samples since its reset, as many as the twin, so the two go on in
    // step.
    engine->process (input.data(), first.data(), 256);
    engine->reset();
    engine->process (input.data(), second.data(), 256);
    twin->process (input.data(), other.data(), 256);
    EXPECT_EQ (first, other);
    twin->process (input.data(), other.data(), 256);
    EXPECT_EQ (second, other);
}

// Sample k of a block of n gets start + (target - start) * (k + 1) / n, so the last sample lands
// on the target. From 0.5 to -0.5 over 2 samples that gives 0 and -0.5; the target is then the
// start of the next block's ramp.
TEST_P (RT_LSTMOnEveryPath, ConditioningRampsAcrossTheBlock)
{
    struct Block
    {
        float conditioning;
        int numSamples;
        std::vector<float> expectedConditioning;
    };
    struct Case
    {
        const char* name;
        std::vector<Block> blocks;
    };
    const Case cases[] = {
        {"ramp from 0 to 1, then constant",
         {{1.0f, 4, {0.25f, 0.5f, 0.75f, 1.0f}}, {1.0f, 3, {1.0f, 1.0f, 1.0f}}}},
        {"an empty block only records the value", {{0.8f, 0, {}}, {0.8f, 3, {0.8f, 0.8f, 0.8f}}}},
        {"ramp down from the recorded value",
         {{0.5f, 0, {}}, {-0.5f, 2, {0.0f, -0.5f}}, {-0.5f, 2, {-0.5f, -0.5f}}}},
        {"the same value as the start value never ramps", {{0.0f, 3, {0.0f, 0.0f, 0.0f}}}},
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto engine = makeLoadedEngine (2, 40);
        ReferenceLstm reference (engine->getSlotWeights (2));
        std::mt19937 generator (41);
        std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);

        for (const Block& block : c.blocks)
        {
            std::vector<float> input (static_cast<size_t> (block.numSamples));
            for (float& sample : input)
                sample = uniform (generator);
            std::vector<float> output (input.size());
            engine->process (input.data(), block.conditioning, output.data(), block.numSamples);

            ASSERT_EQ (block.expectedConditioning.size(), input.size());
            for (size_t k = 0; k < input.size(); ++k)
            {
                const float inputs[] = {input[k], block.expectedConditioning[k]};
                EXPECT_NEAR (output[k], reference.step (inputs) + input[k], referenceTolerance)
                    << "sample " << k;
            }
        }
    }
}

TEST_P (RT_LSTMOnEveryPath, NaNInputStaysUntilReset)
{
    const auto engine = makeLoadedEngine (1, 50);
    // The NaN at index 1 enters the recurrent state, so the outputs at 2 and 3 are NaN although
    // their inputs are finite. Index 0 is computed before it arrives and stays finite.
    float samples[] = {0.1f, std::nanf (""), 0.2f, 0.3f};
    engine->process (samples, samples, 4);
    EXPECT_FALSE (std::isnan (samples[0]));
    EXPECT_TRUE (std::isnan (samples[2]) && std::isnan (samples[3]));

    engine->reset();
    float after[] = {0.2f};
    engine->process (after, after, 1);
    EXPECT_FALSE (std::isnan (after[0]));
}

TEST_P (RT_LSTMOnEveryPath, ProcessingAllocatesAndLocksNothing)
{
    const auto engine = makeLoadedEngine (1, 60);
    const auto conditioned = makeLoadedEngine (2, 61);
    std::vector<float> buffer = makeSignal (4096, 5);

    // The guards start after the engines and the buffer exist, since building those allocates. The
    // first conditioned call ramps from 0 to 0.3 and the second holds 0.3, so both ways of
    // conditioning are counted.
    AllocationCounter::Guard guard;
    LockCounter::Guard lockGuard;
    engine->process (buffer.data(), buffer.data(), 4096);
    engine->reset();
    conditioned->process (buffer.data(), 0.3f, buffer.data(), 4096);
    conditioned->process (buffer.data(), 0.3f, buffer.data(), 512);
    conditioned->reset();
    EXPECT_EQ (guard.count(), 0u);
    EXPECT_EQ (lockGuard.count(), 0u);
}
// Needs two paths at once, so it stands outside the parameterised fixture. The skip returns from
// the test before an engine is built for instructions the CPU lacks.
TEST (RT_LSTM, SixteenLaneGateSumsGiveTheEightLaneOutputBitForBit)
{
    // The default path may be either of the two, chosen by timing, so they must not differ.
    if (!nvx30d::model::isLstmPathSupported (LstmPath::avx512))
        GTEST_SKIP() << "this CPU has no AVX-512";

    const std::vector<float> input = makeSignal (2048, 6, 2.0f);
    std::vector<float> outputs[2];
    const LstmPath paths[] = {LstmPath::avx2, LstmPath::avx512};
    for (int p = 0; p < 2; ++p)
    {
        RT_LSTM engine (paths[p]);
        loadDocument (engine, makeRandomModelDocument (1, 70));
        outputs[p].resize (input.size());
        engine.process (input.data(), outputs[p].data(), static_cast<int> (input.size()));
    }
    EXPECT_EQ (outputs[0], outputs[1]);
}
} // namespace
