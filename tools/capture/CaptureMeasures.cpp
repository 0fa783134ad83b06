/*
 * Turns stretches of signal and output into levels, gains, recovery times and an error ratio.
 * Apart from that ratio the measures rest on levelDb: gain is the level difference over the same
 * samples, gain reduction is the small-signal gain minus a step's gain, and burst recovery follows
 * the gain frame by frame. Vectors of step gains run parallel to the staircase in signalLayout,
 * and ranges are not checked against the vector sizes.
 */
#include "CaptureMeasures.h"

#include "SignalLayout.h"

#include <algorithm>
#include <cmath>

namespace capture
{
namespace
{
constexpr long frame = 480; // 10 ms

double gainDb (const std::vector<float>& signal, const std::vector<float>& output, long start, long length)
{
    return levelDb (output, start, length) - levelDb (signal, start, length);
}
} // namespace

double levelDb (const std::vector<float>& x, long start, long length)
{
    double sum = 0.0;
    for (long k = start; k < start + length; ++k)
        sum += double (x[size_t (k)]) * double (x[size_t (k)]);
    const double meanSquare = length > 0 ? sum / double (length) : 0.0;
    // A mean square of 1e-20 is exactly -200 dB, so the floor joins the curve without a jump and
    // log10 never sees zero. 0.01 gives -20 dB.
    return meanSquare > 1e-20 ? 10.0 * std::log10 (meanSquare) : -200.0;
}

std::vector<double> staircaseGainsDb (const std::vector<float>& signal, const std::vector<float>& output)
{
    const long tail = samplesFor (0.4);
    std::vector<double> gains;
    for (const auto& step : signalLayout().staircase)
        gains.push_back (gainDb (signal, output, step.span.end() - tail, tail));
    return gains;
}

double smallSignalGainDb (const std::vector<double>& stepGainsDb)
{
    std::vector<double> quiet;
    const auto& steps = signalLayout().staircase;
    for (size_t k = 0; k < steps.size(); ++k)
        if (steps[k].levelDb <= -45.0)
            quiet.push_back (stepGainsDb[k]);
    std::sort (quiet.begin(), quiet.end());
    // At least one step must lie at or below -45 dB, or quiet is empty here. An even count takes
    // the upper middle gain.
    return quiet[quiet.size() / 2];
}

std::vector<double> gainReductionsDb (const std::vector<double>& stepGainsDb)
{
    const double reference = smallSignalGainDb (stepGainsDb);
    std::vector<double> reductions;
    for (double g : stepGainsDb)
        reductions.push_back (reference - g);
    return reductions;
}

std::vector<BurstRecovery> burstRecoveries (const std::vector<float>& signal,
                                            const std::vector<float>& output,
                                            const std::vector<BurstRecovery>* reference)
{
    std::vector<BurstRecovery> result;
    for (const auto& b : signalLayout().bursts)
    {
        // The probe's gain in the second before the burst is the reference: the quiet probe
        // has let the device rest since the last loud section.
        const long frames = b.after.length / frame;
        const double settled = gainDb (signal, output, b.before.end() - samplesFor (1.0), samplesFor (1.0));
        std::vector<double> extra;
        for (long f = 0; f < frames; ++f)
            extra.push_back (settled - gainDb (signal, output, b.after.start + f * frame, frame));
        BurstRecovery r;
        // The peak is sought in the first 5 frames (50 ms) only, and b.after must hold at least
        // one frame.
        r.extraReductionDb = *std::max_element (extra.begin(), extra.begin() + std::min (frames, 5L));
        // result grows by one per burst, so its size is the current burst's index in reference.
        const double timedFrom =
            reference != nullptr ? (*reference)[result.size()].extraReductionDb : r.extraReductionDb;
        // The scan keeps the last frame above the threshold, so a brief dip does not end the
        // timing. Timed from 10 dB, the threshold is 3.7 dB; if frame 24 is the last above it, the
        // time is 25 frames, 0.25 s.
        long last = 0;
        for (long f = 0; f < frames; ++f)
            if (extra[size_t (f)] > 0.37 * timedFrom)
                last = f + 1;
        r.recoverySeconds = double (last * frame) / sampleRate;
        result.push_back (r);
    }
    return result;
}

double errorToSignalRatio (const std::vector<float>& a, const std::vector<float>& b, long start, long length)
{
    double error = 0.0, reference = 0.0;
    for (long k = start; k < start + length; ++k)
    {
        const double d = double (a[size_t (k)]) - double (b[size_t (k)]);
        error += d * d;
        reference += double (b[size_t (k)]) * double (b[size_t (k)]);
    }
    // Only b is in the denominator, so swapping a and b changes the result. A silent b gives 1.0,
    // the same as an all-zero a against a sounding b.
    return reference > 0.0 ? error / reference : 1.0;
}
} // namespace capture
