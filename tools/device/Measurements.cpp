/*
 * Measures audio processors from the outside, by sending test signals through them and comparing
 * output with input. The tone measurements build a 1 kHz sine in whole cycles, pass it through a
 * processor obtained from the caller's factory, and read gain or harmonics from windows of the
 * result; the timing measurement also uses the tone gain at a very low level as its reference.
 * Error ratio and loudness work on finished sample vectors. A seeded generator supplies music-like
 * input, and the reference amplifier is wrapped as a factory so that it fits the same
 * measurements.
 */
#include "Measurements.h"

#include "FirstOrderFilter.h"
#include "LevelingAmplifier.h"
#include "processor/ChainConstants.h"
#include "processor/Positions.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <stdexcept>

#include <ebur128.h>

namespace device
{
namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double fs = measurementSampleRate;
constexpr double toneHz = 1000.0;
constexpr long samplesPerCycle = 48; // 1 kHz at 48 kHz: every segment starts at phase 0
// Level difference between the loud and quiet parts of the timing signal; 10 dB is an amplitude
// factor of about 0.316.
constexpr double stepDb = 10.0;
// Close to 1 - 1/e, so for an exponential approach the measured time is about its time constant.
// Used for attack as well as recovery.
constexpr double recoveredShare = 0.63;
// Keeps logarithms and divisions finite on silence: with no input and no output the gain reads 0
// dB.
constexpr double floorPower = 1e-30;

// Rounds to whole cycles, not just whole samples: 0.0102 s is 10.2 cycles and becomes 10, or 480
// samples. Joined tones and the windows cut from them depend on this.
long toSamples (double seconds)
{
    return static_cast<long> (std::lround (seconds * fs / samplesPerCycle)) * samplesPerCycle;
}

// Asks the factory for a processor on each run, so a factory that builds a new one starts every
// measurement from rest. The whole signal goes through in one call.
std::vector<float> run (const ProcessorFactory& factory, const std::vector<float>& input)
{
    std::vector<float> output (input.size());
    auto processor = factory();
    processor (input.data(), output.data(), static_cast<long> (input.size()));
    return output;
}

// The phase restarts at 0 here. As earlier segments hold whole cycles, only the amplitude changes
// at a join and the sine has no phase jump.
void appendTone (std::vector<float>& signal, double amplitude, long numSamples)
{
    for (long i = 0; i < numSamples; ++i)
        signal.push_back (
            static_cast<float> (amplitude * std::sin (2.0 * pi * toneHz * static_cast<double> (i) / fs)));
}

/** Gain in dB over sliding one-cycle windows, one value per `hop` samples; entry k covers
    samples [k * hop, k * hop + samplesPerCycle). */
std::vector<double> slidingGainDb (const std::vector<float>& in, const std::vector<float>& out, long hop)
{
    std::vector<double> gains;
    // Only windows that fit completely are measured, so input shorter than one cycle gives no
    // entries. A window of exactly one cycle holds the same power of a steady tone wherever it
    // starts, which lets the hop be shorter than a cycle.
    for (long start = 0; start + samplesPerCycle <= static_cast<long> (in.size()); start += hop)
    {
        double pin = 0.0, pout = 0.0;
        for (long i = start; i < start + samplesPerCycle; ++i)
        {
            pin += double (in[i]) * in[i];
            pout += double (out[i]) * out[i];
        }
        gains.push_back (10.0 * std::log10 ((pout + floorPower) / (pin + floorPower)));
    }
    return gains;
}

// Averages the dB values themselves over [first, last); last must be greater than first and both
// must lie within the entries.
double meanGainDb (const std::vector<double>& gains, long first, long last)
{
    double sum = 0.0;
    for (long k = first; k < last; ++k)
        sum += gains[k];
    return sum / double (last - first);
}

/** First index from `from` on where the gain has moved `share` of the way from start to end. */
long crossing (const std::vector<double>& gains, long from, double startDb, double endDb)
{
    // Going from -2 dB to -10 dB the level is -7.04 dB, and the first entry at or below it counts;
    // for a rising gain, the first at or above it.
    const double level = startDb + recoveredShare * (endDb - startDb);
    const bool isRising = endDb > startDb;
    for (long k = from; k < static_cast<long> (gains.size()); ++k)
        if (isRising ? gains[k] >= level : gains[k] <= level)
            return k;
    // When the level is not reached, the result is the end of the trace, so the time reads as all
    // that was left of the signal.
    return static_cast<long> (gains.size());
}

} // namespace

// The signal is quiet, loud, quiet. The first join shows the attack and the second the recovery.
// Each part should last at least 0.05 s, as the steady gains are averaged over that much at its
// end.
Timings measureTimings (const ProcessorFactory& factory, double loudAmplitude, double loudSeconds,
                        double quietSeconds, double settleSeconds)
{
    const double quietAmplitude = loudAmplitude * std::pow (10.0, -stepDb / 20.0);
    const long settle = toSamples (settleSeconds), loud = toSamples (loudSeconds),
               quiet = toSamples (quietSeconds);
    std::vector<float> input;
    appendTone (input, quietAmplitude, settle);
    appendTone (input, loudAmplitude, loud);
    appendTone (input, quietAmplitude, quiet);
    const auto output = run (factory, input);

    // Eight samples give a time resolution of 1/6 ms. Segment lengths are multiples of 48, so
    // dividing them by the hop is exact.
    constexpr long hop = 8;
    const auto gains = slidingGainDb (input, output, hop);
    const long window = toSamples (0.05) / hop;
    const long loudStart = settle / hop, quietStart = (settle + loud) / hop;

    // The averages use the 300 entries before each step. The last five of those windows reach past
    // the step, a small share of the mean.
    const double quietGain = meanGainDb (gains, loudStart - window, loudStart);
    const double loudGain = meanGainDb (gains, quietStart - window, quietStart);
    // Recovery is timed towards the gain reached at the end of the quiet part, so quietSeconds
    // influences the result if the processor is still recovering by then.
    const double endGain =
        meanGainDb (gains, static_cast<long> (gains.size()) - window, static_cast<long> (gains.size()));
    // The gain at -60 dBFS stands for no reduction. Subtracting from it removes fixed gain such as
    // makeup from the reduction figures.
    const double smallSignalGain = measureToneGainDb (factory, 1e-3);

    Timings result;
    // An index difference of 120 entries is 120 * 8 / 48000 = 0.02 s.
    result.attackSeconds = double (crossing (gains, loudStart, quietGain, loudGain) - loudStart) * hop / fs;
    result.recoverySeconds = double (crossing (gains, quietStart, loudGain, endGain) - quietStart) * hop / fs;
    result.loudReductionDb = smallSignalGain - loudGain;
    // Converts the trace step to entries. The step has to cover at least one hop, or the loop
    // below would not advance.
    const auto traceHop = static_cast<long> (Timings::traceStepSeconds * fs) / hop;
    for (long k = quietStart; k < static_cast<long> (gains.size()); k += traceHop)
        result.recoveryTraceDb.push_back (smallSignalGain - gains[k]);
    return result;
}

double measureToneGainDb (const ProcessorFactory& factory, double amplitude, double settleSeconds)
{
    std::vector<float> input;
    appendTone (input, amplitude, toSamples (settleSeconds));
    const auto output = run (factory, input);
    // Only the last 0.1 s, 100 cycles, is measured, so settleSeconds must be at least that long;
    // what comes before is time to settle.
    const long n = static_cast<long> (input.size()), window = toSamples (0.1);
    double pin = 0.0, pout = 0.0;
    for (long i = n - window; i < n; ++i)
    {
        pin += double (input[i]) * input[i];
        pout += double (output[i]) * output[i];
    }
    return 10.0 * std::log10 ((pout + floorPower) / (pin + floorPower));
}

Distortion measureDistortion (const ProcessorFactory& factory, double amplitude, double settleSeconds)
{
    std::vector<float> input;
    appendTone (input, amplitude, toSamples (settleSeconds));
    const auto output = run (factory, input);
    // A whole number of cycles, so every harmonic falls on a DFT bin.
    const long n = static_cast<long> (output.size()), window = toSamples (0.2);
    // Indexed by harmonic number, so entry 0 stays unused. The tenth harmonic, 10 kHz, is still
    // well below half the sample rate.
    std::vector<double> harmonics (11, 0.0);
    for (int h = 1; h <= 10; ++h)
    {
        double re = 0.0, im = 0.0;
        for (long i = n - window; i < n; ++i)
        {
            // The phase counts from the start of the signal, not of the window; the magnitude
            // taken from both sums does not depend on that offset.
            const double phase = 2.0 * pi * h * toneHz * double (i) / fs;
            re += output[i] * std::cos (phase);
            im += output[i] * std::sin (phase);
        }
        // Scales the sums to a peak amplitude: a sine of 0.5 over 9600 samples sums to 2400, and
        // 2400 * 2 / 9600 is 0.5 again.
        harmonics[h] = std::sqrt (re * re + im * im) * 2.0 / double (window);
    }
    double sum = 0.0;
    for (int h = 2; h <= 10; ++h)
        sum += harmonics[h] * harmonics[h];
    Distortion result;
    const double fundamental = std::max (harmonics[1], 1e-30);
    result.secondDb = 20.0 * std::log10 (std::max (harmonics[2], 1e-30) / fundamental);
    result.thirdDb = 20.0 * std::log10 (std::max (harmonics[3], 1e-30) / fundamental);
    // Harmonics of 0.03 and 0.04 against a fundamental of 1 give the square root of 0.0025, or 5
    // %.
    result.thdPercent = 100.0 * std::sqrt (sum) / fundamental;
    return result;
}

double errorToSignalRatio (const std::vector<float>& output, const std::vector<float>& target,
                           double preEmphasis, long skip)
{
    const long n = static_cast<long> (std::min (output.size(), target.size()));
    double errorEnergy = 0.0, targetEnergy = 0.0;
    double previousError = 0.0, previousTarget = 0.0;
    for (long i = 0; i < n; ++i)
    {
        const double e = double (output[i]) - target[i], t = target[i];
        // The pre-emphasis subtracts a share of the previous sample from error and target alike.
        // It also runs through the skipped samples, so the first scored one has its true
        // predecessor.
        const double ef = e - preEmphasis * previousError, tf = t - preEmphasis * previousTarget;
        previousError = e;
        previousTarget = t;
        if (i >= skip)
        {
            errorEnergy += ef * ef;
            targetEnergy += tf * tf;
        }
    }
    // A silent target gives a very large ratio instead of a division by zero.
    return errorEnergy / std::max (targetEnergy, floorPower);
}

double loudnessDb (const std::vector<float>& signal, long skip)
{
    // Ungated: the mean of libebur128's K-weighted momentary power over the 400 ms blocks
    // that tile the signal (a shorter tail is left out).
    constexpr std::size_t blockFrames = 19200;
    // The deleter frees the meter on every way out, including the throws below; ebur128_destroy
    // wants the address of the pointer.
    std::unique_ptr<ebur128_state, void (*) (ebur128_state*)> state (
        ebur128_init (1, static_cast<unsigned long> (fs), EBUR128_MODE_M),
        [] (ebur128_state* st) { ebur128_destroy (&st); });
    if (state == nullptr)
        throw std::runtime_error ("loudnessDb: cannot set up the loudness meter");
    double sum = 0.0;
    std::size_t blocks = 0;
    // A negative skip counts as 0. One second of signal gives two blocks and leaves out the last
    // 9600 samples.
    for (auto start = static_cast<std::size_t> (std::max (skip, 0L)); start + blockFrames <= signal.size();
         start += blockFrames, ++blocks)
    {
        double momentary = 0.0;
        if (ebur128_add_frames_float (state.get(), signal.data() + start, blockFrames) != EBUR128_SUCCESS ||
            ebur128_loudness_momentary (state.get(), &momentary) != EBUR128_SUCCESS)
            throw std::runtime_error ("loudnessDb: cannot read the loudness");
        // Turns loudness back into power so that blocks average as energy. A silent block reads
        // minus infinity and adds nothing, yet it still counts in the divisor and lowers the mean.
        if (std::isfinite (momentary))
            sum += std::pow (10.0, (momentary + 0.691) / 10.0);
    }
    // With no complete block the result is the floor, about -300.7.
    return -0.691 + 10.0 * std::log10 (sum / double (std::max<std::size_t> (blocks, 1)) + floorPower);
}

// The seed fixes the signal for a given standard library. Since all parts draw from one generator
// in sequence, an added, removed or moved draw changes everything after it.
std::vector<float> makeProgramSignal (double seconds, unsigned seed, double rmsDb, bool varySections)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<double> uniform (0.0, 1.0);
    std::normal_distribution<double> gaussian (0.0, 1.0);

    const long n = static_cast<long> (seconds * fs);
    std::vector<double> mix (static_cast<std::size_t> (n), 0.0);
    // A tempo between 96 and 136 beats per minute; 120 would make the beat 0.5 s.
    const double beatSeconds = 60.0 / (96.0 + 40.0 * uniform (random));
    const long beat = static_cast<long> (beatSeconds * fs);
    const double roots[] = {41.2, 49.0, 55.0, 36.7, 43.65};

    // Declared outside the loops so that their state carries on from beat to beat.
    FirstOrderFilter snareTone, hatHighPass;
    snareTone.setLowPass (3000.0, fs);
    hatHighPass.setHighPass (7000.0, fs);

    for (long bar = 0; bar * 4 * beat < n; ++bar)
    {
        // Phrase dynamics: sections of different loudness and the odd silent bar.
        const double r = uniform (random);
        // The number is drawn even when sections do not vary, so the same seed keeps its notes and
        // noise either way. About 10 % of bars are silent, 20 % soft, 40 % normal and 30 % loud.
        const double sectionGain = !varySections ? 1.0 : r < 0.1 ? 0.0 : r < 0.3 ? 0.3 : r < 0.7 ? 1.0 : 1.6;
        const double root = roots[random() % 5];
        for (int b = 0; b < 4; ++b)
        {
            const long start = (bar * 4 + b) * beat;
            for (long i = 0; i < beat && start + i < n; ++i)
            {
                const double t = double (i) / fs;
                double v = 0.0;
                if (b % 2 == 0) // kick: falling pitch, fast decay
                {
                    // The integral of a frequency that falls from 120 Hz towards 50 Hz; using the
                    // falling frequency times t directly would give a different pitch curve.
                    const double phase = 2.0 * pi * (50.0 * t + 70.0 * 0.04 * (1.0 - std::exp (-t / 0.04)));
                    v += 0.9 * std::sin (phase) * std::exp (-t / 0.18);
                }
                else // snare: tone and noise
                {
                    v += 0.35 * std::sin (2.0 * pi * 185.0 * t) * std::exp (-t / 0.06);
                    v += 0.45 * snareTone.process (gaussian (random)) * std::exp (-t / 0.12);
                }
                const double hatT = std::fmod (t, beatSeconds / 2.0);
                v += 0.25 * hatHighPass.process (gaussian (random)) * std::exp (-hatT / 0.025);
                // bass: a few harmonics, re-struck on every beat
                const double bassEnvelope = std::exp (-t / 0.5) * (1.0 - std::exp (-t / 0.004));
                for (int h = 1; h <= 4; ++h)
                    v += 0.35 / h * std::sin (2.0 * pi * root * h * double (start + i) / fs) * bassEnvelope;
                // chord: root, fifth and tenth two and three octaves up, slow swell
                const double chordTime = double (b * beat + i) / fs;
                // Time counts from the start of the bar, so the swell spans all four beats.
                const double chordEnvelope = 1.0 - std::exp (-chordTime / 0.3);
                for (double ratio : {4.0, 6.0, 10.0})
                    v += 0.12 * std::sin (2.0 * pi * root * ratio * double (start + i) / fs) * chordEnvelope;
                mix[static_cast<std::size_t> (start + i)] = v * sectionGain;
            }
        }
    }

    double energy = 0.0;
    for (double v : mix)
        energy += v * v;
    const double rms = std::sqrt (energy / double (std::max (n, 1L)));
    // For a target of -20 dB and a measured 0.5 the factor is 0.2. The level covers the whole
    // signal, silent bars included, and peaks are not limited. An empty or all-silent mix gets
    // gain 0.
    const double gain = rms > 0.0 ? std::pow (10.0, rmsDb / 20.0) / rms : 0.0;
    std::vector<float> result (mix.size());
    for (std::size_t i = 0; i < mix.size(); ++i)
        result[i] = static_cast<float> (mix[i] * gain);
    return result;
}

double outputOffsetDb (int position) noexcept
{
    return nvx30d::chain::positionAt (position).outputOffsetDb;
}

std::vector<float> modelStageInput (const std::vector<float>& input, double predrive)
{
    FirstOrderFilter inputHighPass;
    inputHighPass.setHighPass (nvx30d::chain::inputHighPassHz, fs);
    const double drive = nvx30d::chain::driveScale * predrive;
    std::vector<float> buffer (input.size());
    // The filter is new on each call and starts from rest, so a signal split over several calls
    // would differ from one passed whole.
    for (std::size_t i = 0; i < input.size(); ++i)
        buffer[i] = static_cast<float> (drive * inputHighPass.process (input[i]));
    return buffer;
}

ProcessorFactory referenceDevice (int position)
{
    return [position]
    {
        // Each factory call makes its own amplifier, at the default 48 kHz. The shared pointer
        // keeps it alive inside the returned processor, and copies of that processor share one
        // state.
        auto amplifier = std::make_shared<LevelingAmplifier> (position);
        return Processor ([amplifier] (const float* in, float* out, long n)
                          { amplifier->process (in, out, n); });
    };
}
} // namespace device
