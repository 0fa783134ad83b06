/*
 * Checks the test stimuli built by hitOnBed and loudPassage: a quiet bed plus copies of it that
 * carry one loud event each. Seeded noise is passed to both, and the levels, the extent of each
 * event and its peak are then measured on the returned samples at 48 kHz.
 */
#include "EvaluationMaterial.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace
{
// A fixed seed gives the same samples on every run; different seeds keep bed and hits unrelated.
std::vector<float> noise (std::size_t n, unsigned seed)
{
    std::mt19937 random (seed);
    std::normal_distribution<float> gaussian (0.0f, 1.0f);
    std::vector<float> x (n);
    for (auto& v : x)
        v = gaussian (random);
    return x;
}

// Covers begin up to but not including end, which must be larger than begin. A signal with an RMS
// of 1 reads 0 dB.
double rmsDb (const std::vector<float>& x, long begin, long end)
{
    double sum = 0.0;
    for (long i = begin; i < end; ++i)
        sum += double (x[static_cast<std::size_t> (i)]) * x[static_cast<std::size_t> (i)];
    return 10.0 * std::log10 (sum / double (end - begin));
}
} // namespace

TEST (EvaluationMaterial, StimuliDifferFromTheirBedOnlyUpToTheEventsEnd)
{
    const auto bed = noise (30 * 48000, 1);
    // One hit of 500 ms, longer than the 150 ms cut, and one of about 42 ms, shorter than it.
    std::vector<std::vector<float>> hits{noise (24000, 2), noise (2000, 3)};
    for (auto& hit : hits)
        for (std::size_t i = 0; i < hit.size(); ++i)
            hit[i] *= static_cast<float> (std::exp (-double (i) / 2000.0));
    const auto withHits = evaluate::hitOnBed (bed, hits);
    const auto withPassage = evaluate::loudPassage (bed);
    EXPECT_NEAR (rmsDb (withHits.bed, 0, 30 * 48000), -30.0, 0.01);
    EXPECT_NEAR (rmsDb (withPassage.bed, 0, 24 * 48000), -20.0, 0.01);
    ASSERT_EQ (withHits.events.size(), 2u);
    ASSERT_EQ (withPassage.events.size(), 1u);
    EXPECT_NEAR (rmsDb (withPassage.events[0].withEvent, 8 * 48000, 10 * 48000), 0.0, 0.2);

    for (const auto* s : {&withHits, &withPassage})
        for (const auto& e : s->events)
        {
            ASSERT_EQ (e.withEvent.size(), s->bed.size());
            // The end is exclusive: the sample before it still differs, and from it on both
            // signals are identical.
            EXPECT_NE (e.withEvent[static_cast<std::size_t> (e.end) - 1],
                       s->bed[static_cast<std::size_t> (e.end) - 1]);
            EXPECT_TRUE (std::equal (e.withEvent.begin() + e.end, e.withEvent.end(), s->bed.begin() + e.end));
        }
    // hits are cut to 150 ms and peak at +6 dBFS over the bed
    EXPECT_EQ (withHits.events[0].end - 8 * 48000, 7200);
    // Subtracting the bed leaves the hit alone, whose peak should be 1.995.
    float peak = 0.0f;
    for (long i = 8 * 48000; i < withHits.events[0].end; ++i)
        peak = std::max (peak, std::abs (withHits.events[0].withEvent[static_cast<std::size_t> (i)] -
                                         withHits.bed[static_cast<std::size_t> (i)]));
    EXPECT_NEAR (peak, std::pow (10.0f, 6.0f / 20.0f), 1e-4f);
}
