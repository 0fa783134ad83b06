// The reference device's behaviour that the models are trained to reproduce.

#include "LevelingAmplifier.h"
#include "Measurements.h"
#include "Positions.h"
#include "StaticCurve.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace
{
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
    double low = -20.0, high = 20.0;
    for (int i = 0; i < 60; ++i)
    {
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
    for (double o = -30.0; o <= 60.0; o += 0.25)
    {
        const double gr = device::staticGainReductionDb (o);
        SCOPED_TRACE (o);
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
    const double smallSignalGain = device::measureToneGainDb (factory, 1e-3);
    double previousReduction = -1.0;
    for (double levelDb = -40.0; levelDb <= 14.0; levelDb += 6.0)
    {
        const double reduction =
            smallSignalGain - device::measureToneGainDb (factory, std::pow (10.0, levelDb / 20.0));
        SCOPED_TRACE (levelDb);
        EXPECT_GT (reduction, previousReduction - 0.05);
        previousReduction = reduction;
    }
    EXPECT_LT (smallSignalGain - device::measureToneGainDb (factory, 0.01), 0.3);
    EXPECT_GT (previousReduction, 18.0);
    EXPECT_LT (previousReduction, 25.0);
}

TEST (ReferenceDevice, RecoveryMatchesEachPositionAndSlowsFromFastToSlow)
{
    double previousRecovery = 0.0;
    for (int position = device::numPositions - 1; position >= 0; --position)
    {
        SCOPED_TRACE (position);
        const auto factory = device::referenceDevice (position);
        const auto timings =
            device::measureTimings (factory, 1.0, 4.0, quietSeconds (position), settleSeconds (position));
        const double nominal = device::getPositionSettings (position).nominalRecoverySeconds;
        EXPECT_NEAR (timings.recoverySeconds, nominal, 0.1 * nominal);
        EXPECT_GE (timings.recoverySeconds, 1.5 * previousRecovery);
        EXPECT_GT (timings.attackSeconds, 0.001);
        EXPECT_LT (timings.attackSeconds, 0.010);
        EXPECT_GT (timings.loudReductionDb, 8.0);
        previousRecovery = timings.recoverySeconds;
    }
    EXPECT_NEAR (previousRecovery, 5.0, 0.5);
}

TEST (ReferenceDevice, SlowPositionsRecoverFasterAfterShortBursts)
{
    // Program dependence: a short burst does not fill the slow part, so it releases quicker
    // than a long passage does. The fast positions have a single release.
    for (int position = 0; position < device::numPositions; ++position)
    {
        SCOPED_TRACE (position);
        const auto factory = device::referenceDevice (position);
        const auto longBurst =
            device::measureTimings (factory, 1.0, 4.0, quietSeconds (position), settleSeconds (position));
        const auto shortBurst =
            device::measureTimings (factory, 1.0, 0.3, quietSeconds (position), settleSeconds (position));
        if (position <= 2)
            EXPECT_LT (shortBurst.recoverySeconds, 0.5 * longBurst.recoverySeconds);
        else
            EXPECT_NEAR (shortBurst.recoverySeconds, longBurst.recoverySeconds,
                         0.2 * longBurst.recoverySeconds);
    }
}

TEST (ReferenceDevice, MakeupMakesEveryPositionAsLoudAsTheInputAtDefaultSettings)
{
    // Through the plug-in's chain at predrive 0.32, postgain 0, mix 100, with each position's
    // output offset, a program at -18 dBFS RMS comes out as loud as it went in. The program
    // here has another seed than the one the makeup was tuned on.
    const auto program = device::makeProgramSignal (30.0, 1234, -18.0);
    const double inputLoudness = device::loudnessDb (program);
    for (int position = 0; position < device::numPositions; ++position)
    {
        SCOPED_TRACE (position);
        auto amplifier = std::make_shared<device::LevelingAmplifier> (position);
        const auto out = device::runPluginChain (program, 0.32, position,
                                                 [amplifier] (const float* in, float* o, long n)
                                                 { amplifier->process (in, o, n); });
        EXPECT_NEAR (device::loudnessDb (out), inputLoudness, 0.5);
    }
}

TEST (ReferenceDevice, DefaultDriveCompressesALittleAndFullDriveALot)
{
    const auto program = device::makeProgramSignal (20.0, 99, -18.0);
    for (int position = 0; position < device::numPositions; ++position)
    {
        SCOPED_TRACE (position);
        double meanReduction[2] = {};
        const double driveGains[2] = {2.5 * 0.32, 2.5 * 2.0};
        for (int k = 0; k < 2; ++k)
        {
            device::LevelingAmplifier amplifier (position);
            double sum = 0.0;
            for (float x : program)
            {
                amplifier.processSample (static_cast<float> (x * driveGains[k]));
                sum += amplifier.getGainReductionDb();
            }
            meanReduction[k] = sum / double (program.size());
        }
        EXPECT_GT (meanReduction[0], 2.0);
        EXPECT_LT (meanReduction[0], 7.0);
        EXPECT_GT (meanReduction[1], 11.0);
        EXPECT_LT (meanReduction[1], 21.0);
    }
}

TEST (ReferenceDevice, SecondHarmonicDominatesAndGrowsWithDrive)
{
    const auto factory = device::referenceDevice (0);
    double previousSecond = -200.0;
    for (double amplitude : {0.1, 0.5, 2.0})
    {
        SCOPED_TRACE (amplitude);
        const auto d = device::measureDistortion (factory, amplitude);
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
    EXPECT_LT (std::abs (first.back()), 1e-3f);

    amplifier.reset();
    amplifier.process (input.data(), second.data(), static_cast<long> (input.size()));
    EXPECT_EQ (first, second);
}
