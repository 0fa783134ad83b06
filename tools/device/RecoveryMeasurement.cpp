/*
 * Measures how a processor recovers after a loud event by comparing two runs: one with a bed
 * signal alone, one with the same bed plus the event. After the event's end both inputs are
 * identical, so the difference in output level is the extra gain reduction that the event left
 * behind. The stimulus builders prepare the bed, the versions with an event and the index where
 * each event ends; the measurement turns these into level traces, reads times from them and
 * averages over the events.
 */
#include "RecoveryMeasurement.h"

#include "FirstOrderFilter.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace device
{
namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double fs = measurementSampleRate;
// Ten times the hop, so neighbouring windows overlap and the trace is smooth but still has 1 ms
// steps.
constexpr long windowSamples = 480; // 10 ms
constexpr long hopSamples = 48;     // 1 ms
// About 1/e: what a one-pole decay has left after one time constant.
constexpr double remainingShare = 0.37;
constexpr double settleSeconds = 8.0;

std::vector<float> run (const ProcessorFactory& factory, const std::vector<float>& input)
{
    std::vector<float> output (input.size());
    // A fresh processor for each signal, so that the bed run and the event run start from the same
    // state.
    auto processor = factory();
    processor (input.data(), output.data(), static_cast<long> (input.size()));
    return output;
}

/** Mean square over [start, start + windowSamples) for every hop from `from` on. */
std::vector<double> windowPowers (const std::vector<float>& x, long from)
{
    std::vector<double> powers;
    // Only full windows count, so a signal that ends less than 480 samples after `from` gives an
    // empty result.
    for (long start = from; start + windowSamples <= static_cast<long> (x.size()); start += hopSamples)
    {
        double sum = 0.0;
        for (long i = start; i < start + windowSamples; ++i)
            sum += double (x[i]) * x[i];
        powers.push_back (sum / windowSamples);
    }
    return powers;
}

/** Seconds from the event's end until the trace stays at or below `level`. */
double secondsUntilBelow (const std::vector<double>& extraDb, double level)
{
    // Looks for the last value above the level, not the first below it, so a brief dip does not
    // end the recovery. Values 5, 3, 0.5, 1.2, 0.4 against 1 give last = 3 and thus 4 ms. A trace
    // never above the level gives 0; one above it to the end gives its full length.
    long last = -1;
    for (long k = 0; k < static_cast<long> (extraDb.size()); ++k)
        if (extraDb[k] > level)
            last = k;
    return double (last + 1) * hopSamples / fs;
}

long toSamples (double seconds)
{
    return static_cast<long> (std::lround (seconds * fs));
}

void scaleToRms (std::vector<float>& x, double rmsDb)
{
    double energy = 0.0;
    for (float v : x)
        energy += double (v) * v;
    const double rms = std::sqrt (energy / double (std::max<std::size_t> (x.size(), 1)));
    // Silence stays silent instead of being divided by zero.
    const double gain = rms > 0.0 ? std::pow (10.0, rmsDb / 20.0) / rms : 0.0;
    for (auto& v : x)
        v = static_cast<float> (v * gain);
}

/** A steady program bed with a hit added after the settling time, at eight points of a bar. */
RecoveryStimulus hitOnBed (const std::string& name, double bedRmsDb, double tailSeconds, unsigned seed)
{
    constexpr int placements = 8;
    constexpr double placementStepSeconds = 0.317; // spreads the hits over a bar of 96..136 bpm
    RecoveryStimulus s;
    s.name = name;
    const auto hit = makeHit (seed, 2.0);
    // Every bar equally loud, so that no loud section of the bed ends the recovery early.
    s.bed = makeProgramSignal (settleSeconds + placements * placementStepSeconds + tailSeconds, seed,
                               bedRmsDb, false);
    // Each event is the whole bed with a single hit, not a series of hits, so recoveries cannot
    // overlap. The bed itself is shared and needs one run for all eight.
    for (int j = 0; j < placements; ++j)
    {
        RecoveryStimulus::Event e;
        e.withEvent = s.bed;
        // Starts run from 8 s to 8 + 7 * 0.317 = 10.219 s. The bed lasts 8 + 8 * 0.317 s plus the
        // tail, so even the last 0.15 s hit fits and has the full tail after it.
        const long start = toSamples (settleSeconds + j * placementStepSeconds);
        for (std::size_t i = 0; i < hit.size(); ++i)
            e.withEvent[static_cast<std::size_t> (start) + i] += hit[i];
        // One past the last sample of the hit: from here on the event signal equals the bed again,
        // which the comparison relies on.
        e.end = start + static_cast<long> (hit.size());
        s.events.push_back (std::move (e));
    }
    return s;
}

/** Pink noise 20 dB louder for `seconds` over the same noise at -14 dBFS RMS. */
RecoveryStimulus loudNoise (const std::string& name, double seconds, double tailSeconds, unsigned seed)
{
    RecoveryStimulus s;
    s.name = name;
    s.bed = makePinkNoise (settleSeconds + seconds + tailSeconds, seed, -14.0);
    RecoveryStimulus::Event e;
    // Copying the bed and scaling a stretch of it keeps the noise identical on both sides, so that
    // level differences after the end come from the processor and not from the random signal.
    e.withEvent = s.bed;
    const long start = toSamples (settleSeconds);
    e.end = start + toSamples (seconds);
    for (long i = start; i < e.end; ++i)
        e.withEvent[static_cast<std::size_t> (i)] *= 10.0f;
    s.events.push_back (std::move (e));
    return s;
}

/** A 1 kHz tone stepped from -10 dBFS up to 0 dBFS for `seconds` and back. */
RecoveryStimulus toneStep (const std::string& name, double seconds, double tailSeconds)
{
    RecoveryStimulus s;
    s.name = name;
    RecoveryStimulus::Event e;
    const long start = toSamples (settleSeconds);
    e.end = start + toSamples (seconds);
    const long n = e.end + toSamples (tailSeconds);
    const double quiet = std::pow (10.0, -10.0 / 20.0);
    for (long i = 0; i < n; ++i)
    {
        const double tone = std::sin (2.0 * pi * 1000.0 * double (i) / fs);
        s.bed.push_back (static_cast<float> (quiet * tone));
        // The same tone sample feeds both signals, so they differ only inside [start, end) and
        // stay in phase throughout.
        e.withEvent.push_back (static_cast<float> ((i >= start && i < e.end ? 1.0 : quiet) * tone));
    }
    s.events.push_back (std::move (e));
    return s;
}
} // namespace

Recovery measureRecovery (const ProcessorFactory& factory, const RecoveryStimulus& stimulus)
{
    // The bed is the common reference for all events, so its output is computed once.
    const auto bedOutput = run (factory, stimulus.bed);
    const auto traceHops =
        static_cast<std::size_t> (std::lround (Recovery::traceStepSeconds * fs / hopSamples));
    // The largest value of the first 50 ms counts as the reduction just after the event:
    // the filters of the chain still ring with it for a few milliseconds.
    const auto settledHops = static_cast<std::size_t> (0.05 * fs / hopSamples);
    constexpr double floorPower = 1e-30;

    Recovery mean;
    for (const auto& event : stimulus.events)
    {
        const auto bedPowers = windowPowers (bedOutput, event.end);
        const auto eventPowers = windowPowers (run (factory, event.withEvent), event.end);
        std::vector<double> extraDb (std::min (bedPowers.size(), eventPowers.size()));
        // Bed over event, so the value is positive while the event still holds the output down: a
        // quarter of the bed's power reads as about 6 dB. The floor keeps silent windows at 0 dB.
        for (std::size_t k = 0; k < extraDb.size(); ++k)
            extraDb[k] = 10.0 * std::log10 ((bedPowers[k] + floorPower) / (eventPowers[k] + floorPower));
        if (extraDb.empty())
            continue;

        const double extra = *std::max_element (
            extraDb.begin(), extraDb.begin() + long (std::min (settledHops, extraDb.size())));
        mean.extraReductionDb += extra;
        // Relative to this event's own peak: with 10 dB of extra reduction the time runs until the
        // trace stays at or below 3.7 dB. The 1 dB time below uses an absolute level instead.
        mean.recoverySeconds += secondsUntilBelow (extraDb, remainingShare * extra);
        mean.belowOneDbSeconds += secondsUntilBelow (extraDb, 1.0);
        // Rounds up, because the point at hop 0 counts too: 25 hops at 10 hops per point give
        // points 0, 10 and 20.
        const std::size_t points = (extraDb.size() + traceHops - 1) / traceHops;
        // The first event sets the length and a shorter one cuts it, so each point left in the
        // mean trace has a contribution from every event added so far.
        if (mean.traceDb.empty() || points < mean.traceDb.size())
            mean.traceDb.resize (points, 0.0);
        for (std::size_t k = 0; k < mean.traceDb.size(); ++k)
            mean.traceDb[k] += extraDb[k * traceHops];
    }
    // Without events the divisor is 1 and the results stay at zero.
    const double count = double (std::max<std::size_t> (stimulus.events.size(), 1));
    mean.extraReductionDb /= count;
    mean.recoverySeconds /= count;
    mean.belowOneDbSeconds /= count;
    for (auto& v : mean.traceDb)
        v /= count;
    return mean;
}

std::vector<float> makePinkNoise (double seconds, unsigned seed, double rmsDb)
{
    // Octave-spaced one-pole low-passes of white noise, each weighted by the square root
    // of its cutoff, add up to a spectrum falling by about 3 dB per octave between them.
    std::mt19937 random (seed);
    std::normal_distribution<double> gaussian (0.0, 1.0);
    std::vector<FirstOrderFilter> bands;
    std::vector<double> weights;
    // Ten bands, from 30 Hz up to 15360 Hz.
    for (double hz = 30.0; hz <= 16000.0; hz *= 2.0)
    {
        bands.emplace_back();
        bands.back().setLowPass (hz, fs);
        // The amplitude weight falls with the root of the cutoff, so the power weight halves with
        // each octave, which is 3 dB.
        weights.push_back (1.0 / std::sqrt (hz));
    }
    FirstOrderFilter highPass;
    highPass.setHighPass (20.0, fs);
    std::vector<float> x (static_cast<std::size_t> (toSamples (seconds)));
    for (auto& v : x)
    {
        double sum = 0.0;
        // Each band draws its own noise value, so the bands are uncorrelated and their powers add.
        // One shared value would make them sum in amplitude and change the slope.
        for (std::size_t b = 0; b < bands.size(); ++b)
            sum += weights[b] * bands[b].process (gaussian (random));
        v = static_cast<float> (highPass.process (sum));
    }
    // Scaling comes last, after the high-pass, so that the RMS holds for the finished signal.
    scaleToRms (x, rmsDb);
    return x;
}

std::vector<float> makeHit (unsigned seed, double peak)
{
    std::mt19937 random (seed);
    std::normal_distribution<double> gaussian (0.0, 1.0);
    FirstOrderFilter crackTone;
    crackTone.setHighPass (1500.0, fs);
    std::vector<float> hit (static_cast<std::size_t> (toSamples (0.15)));
    double largest = 0.0;
    for (std::size_t i = 0; i < hit.size(); ++i)
    {
        const double t = double (i) / fs;
        const double fade = 0.5 + 0.5 * std::cos (pi * t / 0.15); // ends at exactly zero
        // The phase integrates a pitch that falls from 145 Hz to 55 Hz with a 30 ms time constant.
        const double thump = std::sin (2.0 * pi * (55.0 * t + 90.0 * 0.03 * (1.0 - std::exp (-t / 0.03)))) *
                             std::exp (-t / 0.06);
        const double crack = 0.6 * crackTone.process (gaussian (random)) * std::exp (-t / 0.015);
        hit[i] = static_cast<float> ((thump + crack) * fade);
        largest = std::max (largest, std::abs (double (hit[i])));
    }
    // Scales by the largest absolute sample so that the hit reaches `peak` whatever the seed; a
    // peak above 1 goes past full scale on purpose of the caller's level.
    for (auto& v : hit)
        v = static_cast<float> (v * peak / largest);
    return hit;
}

std::vector<RecoveryStimulus> makeRecoveryStimuli (double tailSeconds)
{
    // The seeds are fixed so that different processors meet the same signals. Event lengths run
    // from a 50 ms burst to a 10 s passage, which shows whether recovery depends on how long the
    // loud part lasted.
    std::vector<RecoveryStimulus> stimuli;
    stimuli.push_back (hitOnBed ("hit on quiet bed", -30.0, tailSeconds, 21));
    stimuli.push_back (hitOnBed ("hit on music", -18.0, tailSeconds, 22));
    stimuli.push_back (toneStep ("tone burst 50 ms", 0.05, tailSeconds));
    stimuli.push_back (toneStep ("tone burst 300 ms", 0.3, tailSeconds));
    stimuli.push_back (toneStep ("held tone 4 s", 4.0, tailSeconds));
    stimuli.push_back (loudNoise ("noise passage 2 s", 2.0, tailSeconds, 25));
    stimuli.push_back (loudNoise ("noise passage 10 s", 10.0, tailSeconds, 26));
    return stimuli;
}
} // namespace device
