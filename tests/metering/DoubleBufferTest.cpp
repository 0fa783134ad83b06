/*
 * Checks a ring that stores its samples twice in a row, so that a window of up to one half length
 * can be read with a single copy. The tests push ramps of known values and then compare either the
 * whole storage or the window that ends at the write pointer. Fixed cases cover wrapping,
 * over-long, empty and negative pushes; a random run compares the ring with a simple history after
 * each push.
 */
#include "metering/DoubleBuffer.h"

#include <gtest/gtest.h>

#include <deque>
#include <numeric>
#include <random>
#include <vector>

namespace
{
std::vector<float> contents (const DoubleBuffer& ring)
{
    std::vector<float> all (static_cast<size_t> (2 * ring.getHalfLength()));
    ring.copyOut (0, 2 * ring.getHalfLength(), all.data());
    return all;
}

// The n samples that end at the write pointer, read with the single copy the doubled storage allows.
std::vector<float> windowEndingAtWritePointer (const DoubleBuffer& ring, int n)
{
    const int halfLength = ring.getHalfLength();
    // The remainder of a negative number is negative in C++, hence the second step. With a half
    // length of 4, the pointer at 1 and n = 4: -3 % 4 is -3, plus 4 gives a start of 1. For n up
    // to the half length, start + n stays inside the doubled storage.
    const int start = ((ring.getWritePointer() - n) % halfLength + halfLength) % halfLength;
    std::vector<float> window (static_cast<size_t> (n));
    ring.copyOut (start, n, window.data());
    return window;
}

std::vector<float> ramp (int n, float first)
{
    std::vector<float> values (static_cast<size_t> (n));
    std::iota (values.begin(), values.end(), first);
    return values;
}
} // namespace

TEST (DoubleBufferTest, APushAcrossTheEndOfTheHalfSplitsIntoBothCopies)
{
    DoubleBuffer ring (8);
    // Values from 100 up keep the older samples apart from the 1 to 5 pushed over them.
    const auto lead = ramp (6, 100.0f);
    ring.push (lead.data(), 6);
    ASSERT_EQ (ring.getWritePointer(), 6);

    const std::vector<float> abcde{1.0f, 2.0f, 3.0f, 4.0f, 5.0f};
    ring.push (abcde.data(), 5);

    // a, b at 6, 7 and 14, 15; c, d, e at 0, 1, 2 and 8, 9, 10.
    const std::vector<float> expected{3, 4, 5, 103, 104, 105, 1, 2, 3, 4, 5, 103, 104, 105, 1, 2};
    EXPECT_EQ (contents (ring), expected);
    EXPECT_EQ (ring.getWritePointer(), 3);
}

TEST (DoubleBufferTest, WindowEndingAtTheWritePointerHoldsTheLatestSamplesInOrder)
{
    DoubleBuffer ring (4);
    const auto samples = ramp (9, 1.0f);
    for (int offset = 0; offset < 9; offset += 3)
        ring.push (samples.data() + offset, 3);

    // The pointer stands at 9 % 4 = 1, so the window covers positions 1 to 4 and takes its last
    // sample, 9, from the second copy.
    EXPECT_EQ (windowEndingAtWritePointer (ring, 4), (std::vector<float>{6, 7, 8, 9}));
}

TEST (DoubleBufferTest, PushLongerThanTheHalfKeepsItsLastSamples)
{
    DoubleBuffer ring (4);
    const auto first = ramp (1, 1.0f);
    // Moves the pointer off zero, so the long push does not start at the beginning of the half.
    ring.push (first.data(), 1);

    const auto longBlock = ramp (11, 10.0f);
    ring.push (longBlock.data(), 11);

    EXPECT_EQ (windowEndingAtWritePointer (ring, 4), (std::vector<float>{17, 18, 19, 20}));
}

TEST (DoubleBufferTest, ResetZerosEverythingAndEmptyPushesChangeNothing)
{
    DoubleBuffer ring (5);
    const auto samples = ramp (7, 1.0f);
    ring.push (samples.data(), 7);

    const auto before = contents (ring);
    ring.push (samples.data(), 0);
    ring.push (samples.data(), -3);
    EXPECT_EQ (contents (ring), before);
    // 7 samples in a half of 5 leave the pointer at 7 % 5 = 2, and the empty and negative pushes
    // must not move it.
    EXPECT_EQ (ring.getWritePointer(), 2);

    ring.reset();
    EXPECT_EQ (contents (ring), std::vector<float> (10, 0.0f));
    EXPECT_EQ (ring.getWritePointer(), 0);
}

// Random push lengths, including empty and over-long ones, checked against a plain history
// of the last L samples: both copies always agree and every window up to L reads in order.
TEST (DoubleBufferTest, MatchesAHistoryOfTheLastSamplesForRandomPushes)
{
    constexpr int halfLength = 7;
    DoubleBuffer ring (halfLength);
    // Starts as zeros, so windows that reach back before the first push expect the zeros of a new
    // ring.
    std::deque<float> history (halfLength, 0.0f);

    std::mt19937 random (20261220);
    // Lengths run from 0 to 11, so some pushes are empty and some exceed the half length of 7.
    std::uniform_int_distribution<int> lengths (0, halfLength + 4);
    float next = 1.0f;
    long totalSamples = 0;

    for (int pushIndex = 0; pushIndex < 500; ++pushIndex)
    {
        const int n = lengths (random);
        const auto block = ramp (n, next);
        next += static_cast<float> (n);
        totalSamples += n;
        // When n is 0 the vector is empty and data() may be null, so push has to accept that
        // together with a zero length.
        ring.push (block.data(), n);

        for (float sample : block)
        {
            history.push_back (sample);
            history.pop_front();
        }

        SCOPED_TRACE (testing::Message() << "push " << pushIndex << " of " << n << " samples");
        const auto all = contents (ring);
        ASSERT_TRUE (std::equal (all.begin(), all.begin() + halfLength, all.begin() + halfLength));
        // The pointer advances by the full pushed length even when only the last 7 samples are
        // kept.
        ASSERT_EQ (ring.getWritePointer(), totalSamples % halfLength);

        for (int windowLength = 1; windowLength <= halfLength; ++windowLength)
            ASSERT_EQ (windowEndingAtWritePointer (ring, windowLength),
                       std::vector<float> (history.end() - windowLength, history.end()));
    }
}
