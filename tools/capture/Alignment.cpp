/*
 * Finds how many samples a recording lags the played signal, and shifts it back by a given lag.
 * findAlignment slides the start sweep over the recording, checks the lag it finds against the
 * blips, then repeats the search with the end sweep to expose clock drift; the first check that
 * fails throws Refusal. Sweep and blip positions come from signalLayout, so signal must be the one
 * that layout describes.
 */
#include "Alignment.h"

#include "Refusal.h"
#include "SignalLayout.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace capture
{
namespace
{
constexpr double minimumSweepMatch = 0.5;
constexpr long blipTolerance = 2;

struct Match
{
    long lag = 0;
    double correlation = 0.0; ///< signed, normalised
};

/** Correlation of signal[span] with recording[span + lag], eight running sums so the loop vectorises. */
double correlationAt (const float* s, const float* r, long length)
{
    float sums[8] = {};
    long k = 0;
    for (; k + 8 <= length; k += 8)
        for (int j = 0; j < 8; ++j)
            sums[j] += s[k + j] * r[k + j];
    double total = 0.0;
    for (float v : sums)
        total += double (v);
    for (; k < length; ++k)
        total += double (s[k]) * double (r[k]);
    return total;
}

double energy (const float* x, long length)
{
    double e = 0.0;
    for (long k = 0; k < length; ++k)
        e += double (x[k]) * double (x[k]);
    return e;
}

Match matchSweep (const std::vector<float>& signal, const std::vector<float>& recording, Span sweep)
{
    // The cap keeps lag + sweep.end() inside the recording. A recording shorter than the sweep's
    // end gives a negative lastLag, no pass through the loop, and a correlation of 0 that
    // findAlignment refuses.
    const long lastLag = std::min (maxLatencySamples, long (recording.size()) - sweep.end());
    Match best;
    double bestAbs = -1.0;
    for (long lag = 0; lag <= lastLag; ++lag)
    {
        const double c =
            correlationAt (signal.data() + sweep.start, recording.data() + sweep.start + lag, sweep.length);
        // The absolute value lets an inverted sweep win too, while the stored sign later sets
        // isInverted. On a tie the smaller lag stays.
        if (std::abs (c) > bestAbs)
        {
            bestAbs = std::abs (c);
            best.lag = lag;
            best.correlation = c;
        }
    }
    if (bestAbs < 0.0)
        return best;
    // Dividing by both energies makes the match independent of the device's gain: a copy at half
    // level still gives 1.0. A silent recording has norm 0 and counts as no match.
    const double norm = std::sqrt (energy (signal.data() + sweep.start, sweep.length) *
                                   energy (recording.data() + sweep.start + best.lag, sweep.length));
    best.correlation = norm > 0.0 ? best.correlation / norm : 0.0;
    return best;
}

/** The lag of the largest sample near each blip, the median over the blips. */
long blipLag (const std::vector<float>& recording, const std::vector<long>& blips, long lag)
{
    std::vector<long> lags;
    for (long b : blips)
    {
        long where = -1;
        float largest = -1.0f;
        for (long k = std::max (0L, b + lag - 24); k <= b + lag + 24 && k < long (recording.size()); ++k)
            if (std::abs (recording[size_t (k)]) > largest)
            {
                largest = std::abs (recording[size_t (k)]);
                where = k;
            }
        lags.push_back (where - b);
    }
    // The median lets one misplaced blip be outvoted: lags 300, 301 and 322 give 301. blips must
    // not be empty.
    std::sort (lags.begin(), lags.end());
    return lags[lags.size() / 2];
}
} // namespace

Alignment findAlignment (const std::vector<float>& signal, const std::vector<float>& recording)
{
    const auto& layout = signalLayout();
    const auto start = matchSweep (signal, recording, layout.syncStart.sweep);
    // maxLatencySamples is the last lag tried, so a best match there may still be rising towards a
    // later peak and is refused as well.
    if (std::abs (start.correlation) < minimumSweepMatch || start.lag >= maxLatencySamples)
        throw Refusal ("no start sweep found at a latency of 0 to " + std::to_string (maxLatencySamples) +
                       " samples (best match " + std::to_string (int (std::abs (start.correlation) * 100.0)) +
                       " %): the recording must hold the whole signal, started no later than the signal");
    Alignment a;
    a.latency = start.lag;
    a.isInverted = start.correlation < 0.0;
    a.sweepMatch = std::abs (start.correlation);
    a.blipLatency = blipLag (recording, layout.syncStart.blips, a.latency);
    if (std::abs (a.blipLatency - a.latency) > blipTolerance)
        throw Refusal ("the blips put the latency at " + std::to_string (a.blipLatency) +
                       " samples, the sweep at " + std::to_string (a.latency) +
                       ": the return is not a clean copy of the send");

    // This search covers the whole lag range again, not just the surroundings of a.latency, so a
    // drift shows as a difference between two independent results: 300 and 301 pass, 300 and 302
    // are refused.
    const auto end = matchSweep (signal, recording, layout.syncEnd.sweep);
    if (std::abs (end.correlation) < minimumSweepMatch)
        throw Refusal ("no end sweep found (best match " +
                       std::to_string (int (std::abs (end.correlation) * 100.0)) +
                       " %): the recording stops early or its clock drifts against the signal's");
    a.endLatency = end.lag;
    if (std::abs (a.endLatency - a.latency) > 1)
        throw Refusal ("clock drift: the latency is " + std::to_string (a.latency) +
                       " samples at the start and " + std::to_string (a.endLatency) +
                       " at the end: play and record on one clock (one interface, or word clock)");
    return a;
}

std::vector<float> alignRecording (const std::vector<float>& recording, long latency, long length)
{
    // The zeros become the padding. With 1000 recorded samples, latency 300 and length 900, 700
    // samples are copied and 200 stay 0. latency must not be negative, as it offsets begin().
    std::vector<float> aligned (size_t (length), 0.0f);
    const long available = std::min (length, long (recording.size()) - latency);
    if (available > 0)
        std::copy_n (recording.begin() + latency, available, aligned.begin());
    return aligned;
}
} // namespace capture
