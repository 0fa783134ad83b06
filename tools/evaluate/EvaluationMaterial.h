#pragma once

#include "RecoveryMeasurement.h"

#include <string>
#include <vector>

namespace evaluate
{
/** The held-out recorded material that tools/dataset/make_dataset.py writes under
    DATA/evaluation (test split only, at program level): programs of music, drum grooves
    and arrangements at about -18 dBFS RMS, single drum hits with peak 1 and stretches of
    music with RMS 1 for the quiet bed. */
struct EvaluationMaterial
{
    std::vector<std::vector<float>> programs, hits, beds;
};

/** Throws std::runtime_error naming what is missing. */
[[nodiscard]] EvaluationMaterial loadEvaluationMaterial (const std::string& dataDir);

/** Drum hits of the material cut to 150 ms with a +6 dBFS peak, on the first 30 s of a
    bed at -30 dBFS RMS, at four points from 8 s on. */
[[nodiscard]] device::RecoveryStimulus hitOnBed (const std::vector<float>& bed,
                                                 const std::vector<std::vector<float>>& hits);

/** A bed at -20 dBFS RMS, 20 dB louder for 2 s from 8 s on; the event ends with the loud part. */
[[nodiscard]] device::RecoveryStimulus loudPassage (const std::vector<float>& bed);
} // namespace evaluate
