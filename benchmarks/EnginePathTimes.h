#pragma once

#include "model/LstmPaths.h"

#include <vector>

/** Multiply-adds of one step of the 1-input model: 160 gate sums of 1 input and 40 hidden
    values, and the 40 of the dense output. */
inline constexpr double multiplyAddsPerStep = 160.0 * 41.0 + 40.0;

/** The median time of one engine path, in ns per sample per channel. */
struct EnginePathTime
{
    nvx30d::model::LstmPath path;
    double nanoseconds;
};

/** Times every supported path on the test model in rounds of blockSize samples of noise, one
    block per path in turn, so drifting load on a shared machine hits all of them alike. */
std::vector<EnginePathTime> timeEnginePaths (int rounds, int blockSize);

/** The default path's step at each of the sample rates, timed as timeEnginePaths times the paths:
    above the training rate every step reads and records the state history. */
std::vector<double> timeEngineAtRates (const std::vector<double>& sampleRates, int rounds, int blockSize);

/** The median of values; 0 for none. */
double median (std::vector<double> values);
