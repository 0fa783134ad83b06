#pragma once

#include "model/LstmSlot.h"

#include <array>

class RT_LSTM;

namespace nvx30d::model
{
/** The input levels, dBFS RMS, that a model's states are settled at: from the lowest up in
    equal steps. */
inline constexpr int numSettledLevels = 7;
inline constexpr float lowestSettledLevelDb = -40.0f;
inline constexpr float settledLevelStepDb = 6.0f;

/** One state per level, the lowest level first. */
using SettledStates = std::array<LstmState, numSettledLevels>;

/** The states a copy of model reaches on uniform noise at each level in turn, from all-zero
    states, each level continuing from the state of the one below. The noise is the same on every
    call, so the states depend only on the model (and, by a rounding, on the engine path). Runs
    2-input models with the conditioning input at 0. Allocates; not real-time safe. */
[[nodiscard]] SettledStates settleOnNoise (const RT_LSTM& model);
} // namespace nvx30d::model
