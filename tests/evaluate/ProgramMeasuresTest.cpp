/*
 * Checks the evaluate measures on signals and curves whose answers can be worked out by hand.
 * tones builds the audio, which the tests then give known gains or known extra components, and the
 * measured figure in dB is compared with the one calculated. The frame numbers used rest on frames
 * of 10 ms, as 0.6 s must give 60 of them.
 */
#include "ProgramMeasures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;

// Sums sines that start at phase zero, with linear amplitudes. The length is cut to whole samples.
std::vector<float> tones (const std::vector<std::pair<double, double>>& hzAndAmplitude, double seconds = 1.5)
{
    std::vector<float> x (static_cast<std::size_t> (seconds * evaluate::sampleRate));
    for (std::size_t i = 0; i < x.size(); ++i)
    {
        double v = 0.0;
        for (const auto& [hz, amplitude] : hzAndAmplitude)
            v += amplitude * std::sin (2.0 * pi * hz * double (i) / evaluate::sampleRate);
        x[i] = static_cast<float> (v);
    }
    return x;
}
} // namespace

TEST (ProgramMeasures, NonHarmonicEnergyCountsAliasesAboveSixteenKilohertzButNotHarmonics)
{
    struct Case
    {
        const char* name;
        double toneHz;
        std::vector<std::pair<double, double>> components;
        double expectedDb, toleranceDb;
    };
    // Levels are relative to the tone: 0.0005 / 0.5 is -60 dB. With 0.00158 beside it the energies
    // add, 1e-6 + 1e-5 = 1.1e-5, or -49.6 dB. The -130 dB cases accept -160 to -100 dB, while a
    // counted component of 0.05 would read -20 dB.
    const Case cases[] = {
        {"a clean tone", 11000.0, {{11000.0, 0.5}}, -130.0, 30.0},
        {"an alias 60 dB down", 11000.0, {{11000.0, 0.5}, {18500.0, 0.0005}}, -60.0, 0.3},
        {"two aliases, 50 and 60 dB down",
         7000.0,
         {{7000.0, 0.5}, {17300.0, 0.0005}, {22900.0, 0.00158}},
         -49.6,
         0.3},
        {"a harmonic is no alias", 7000.0, {{7000.0, 0.5}, {21000.0, 0.05}}, -130.0, 30.0},
        {"an alias below 16 kHz is not counted", 11000.0, {{11000.0, 0.5}, {15000.0, 0.05}}, -130.0, 30.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_NEAR (evaluate::nonHarmonicEnergyDb (tones (c.components), c.toneHz), c.expectedDb,
                     c.toleranceDb);
    }
}

TEST (ProgramMeasures, GainTrajectoryFollowsTheGainAndHoldsItThroughSilence)
{
    // 0.2 s of tone at gain 0.5, 0.2 s of silence, 0.2 s at gain 0.25
    auto input = tones ({{1000.0, 0.5}}, 0.6);
    std::vector<float> output (input.size());
    for (std::size_t i = 0; i < input.size(); ++i)
    {
        const double t = double (i) / evaluate::sampleRate;
        // Output becomes zero here too, so the ratio of the two says nothing about the gain.
        if (t >= 0.2 && t < 0.4)
            input[i] = 0.0f;
        output[i] = input[i] * (t < 0.4 ? 0.5f : 0.25f);
    }
    const auto gains = evaluate::gainTrajectoryDb (input, output);
    ASSERT_EQ (gains.size(), 60u);
    EXPECT_NEAR (gains[5], -6.02, 0.01);
    EXPECT_NEAR (gains[30], -6.02, 0.01) << "silent frames keep the last gain";
    EXPECT_NEAR (gains[50], -12.04, 0.01);
}

TEST (ProgramMeasures, TrajectoryDifferenceReadsTheLevelErrorOfLoudFramesOnly)
{
    // Output B is output A 3 dB louder over 90 % of the frames, 10 dB louder over the rest;
    // frames of near silence (with any ratio) are left out.
    const auto input = tones ({{440.0, 0.3}}, 2.0);
    std::vector<float> quietInput = input, a (input.size()), b (input.size());
    for (std::size_t i = 0; i < input.size(); ++i)
    {
        const long frame = static_cast<long> (i) / evaluate::frameSamples;
        if (frame >= 180)
            quietInput[i] = 1e-5f * input[i];
        a[i] = quietInput[i];
        // The 40 dB would show if the quiet frames counted: the mean would rise from 3.7 to about
        // 7.3 dB.
        const double db = frame >= 180 ? 40.0 : frame % 10 == 0 ? 10.0 : 3.0;
        b[i] = static_cast<float> (quietInput[i] * std::pow (10.0, db / 20.0));
    }
    const auto d = evaluate::trajectoryDifference (quietInput, a, b, 0);
    EXPECT_NEAR (d.meanAbsDb, 0.9 * 3.0 + 0.1 * 10.0, 0.01);
    // 18 of the 180 loud frames differ by 10 dB, the top tenth, so the 95th percentile falls among
    // them.
    EXPECT_NEAR (d.percentile95Db, 10.0, 0.01);
}

TEST (ProgramMeasures, CurveDifferenceIsTheMeanAbsoluteDifferenceOverItsSpan)
{
    // Device curve 6, 4, 2, 0 dB at steps of 0.5 s; the model's differs by +1, -1, +3 and ends
    // after three points (settled at 0 from then on).
    const std::vector<double> device{6.0, 4.0, 2.0, 0.0}, model{7.0, 3.0, 5.0};
    struct Case
    {
        double from, to, expected;
    };
    // The end of a span is left out: 0 to 1.5 s takes the points at 0, 0.5 and 1 s, (1 + 1 + 3) /
    // 3. From 1 to 3 s it is (3 + 0 + 0 + 0) / 4 = 0.75, and an empty span gives 0.
    for (const Case c :
         {Case{0.0, 1.5, 5.0 / 3.0}, Case{0.5, 1.0, 1.0}, Case{1.0, 3.0, 0.75}, Case{2.0, 2.0, 0.0}})
        EXPECT_NEAR (evaluate::curveDifferenceDb (device, model, 0.5, c.from, c.to), c.expected, 1e-12)
            << c.from << " to " << c.to << " s";
}
