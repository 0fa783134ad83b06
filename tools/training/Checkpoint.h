#pragma once

#include "AdamOptimiser.h"
#include "TrainerTypes.h"

#include <random>
#include <string>

namespace nvx30d::training
{

/** Everything a run needs to continue exactly where it stopped. */
struct TrainingState
{
    ParameterVector parameters{};
    ParameterVector bestParameters{};
    AdamOptimiser optimiser;
    PlateauSchedule schedule;
    long long numEpochsDone = 0;
    double bestValidationLoss = -1.0; ///< negative until the first epoch
    std::mt19937_64 random;
};

/** Binary checkpoint files: a tag, a version, the state, and a checksum over all of it. */
namespace checkpoint
{

/** Writes the state to path atomically (temporary file, then rename). Throws TrainingError. */
void save (const std::string& path, const TrainingState& state);

/** Reads a file written by save. Throws TrainingError naming the file for a missing, truncated, damaged or
    foreign file. */
[[nodiscard]] TrainingState load (const std::string& path);

} // namespace checkpoint
} // namespace nvx30d::training
