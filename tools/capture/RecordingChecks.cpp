/*
 * Decides whether a recording is fit for use and collects its figures on the way. Format, clipping
 * and noise are judged on the raw samples; only then is the recording aligned, and the compression
 * and replicate checks read the aligned copy at positions taken from the signal layout. A failed
 * check throws with a message for the user, so each step can take the earlier ones as passed.
 */
#include "RecordingChecks.h"

#include "CaptureMeasures.h"
#include "Refusal.h"
#include "SignalLayout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace capture
{
namespace
{
// The pattern must hold exactly one conversion for a double. Text beyond 63 characters would be
// cut, not overrun the buffer.
std::string format (const char* pattern, double value)
{
    char text[64];
    std::snprintf (text, sizeof text, pattern, value);
    return text;
}

std::string timeOf (long sample)
{
    // Fractions of a second are dropped: sample 4560000 is second 95 and reads 1:35.
    const long seconds = long (double (sample) / sampleRate);
    char text[32];
    std::snprintf (text, sizeof text, "%ld:%02ld", seconds / 60, seconds % 60);
    return text;
}

void checkFormat (const Recording& signal, int version, const Recording& recording)
{
    // The signal's own rate is settled first, so the next message can state it as 48000 Hz. Rates
    // are doubles, hence the half hertz of tolerance instead of an exact comparison.
    if (std::abs (signal.sampleRate - sampleRate) > 0.5)
        throw Refusal ("the signal is at " + format ("%.0f", signal.sampleRate) +
                       " Hz, not 48000 Hz: use the file that 'nvx30d-capture signal' wrote");
    if (std::abs (recording.sampleRate - signal.sampleRate) > 0.5)
        throw Refusal ("the recording is at " + format ("%.0f", recording.sampleRate) +
                       " Hz and the signal at 48000 Hz: play and record the session at 48000 Hz");
    // Version 0 is what readSignalVersion returns when it finds no tag. This precedes the length
    // check because the layout's length holds only for the version this tool knows.
    if (version != signalVersion)
        throw Refusal (version == 0
                           ? std::string ("the signal file carries no capture signal version: use the "
                                          "file that 'nvx30d-capture signal' wrote")
                           : "the signal is version " + std::to_string (version) +
                                 ", this tool reads version " + std::to_string (signalVersion));
    if (long (signal.samples.size()) != signalLayout().totalLength)
        throw Refusal ("the signal file has the wrong length for version " + std::to_string (signalVersion) +
                       ": use the file that 'nvx30d-capture signal' wrote");
    // Subtracting as doubles lets a short recording come out negative, where the unsigned sizes
    // would wrap. Accepted is anything from 24000 samples short to 2880000 samples long.
    const double difference = double (recording.samples.size()) - double (signal.samples.size());
    if (difference < -maxShortfallSeconds * sampleRate)
        throw Refusal ("the recording is " + format ("%.1f", -difference / sampleRate) +
                       " s shorter than the signal: record the whole signal");
    if (difference > maxTailSeconds * sampleRate)
        throw Refusal ("the recording is " + format ("%.1f", difference / sampleRate) +
                       " s longer than the signal (at most 60 s of tail are trimmed): is it the right file?");
}

/** Clipping shows as flat tops: runs of three or more samples held at the recording's peak.
    A float render may exceed full scale without clipping, so only a peak near or above full
    scale that is held counts. */
double checkClipping (const std::vector<float>& x)
{
    float peak = 0.0f;
    for (float s : x)
        peak = std::max (peak, std::abs (s));
    // An all-zero recording has no logarithm, so it reports -200 dB.
    const double peakDb = peak > 0.0f ? 20.0 * std::log10 (double (peak)) : -200.0;
    if (peak < float (clipLevel))
        return peakDb;
    // The small tolerance lets samples that differ from the peak by rounding count as held: with a
    // peak of 1.0, everything from 0.9999 up does.
    const float held = peak * 0.9999f;
    long clipped = 0, first = -1, run = 0;
    for (size_t k = 0; k < x.size(); ++k)
    {
        run = std::abs (x[k]) >= held ? run + 1 : 0;
        // Testing for exactly 3 counts a plateau once, however long it is. The run began two
        // samples earlier: if the third held sample is 102, the first is 100.
        if (run == 3 && clipped++ == 0)
            first = long (k) - 2;
    }
    if (clipped > 0)
        throw Refusal ("the return clips: " + std::to_string (clipped) + " flat-topped peaks at " +
                       format ("%.1f", peakDb) + " dBFS, the first at " + timeOf (first) +
                       ": lower the device's output or the return gain and record again");
    return peakDb;
}

/** RMS of the long silences, skipping their first two seconds (the latency and any tail). */
double checkNoiseFloor (const std::vector<float>& x)
{
    double sum = 0.0;
    long count = 0;
    // The spans are positions in the signal, applied here to the raw recording. That may end up to
    // half a second early, so the loop also stops at its last sample.
    for (const auto& s : signalLayout().longSilences)
        for (long k = s.start + samplesFor (2.0); k < s.end() && k < long (x.size()); ++k, ++count)
            sum += double (x[size_t (k)]) * double (x[size_t (k)]);
    // The mean of squares is a power, hence the factor 10: an RMS of 0.001 gives 1e-6 and -60 dB.
    // With no samples or pure digital silence the logarithm is avoided.
    const double floorDb = count > 0 && sum > 0.0 ? 10.0 * std::log10 (sum / double (count)) : -200.0;
    if (floorDb > maxNoiseFloorDb)
        throw Refusal ("the return is noisy: " + format ("%.1f", floorDb) +
                       " dBFS RMS in the silences (at most -50 dBFS): is the device connected and "
                       "the return gain set?");
    return floorDb;
}
} // namespace

CheckedRecording checkRecording (const Recording& signal, int version, const Recording& recording)
{
    checkFormat (signal, version, recording);
    CheckedRecording c;
    c.peakDb = checkClipping (recording.samples);
    c.noiseFloorDb = checkNoiseFloor (recording.samples);
    c.alignment = findAlignment (signal.samples, recording.samples);
    // Having the signal's length, the aligned copy can be indexed with layout positions directly;
    // the passages cut out below rely on that.
    c.aligned = alignRecording (recording.samples, c.alignment.latency, long (signal.samples.size()));

    const auto gains = staircaseGainsDb (signal.samples, c.aligned);
    const auto reductions = gainReductionsDb (gains);
    c.smallSignalGainDb = smallSignalGainDb (gains);
    // The staircase's last three steps are averaged, so one uneven step does not decide alone. The
    // list must hold at least three.
    c.topReductionDb = (reductions.end()[-1] + reductions.end()[-2] + reductions.end()[-3]) / 3.0;
    if (c.topReductionDb < minTopReductionDb)
        throw Refusal ("the device reduces the loudest steps by only " + format ("%.1f", c.topReductionDb) +
                       " dB (at least 3 dB): raise the send level or lower the device's threshold");

    const auto& layout = signalLayout();
    // The second passage is cut with the first one's length, moved by the distance between their
    // starts, so both vectors have the same size and line up sample by sample.
    const long offset = layout.validationEnd.span.start - layout.validationStart.span.start;
    std::vector<float> start (c.aligned.begin() + layout.validationStart.span.start,
                              c.aligned.begin() + layout.validationStart.span.end());
    std::vector<float> end (c.aligned.begin() + layout.validationStart.span.start + offset,
                            c.aligned.begin() + layout.validationStart.span.end() + offset);
    // The passage at the start is the reference and the one at the end is measured against it. The
    // ratio is a fraction: 0.02 is 2 %, and the limit of 0.05 is the 5 % of the message.
    c.replicateEsr = errorToSignalRatio (end, start, 0, long (start.size()));
    if (c.replicateEsr > maxReplicateEsr)
        throw Refusal ("the device differs from itself by " + format ("%.1f", c.replicateEsr * 100.0) +
                       " % (the validation passage at the end against the start; at most 5 %): let it warm "
                       "up, touch no control and record again");
    return c;
}
} // namespace capture
