/*
 * Checks the two sample guards and the state bound at their edges. One table drives both guards:
 * the same samples go into two buffers, each guard works on its own buffer in place, and the
 * results are compared exactly with the table. The state bound is tested separately on short
 * arrays.
 */
#include "processor/SignalGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <limits>

namespace
{
using namespace nvx30d::processor;

constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();

// The guards differ above the ceiling: 1000.0001f is stored as about 1000.00012, just over 1000,
// so it becomes 0 as input but 1000 as output.
struct Row
{
    float sample;
    float asInput;  // after clearInputBeyondCeiling
    float asOutput; // after clipToOutputCeiling
};

// The edges of both ceilings, both signs, and what is no number at all.
const Row rows[] = {
    {0.5f, 0.5f, 0.5f},
    {-1.0e-40f, -1.0e-40f, -1.0e-40f},
    {1000.0f, 1000.0f, 1000.0f},
    {-1000.0f, -1000.0f, -1000.0f},
    {1000.0001f, 0.0f, 1000.0f},
    {-1.0e10f, 0.0f, -1000.0f},
    {std::numeric_limits<float>::max(), 0.0f, 1000.0f},
    {infinity, 0.0f, 1000.0f},
    {-infinity, 0.0f, -1000.0f},
    {notANumber, 0.0f, 0.0f},
};
} // namespace

TEST (SignalGuard, InputBeyondTheCeilingIsSilenceAndOutputIsClipped)
{
    constexpr int numRows = static_cast<int> (std::size (rows));
    juce::AudioBuffer<float> input (2, numRows + 1);
    input.clear();
    for (int i = 0; i < numRows; ++i)
        for (int channel = 0; channel < 2; ++channel)
            input.setSample (channel, i, rows[i].sample);
    // The sample past numSamples is left alone.
    input.setSample (1, numRows, notANumber);
    // Copied before either guard runs, so clipping sees the raw samples and not ones already
    // cleared.
    auto output = input;

    clearInputBeyondCeiling (input, numRows);
    clipToOutputCeiling (output, numRows);

    for (int i = 0; i < numRows; ++i)
    {
        SCOPED_TRACE (rows[i].sample);
        for (int channel = 0; channel < 2; ++channel)
        {
            EXPECT_EQ (input.getSample (channel, i), rows[i].asInput);
            EXPECT_EQ (output.getSample (channel, i), rows[i].asOutput);
        }
    }
    // NaN never equals itself, so EXPECT_EQ could not check this.
    EXPECT_TRUE (std::isnan (input.getSample (1, numRows)));
    EXPECT_TRUE (std::isnan (output.getSample (1, numRows)));
}

TEST (SignalGuard, StateBoundRefusesRunawayAndNonFiniteValues)
{
    // The bound itself counts as inside, on both signs.
    const float sound[] = {0.0f, -stateBound, stateBound, 1.0e5f};
    EXPECT_TRUE (isWithinStateBound (sound, 4));
    for (const float bad : {notANumber, infinity, -infinity, 2.0f * stateBound})
    {
        SCOPED_TRACE (bad);
        // The bad value sits in the middle, so checking only the first or last sample would miss
        // it.
        const float samples[] = {0.0f, bad, 0.0f};
        EXPECT_FALSE (isWithinStateBound (samples, 3));
    }
}
