#pragma once

#include "FirstOrderFilter.h"
#include "Positions.h"

namespace device
{
/** Constants shared by every position of the reference device. */
struct DeviceConstants
{
    double inputHighPassHz = 15.0;         ///< input transformer's low cut
    double coreFluxCutoffHz = 80.0;        ///< the core's flux follows the signal below this
    double coreSaturationLevel = 2.5;      ///< flux amplitude at which the core saturates
    double thresholdDb = -17.5;            ///< detector level where the knee is centred (dBFS)
    double attackSeconds = 0.02;           ///< control-voltage charge time constant
    double memoryChargeSeconds = 1.5;      ///< how long heavy reduction takes to fill the program memory
    double memoryFullReductionDb = 10.0;   ///< reduction that fills the program memory completely
    double rectifierReleaseSeconds = 0.04; ///< ripple filter of the rectifier
    double tubeAsymmetry = 0.06;           ///< quadratic term of the tube with no reduction
    double tubeAsymmetryPerDb = 1.0 / 8.0; ///< relative growth of that term per dB of reduction
    double tubeQuadraticLimit = 1.0;       ///< level above which the quadratic term turns linear
    double tubeClipLevel = 1.5;            ///< symmetric soft-clip level of the tube
    double outputHighPassHz = 10.0;        ///< output coupling
};

/** The reference device: a feedback variable-gain tube leveling amplifier for one
    channel. Input transformer (15 Hz high-pass and low-frequency core saturation),
    variable-gain tube stage with asymmetric soft saturation, output coupling and
    makeup; the side chain rectifies the stage's output and sets the gain reduction
    of the next sample through attack and a program-dependent recovery: a memory of
    how long the reduction has been heavy moves the release time from the position's
    fast value (after hits and short bursts) towards its slow value (after long loud
    passages).

    Not a real-time class of the plug-in: it is a tool for making training targets and
    for measurements. Single thread. */
class LevelingAmplifier
{
public:
    /** Makes a device at `position` (0 SLOW .. 5 FAST) with the default constants. */
    explicit LevelingAmplifier (int position, double sampleRate = 48000.0);
    /** Makes a device with explicit position settings and constants (for tuning). */
    LevelingAmplifier (const PositionSettings& settings, const DeviceConstants& constants,
                       double sampleRate = 48000.0);

    /** Clears every filter and the side chain; no gain reduction. */
    void reset() noexcept;

    /** Processes one sample. */
    float processSample (float x) noexcept;
    /** Processes numSamples samples; in and out may be the same buffer. */
    void process (const float* in, float* out, long numSamples) noexcept;

    /** The gain reduction applied to the last processed sample, in dB (>= 0). */
    double getGainReductionDb() const noexcept { return gainReductionDb; }
    const PositionSettings& getSettings() const noexcept { return settings; }

private:
    void design();
    double inputTransformer (double x) noexcept;
    double tube (double v) const noexcept;
    void updateSideChain (double w) noexcept;

    PositionSettings settings;
    DeviceConstants constants;
    double sampleRate;

    FirstOrderFilter inputHighPass, coreFlux, outputHighPass;
    double makeupGain = 1.0;

    // Per-sample coefficients of the one-pole ballistics.
    double rectifierDecay = 0.0, attackCoefficient = 0.0;
    double memoryChargeCoefficient = 0.0, memoryReleaseCoefficient = 0.0;
    double logFastRelease = 0.0, logSlowRelease = 0.0; // ln of the release time constants in samples

    double rectified = 0.0; // rectifier output, linear
    double memory = 0.0;    // 0 (nothing loud lately) .. 1 (a long loud passage)
    double gainReductionDb = 0.0;
};
} // namespace device
