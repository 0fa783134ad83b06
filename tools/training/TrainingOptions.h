#pragma once

#include "TrainerTypes.h"

#include <optional>
#include <string>
#include <vector>

namespace nvx30d::training
{

/** The settings of one nvx30d-train run, as given on its command line. */
struct TrainingOptions
{
    std::string trainList, validList, outDir, exportPath, initPath;
    std::string highFrequencyList; ///< empty: the high-frequency term covers every training sequence
    int numThreads = 0;            ///< 0: all cores
    int windowSamples = 2048;
    int checkpointSamples = 4096; ///< windows longer than this are run in segments of this length
    int batchSize = 16;
    int warmupSamples = 4096;
    double learningRate = 0.005;
    long long maxEpochs = -1; ///< negative: no limit
    double maxMinutes = -1.0; ///< negative: no limit
    LossSettings loss;
    double clipNorm = 1.0;
    unsigned long long seed = 1;
    std::optional<std::pair<double, double>> forgetBiasSpread, inputBiasSpread;
    int plateauPatience = 5;
    double plateauFactor = 0.5;
    double minLearningRate = 1.0e-6;
    bool isHelpRequested = false;
};

/** Parses the arguments after the program name. Throws TrainingError naming the option for an unknown
    option, a missing or malformed value, a value out of range, or a missing required option. */
[[nodiscard]] TrainingOptions parseTrainingOptions (const std::vector<std::string>& arguments);

/** The usage text printed by --help. */
[[nodiscard]] const char* getTrainingUsage() noexcept;

} // namespace nvx30d::training
