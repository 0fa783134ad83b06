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

/** The quiet steady tone that leads a model from its lowest noise state to the state a new
    processor starts from: its RMS level (dBFS), frequency and length. */
inline constexpr float startToneLevelDb = -40.0f;
inline constexpr double startToneHz = 1000.0;
inline constexpr int startToneSamples = 48000;

/** The settled states of one model: one per noise level, the lowest level first, and the state
    to start from when nothing has been heard yet. */
struct SettledStates
{
    std::array<LstmState, numSettledLevels> levels;
    LstmState start;
};

/** The states a copy of model reaches on uniform noise at each level in turn, from all-zero
    states, each level continuing from the state of the one below; and then, from the lowest
    level's state, on a second of a quiet steady tone. Noise leaves the slow units of some models
    where quiet program material never puts them, so a model started from a noise state spends a
    second or two coming up to its level on quiet material; after the tone it starts there.
    The input is the same on every call, so the states depend only on the model (and, by a
    rounding, on the engine path). Runs 2-input models with the conditioning input at 0.
    Allocates; not real-time safe. */
[[nodiscard]] SettledStates settleModel (const RT_LSTM& model);

/** The same levels, reached from the given state instead of from all-zero states, for a model
    that was trained to start elsewhere; start is that state itself. */
[[nodiscard]] SettledStates settleModelFrom (const RT_LSTM& model, const LstmState& from);
} // namespace nvx30d::model
