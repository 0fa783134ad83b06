#pragma once

#include "CaptureMeasures.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace capture
{
/** A captured model against the recording it was trained on. */
struct CaptureQuality
{
    double esr = 1.0;             ///< on the two validation passages (never trained on)
    double replicateEsr = 0.0;    ///< the device against itself on the same passage
    double staticErrorDb = 0.0;   ///< largest gain-reduction difference over the staircase
    double recoveryError = 0.0;   ///< largest |model / device - 1| of the burst recovery times
    double hfProductsDb = -200.0; ///< non-harmonic energy above 16 kHz of 7 and 11 kHz tones, re the tone
    std::vector<double> deviceReductionDb, modelReductionDb;
    std::vector<BurstRecovery> deviceBursts, modelBursts;
    std::string label;
};

/** Limits of one quality label; the ESR limit is raised to twice the replicate ESR, since no
    model can follow the device more closely than the device follows itself. */
struct QualityLimits
{
    const char* label;
    double esr, staticErrorDb, recoveryError, hfProductsDb;
};
constexpr QualityLimits qualityLimits[] = {
    {"excellent", 0.01, 0.5, 0.10, -60.0},
    {"good", 0.02, 1.0, 0.20, -50.0},
    {"usable", 0.05, 2.0, 0.35, -40.0},
};

/** Runs the model over the whole signal and measures it against the aligned recording. */
[[nodiscard]] CaptureQuality measureQuality (const nlohmann::json& model, const std::vector<float>& signal,
                                             const std::vector<float>& aligned, double replicateEsr);

/** One figure to choose between models by, lower is better: each measure over its "good" limit,
    at most 5, summed (the high-frequency products only where they exceed it). */
[[nodiscard]] double qualityScore (const CaptureQuality& q);

/** The first label whose every limit the figures meet, else "failed". */
[[nodiscard]] std::string qualityLabel (const CaptureQuality& q);

/** Draws the gain reduction over the staircase, device against model, into a PNG file. */
void plotQuality (const CaptureQuality& q, const std::string& path);
} // namespace capture
