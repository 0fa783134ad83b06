#pragma once

#include <vector>

/** Measures read from the sections of the capture signal, for the recording and for a model's
    output alike. Every signal is the whole capture signal's length, aligned to it. */
namespace capture
{
/** RMS level in dBFS of samples [start, start + length); -200 for silence. */
[[nodiscard]] double levelDb (const std::vector<float>& x, long start, long length);

/** Gain (output over input, dB) of each staircase step, over its last 0.4 s. */
[[nodiscard]] std::vector<double> staircaseGainsDb (const std::vector<float>& signal,
                                                    const std::vector<float>& output);

/** The gain of the quietest steps (-60 to -45 dBFS), the device's small-signal gain. */
[[nodiscard]] double smallSignalGainDb (const std::vector<double>& stepGainsDb);

/** Gain reduction of each step against the small-signal gain (dB, >= 0 means reduction). */
[[nodiscard]] std::vector<double> gainReductionsDb (const std::vector<double>& stepGainsDb);

/** How the gain comes back after each burst: the extra reduction left (against the probe's gain
    just before the burst) and the time until 63 % of it has recovered. */
struct BurstRecovery
{
    double extraReductionDb = 0.0;
    double recoverySeconds = 0.0;
};

/** The recovery after every burst. With `reference` (the device's, burst for burst), the time
    runs until the extra reduction stays below 37 % of the reference's: a model that reaches less
    reduction, or reaches it late, is then timed against the same level as the device, not against
    its own smaller peak, which would make a matching release look slow. */
[[nodiscard]] std::vector<BurstRecovery>
burstRecoveries (const std::vector<float>& signal, const std::vector<float>& output,
                 const std::vector<BurstRecovery>* reference = nullptr);

/** sum (a - b)^2 / sum b^2 over [start, start + length). */
[[nodiscard]] double errorToSignalRatio (const std::vector<float>& a, const std::vector<float>& b, long start,
                                         long length);
} // namespace capture
