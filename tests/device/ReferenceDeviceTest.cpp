// The reference device's behaviour that the models are trained to reproduce.

#include "LevelingAmplifier.h"
#include "Measurements.h"
#include "PluginChain.h"
#include "Positions.h"
#include "RecoveryMeasurement.h"
#include "StaticCurve.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <thread>

namespace
{
// Positions run from 0, SLOW, to 5, FAST, the reverse of the model index in resources. The two
// slowest get the longer times here and in settleSeconds.
double quietSeconds (int position)
{
    return position <= 1 ? 30.0 : 14.0;
}
double settleSeconds (int position)
{
    return position <= 1 ? 12.0 : 6.0;
}

/** The static law at the reduction it produces: the overshoot found by bisection. */
double ratioAtReduction (double reductionDb)
{
    // The bracket must contain the answer. The curve test below shows that it does for 2.5 and 15
    // dB: reduction is under 0.05 dB at -15 and above 24.5 dB at 20.
    double low = -20.0, high = 20.0;
    // Sixty halvings shrink the 40 dB bracket to about 3.5e-17, at the limit of a double.
    for (int i = 0; i < 60; ++i)
    {
        // Too little reduction at the middle moves the lower end up, otherwise the upper end comes
        // down. This relies on a curve that never falls.
        const double mid = 0.5 * (low + high);
        (device::staticGainReductionDb (mid) < reductionDb ? low : high) = mid;
    }
    return device::staticRatio (0.5 * (low + high));
}
} // namespace

TEST (StaticCurve, RatioGrowsFromTwoToSixAndReductionStaysBelowTheCeiling)
{
    // Ratio near the knee about 2:1, about 6:1 at 15 dB of reduction.
    EXPECT_NEAR (ratioAtReduction (2.5), 2.0, 0.35);
    EXPECT_NEAR (ratioAtReduction (15.0), 6.0, 0.6);

    double previous = 0.0;
    // Steps of 0.25 are exact in binary, so the sweep reaches 60 itself.
    for (double o = -30.0; o <= 60.0; o += 0.25)
    {
        const double gr = device::staticGainReductionDb (o);
        SCOPED_TRACE (o);
        // Equal neighbours are allowed, since the curve may flatten near its ceiling.
        EXPECT_GE (gr, previous);
        EXPECT_LE (gr, device::maxGainReductionDb);
        previous = gr;
    }
    EXPECT_LT (device::staticGainReductionDb (-15.0), 0.05);
    EXPECT_GT (device::staticGainReductionDb (20.0), 24.5);
}

TEST (ReferenceDevice, ToneGainFollowsTheStaticCurve)
{
    // A steady 1 kHz tone: the measured reduction grows with level without steps, is
    // negligible for quiet tones and reaches heavy reduction near +14 dBFS.
    const auto factory = device::referenceDevice (5);
    // The gain at -60 dBFS serves as the uncompressed reference; reduction is how far the gain at
    // a higher level falls below it.
    const double smallSignalGain = device::measureToneGainDb (factory, 1e-3);
    // Starting at -1 lets the first level pass unless its reduction is clearly negative.
    double previousReduction = -1.0;
    // Ten levels from -40 to exactly 14 dB; the last one is an amplitude of about 5.
    for (double levelDb = -40.0; levelDb <= 14.0; levelDb += 6.0)
    {
        const double reduction =
            smallSignalGain - device::measureToneGainDb (factory, std::pow (10.0, levelDb / 20.0));
        SCOPED_TRACE (levelDb);
        // A dip of up to 0.05 dB is tolerated as measurement error.
        EXPECT_GT (reduction, previousReduction - 0.05);
        previousReduction = reduction;
    }
    EXPECT_LT (smallSignalGain - device::measureToneGainDb (factory, 0.01), 0.3);
    // After the loop this holds the reduction at +14 dB.
    EXPECT_GT (previousReduction, 18.0);
    EXPECT_LT (previousReduction, 25.0);
}

TEST (ReferenceDevice, RecoveryMatchesEachPositionAndSlowsFromFastToSlow)
{
    double previousRecovery = 0.0;
    // Runs from FAST to SLOW so that each recovery can be compared with the faster one before it.
    // The starting value of 0 makes the first comparison harmless.
    for (int position = device::numPositions - 1; position >= 0; --position)
    {
        SCOPED_TRACE (position);
        const auto factory = device::referenceDevice (position);
        const auto timings =
            device::measureTimings (factory, 1.0, 4.0, quietSeconds (position), settleSeconds (position));
        const double nominal = device::getPositionSettings (position).nominalRecoverySeconds;
        EXPECT_NEAR (timings.recoverySeconds, nominal, 0.1 * nominal);
        // Five such steps make SLOW at least 1.5^5, about 7.6 times, as long as FAST.
        EXPECT_GE (timings.recoverySeconds, 1.5 * previousRecovery);
        EXPECT_GT (timings.attackSeconds, 0.001);
        EXPECT_LT (timings.attackSeconds, 0.010);
        // Recovery is only worth timing if the loud part was clearly compressed.
        EXPECT_GT (timings.loudReductionDb, 8.0);
        previousRecovery = timings.recoverySeconds;
    }
    // The loop ends at position 0, so this is the recovery of SLOW.
    EXPECT_GT (previousRecovery, 3.0);
}

TEST (ReferenceDevice, EveryPositionRecoversFasterAfterAShortBurstThanAfterALongPassage)
{
    // Program dependence: a short burst hardly fills the program memory, so the release
    // stays near its fast value; four seconds fill it.
    for (int position = 0; position < device::numPositions; ++position)
    {
        SCOPED_TRACE (position);
        const auto factory = device::referenceDevice (position);
        const auto longBurst =
            device::measureTimings (factory, 1.0, 4.0, quietSeconds (position), settleSeconds (position));
        // Only the burst length differs from the call above, 0.3 s against 4 s, so the difference
        // in recovery comes from the program memory.
        const auto shortBurst =
            device::measureTimings (factory, 1.0, 0.3, quietSeconds (position), settleSeconds (position));
        EXPECT_LT (shortBurst.recoverySeconds, 0.85 * longBurst.recoverySeconds);
    }
}

TEST (ReferenceDevice, RecoveryGrowsFromFastToSlowOnEveryKindOfProgram)
{
    // 63 % recovery (s) of the extra reduction each stimulus leaves, positions SLOW .. FAST.
    struct Row
    {
        const char* stimulus;
        // Indexed by position, so the first number belongs to SLOW and the last to FAST.
        double seconds[device::numPositions];
    };
    const Row expected[] = {
        {"hit on quiet bed", {2.05, 1.34, 0.88, 0.58, 0.38, 0.26}},
        {"hit on music", {1.34, 0.86, 0.56, 0.35, 0.24, 0.16}},
        {"tone burst 50 ms", {2.51, 1.51, 0.91, 0.55, 0.33, 0.20}},
        {"tone burst 300 ms", {2.44, 1.45, 0.85, 0.50, 0.30, 0.18}},
        {"held tone 4 s", {3.42, 2.03, 1.17, 0.67, 0.38, 0.22}},
        {"noise passage 2 s", {3.02, 1.86, 0.96, 0.59, 0.34, 0.22}},
        {"noise passage 10 s", {3.44, 1.76, 1.04, 0.63, 0.35, 0.22}},
    };
    const auto stimuli = device::makeRecoveryStimuli();
    // Has to stop the test here: measured has one column per expected row, and a longer stimulus
    // list would make the threads write past it.
    ASSERT_EQ (stimuli.size(), std::size (expected));

    // Each thread writes only the row of its own position, so no lock is needed. The stimuli are
    // shared but only read.
    device::Recovery measured[device::numPositions][std::size (expected)];
    std::vector<std::thread> threads;
    for (int position = 0; position < device::numPositions; ++position)
        threads.emplace_back (
            [&, position]
            {
                // position is captured by value because the loop variable changes while the
                // threads run; everything else is captured by reference and must outlive them.
                for (std::size_t k = 0; k < stimuli.size(); ++k)
                    measured[position][k] =
                        device::measureRecovery (device::referenceDevice (position), stimuli[k]);
            });
    // All results must be in before the checks below read them, and a std::thread destroyed while
    // still joinable would end the process.
    for (auto& t : threads)
        t.join();

    for (std::size_t k = 0; k < stimuli.size(); ++k)
    {
        SCOPED_TRACE (stimuli[k].name);
        // Rows and stimuli are paired by index alone, so the name check catches a changed order.
        EXPECT_EQ (stimuli[k].name, expected[k].stimulus);
        for (int position = 0; position < device::numPositions; ++position)
        {
            SCOPED_TRACE (position);
            const auto& r = measured[position][k];
            EXPECT_NEAR (r.recoverySeconds, expected[k].seconds[position],
                         0.1 * expected[k].seconds[position]);
            // A small extra reduction would make the 63 % point unreliable.
            EXPECT_GT (r.extraReductionDb, 6.0);
            if (position > 0)
            {
                // The neighbour towards SLOW must take at least 1.3 times as long. The closest
                // pair in the table is 0.35 s against 0.24 s, a ratio of about 1.46.
                EXPECT_GE (measured[position - 1][k].recoverySeconds, 1.3 * r.recoverySeconds);
            }
        }
        EXPECT_LE (measured[device::numPositions - 1][k].recoverySeconds, 0.4);
    }
    // SLOW holds on for seconds after long loud passages.
    for (std::size_t k = 4; k < stimuli.size(); ++k)
        EXPECT_GT (measured[0][k].recoverySeconds, 2.5) << stimuli[k].name;
}

TEST (ReferenceDevice, MakeupMakesEveryPositionAsLoudAsTheInputAtDefaultSettings)
{
    // Through the plug-in's chain at predrive 0.32, postgain 0, mix 100, with each position's
    // output offset, a program at -18 dBFS RMS comes out as loud as it went in, and the six
    // positions equally loud. The program here has another seed than the one the makeup was
    // tuned on. The makeup was tuned on ungated K-weighted power; the gated loudness read
    // here puts every position about 0.6 dB below the input.
    const auto program = device::makeProgramSignal (30.0, 1234, -18.0);
    const double inputLoudness = device::loudnessDb (program);
    std::vector<double> loudness;
    for (int position = 0; position < device::numPositions; ++position)
    {
        SCOPED_TRACE (position);
        // Held by a shared pointer so that copies of the lambda drive the same amplifier and its
        // state carries on from call to call. Each position starts with a new one.
        auto amplifier = std::make_shared<device::LevelingAmplifier> (position);
        const auto out = device::runPluginChain (program, 0.32, position,
                                                 [amplifier] (const float* in, float* o, long n)
                                                 { amplifier->process (in, o, n); });
        loudness.push_back (device::loudnessDb (out));
        // With the expected 0.6 dB shortfall, about 0.4 dB of the tolerance is left on the low
        // side.
        EXPECT_NEAR (loudness.back(), inputLoudness, 1.0);
    }
    // The spread is checked separately because two positions could each be within 1 dB of the
    // input and still differ by almost 2 dB.
    const auto [quietest, loudest] = std::minmax_element (loudness.begin(), loudness.end());
    EXPECT_LT (*loudest - *quietest, 0.2);
}

TEST (ReferenceDevice, DefaultDriveCompressesALittleAndFullDriveALot)
{
    const auto program = device::makeProgramSignal (20.0, 99, -18.0);
    for (int position = 0; position < device::numPositions; ++position)
    {
        SCOPED_TRACE (position);
        double meanReduction[2] = {};
        // The amplifier is called directly, without runPluginChain, so the drive is applied by
        // hand: gains of 0.8 and 5, about 16 dB apart.
        const double driveGains[2] = {2.5 * 0.32, 2.5 * 2.0};
        for (int k = 0; k < 2; ++k)
        {
            // A new amplifier for each drive, so that no compression left from the first run
            // counts in the second.
            device::LevelingAmplifier amplifier (position);
            double sum = 0.0;
            for (float x : program)
            {
                amplifier.processSample (static_cast<float> (x * driveGains[k]));
                // Read after every sample, so the mean covers the whole program, including its
                // start and its quiet parts.
                sum += amplifier.getGainReductionDb();
            }
            meanReduction[k] = sum / double (program.size());
        }
        // The two windows do not overlap: full drive must compress at least 4 dB more than the
        // default.
        EXPECT_GT (meanReduction[0], 2.0);
        EXPECT_LT (meanReduction[0], 7.0);
        EXPECT_GT (meanReduction[1], 11.0);
        EXPECT_LT (meanReduction[1], 21.0);
    }
}

TEST (ReferenceDevice, SecondHarmonicDominatesAndGrowsWithDrive)
{
    const auto factory = device::referenceDevice (0);
    // Low enough for the first amplitude to pass the growth check.
    double previousSecond = -200.0;
    for (double amplitude : {0.1, 0.5, 2.0})
    {
        SCOPED_TRACE (amplitude);
        const auto d = device::measureDistortion (factory, amplitude);
        // A margin of 6 dB means about twice the amplitude of the third harmonic.
        EXPECT_GT (d.secondDb, d.thirdDb + 6.0);
        EXPECT_GT (d.secondDb, previousSecond + 3.0);
        EXPECT_LT (d.thdPercent, 5.0);
        previousSecond = d.secondDb;
    }
}

TEST (ReferenceDevice, InputTransformerBlocksDcAndResetRestoresTheStart)
{
    device::LevelingAmplifier amplifier (3);
    std::vector<float> input (48000 * 2, 0.25f), first (input.size()), second (input.size());
    amplifier.process (input.data(), first.data(), static_cast<long> (input.size()));
    // After two seconds of constant 0.25 the output must have decayed to less than 1/250 of the
    // input.
    EXPECT_LT (std::abs (first.back()), 1e-3f);

    amplifier.reset();
    amplifier.process (input.data(), second.data(), static_cast<long> (input.size()));
    // Exact equality: any state that reset left behind and that reaches the output would show as a
    // difference.
    EXPECT_EQ (first, second);
}

TEST (ReferenceDevice, PluginChainAroundAPassThroughStageHasTheChainsGains)
{
    // The plug-in's chain with a stage that changes nothing: trim 0.2, +9 dB and the position's
    // offset on a 1 kHz tone, the filters' 0.99975 at 1 kHz, and the drive 2.5 * predrive.
    std::vector<float> tone (48000);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<float> (
            0.1 * std::sin (2.0 * 3.14159265358979323846 * 1000.0 * double (i) / 48000.0));
    const auto passThrough = [] (const float* in, float* out, long n) { std::copy (in, in + n, out); };
    for (int position = 0; position < device::numPositions; ++position)
    {
        SCOPED_TRACE (position);
        const auto out = device::runPluginChain (tone, 0.4, position, passThrough, -3.0);
        double pin = 0.0, pout = 0.0;
        for (std::size_t i = 43200; i < tone.size(); ++i)
        {
            pin += double (tone[i]) * tone[i];
            pout += double (out[i]) * out[i];
        }
        const double expectedDb = 20.0 * std::log10 (0.2 * 0.99975) + 6.0 + device::outputOffsetDb (position);
        EXPECT_NEAR (10.0 * std::log10 (pout / pin), expectedDb, 0.01);
    }
}
