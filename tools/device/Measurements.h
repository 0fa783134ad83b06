#pragma once

#include <functional>
#include <vector>

namespace device
{
/** Audio in, audio out, keeping its state from call to call (the reference device or a
    model engine). in and out may be the same buffer. */
using Processor = std::function<void (const float* in, float* out, long numSamples)>;
/** Makes a processor in its cleared state; every measurement starts from a fresh one. */
using ProcessorFactory = std::function<Processor()>;

constexpr double measurementSampleRate = 48000.0;

/** Attack and recovery of a 1 kHz tone stepped up and down by 10 dB. */
struct Timings
{
    double attackSeconds = 0.0;   ///< time to 63 % of the added reduction after the step up
    double recoverySeconds = 0.0; ///< time to 63 % of the recovery after the step down
    double loudReductionDb = 0.0; ///< reduction (against the small-signal gain) before the step down
    /** Gain reduction (against the small-signal gain, dB) every traceStepSeconds from the step down on. */
    std::vector<double> recoveryTraceDb;
    static constexpr double traceStepSeconds = 0.01;
};

/** Steps a 1 kHz tone from loudAmplitude / 10^(10/20) up to loudAmplitude for loudSeconds,
    then back down for quietSeconds, and reads the gain (output over input, in sliding
    one-cycle windows) of what `factory` makes. The quiet level is held for settleSeconds first. */
[[nodiscard]] Timings measureTimings (const ProcessorFactory& factory, double loudAmplitude,
                                      double loudSeconds, double quietSeconds, double settleSeconds = 6.0);

/** Gain (output RMS over input RMS, dB) of a steady 1 kHz tone of the given peak amplitude,
    read over the last 0.1 s of settleSeconds. */
[[nodiscard]] double measureToneGainDb (const ProcessorFactory& factory, double amplitude,
                                        double settleSeconds = 1.0);

/** Harmonics of a steady 1 kHz tone: levels of harmonics 2 and 3 relative to the
    fundamental (dB) and the total harmonic distortion of harmonics 2..10 (percent). */
struct Distortion
{
    double secondDb = 0.0;
    double thirdDb = 0.0;
    double thdPercent = 0.0;
};
[[nodiscard]] Distortion measureDistortion (const ProcessorFactory& factory, double amplitude,
                                            double settleSeconds = 1.0);

/** Error-to-signal ratio sum (y - t)^2 / sum t^2 over samples from `skip` on; with a
    non-zero preEmphasis both are filtered by 1 - a z^-1 first. */
[[nodiscard]] double errorToSignalRatio (const std::vector<float>& output, const std::vector<float>& target,
                                         double preEmphasis = 0.0, long skip = 0);

/** Ungated loudness of a 48 kHz signal from sample `skip` on: its K-weighted mean square
    in dB (LUFS scale), measured with libebur128 in 400 ms blocks. */
[[nodiscard]] double loudnessDb (const std::vector<float>& signal, long skip = 0);

/** A seeded program-like signal at 48 kHz normalised to rmsDb (dBFS RMS): kick and
    snare-like noise hits, hi-hat ticks, a bass line and a chord, phrased in bars with
    quieter and louder passages (or, without varySections, every bar equally loud). */
[[nodiscard]] std::vector<float> makeProgramSignal (double seconds, unsigned seed, double rmsDb = -18.0,
                                                    bool varySections = true);

/** What the plug-in's model stage receives at 48 kHz: the input after the 20 Hz high-pass
    and the drive gain of 2.5 * predrive. */
[[nodiscard]] std::vector<float> modelStageInput (const std::vector<float>& input, double predrive);

/** Output gain offset of a selector position (`drivetype`) in dB: 0, -2.5, 0, -2, -3, -4. */
[[nodiscard]] double outputOffsetDb (int position) noexcept;

/** Processor factory of the reference device at a position (0 SLOW .. 5 FAST). */
[[nodiscard]] ProcessorFactory referenceDevice (int position);
} // namespace device
