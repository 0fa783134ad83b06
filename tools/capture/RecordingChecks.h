#pragma once

#include "Alignment.h"

#include <vector>

namespace capture
{
/** What the checks found in a usable recording. */
struct CheckedRecording
{
    Alignment alignment;
    std::vector<float> aligned; ///< the recording moved by the latency, the signal's length
    double peakDb = 0.0;
    double noiseFloorDb = 0.0;
    double smallSignalGainDb = 0.0;
    double topReductionDb = 0.0; ///< reduction of the three loudest staircase steps
    double replicateEsr = 0.0;   ///< validation passage at the end against the one at the start
};

/** Thresholds of the checks; see docs/capture.md. */
constexpr double clipLevel = 0.999;
constexpr double maxNoiseFloorDb = -50.0;
constexpr double minTopReductionDb = 3.0;
constexpr double maxReplicateEsr = 0.05;
constexpr double maxTailSeconds = 60.0;
constexpr double maxShortfallSeconds = 0.5;

struct Recording
{
    std::vector<float> samples;
    double sampleRate = 0.0;
};

/** Runs every check on the recording of the capture signal, in order: sample rates, the
    signal's version and length, the recording's length, clipping, noise floor, alignment,
    that the device compresses, and the replicate. Throws Refusal at the first that fails. */
[[nodiscard]] CheckedRecording checkRecording (const Recording& signal, int signalVersion,
                                               const Recording& recording);
} // namespace capture
