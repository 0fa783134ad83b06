#pragma once

#include <vector>

namespace capture
{
/** Latencies from 0 to this many samples are found. */
constexpr long maxLatencySamples = 12000;

/** How the recording lies against the signal. */
struct Alignment
{
    long latency = 0;        ///< samples the recording lags the signal (from the start sweep)
    long endLatency = 0;     ///< the same from the end sweep
    long blipLatency = 0;    ///< the same from the start blips
    bool isInverted = false; ///< the device (or the cabling) inverts the polarity
    double sweepMatch = 0.0; ///< normalised correlation of the start sweep, 0..1
};

/** Finds the latency by cross-correlating the start and end sweeps of the signal with the
    recording, and checks it against the blips. Throws Refusal when no sweep is found within
    the search range, when the blips disagree, or when start and end differ by more than one
    sample (the recording's clock drifts against the signal's). */
[[nodiscard]] Alignment findAlignment (const std::vector<float>& signal, const std::vector<float>& recording);

/** The recording moved earlier by the latency and cut or padded to the signal's length. */
[[nodiscard]] std::vector<float> alignRecording (const std::vector<float>& recording, long latency,
                                                 long length);
} // namespace capture
