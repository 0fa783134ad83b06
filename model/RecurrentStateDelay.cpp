/*
 * Keeps a ring of past LSTM states: push records each step's result, loadDelayed reads back the
 * state the next step starts from, and fill overwrites the whole ring.
 */
#include "model/RecurrentStateDelay.h"

namespace nvx30d::model
{

void RecurrentStateDelay::loadDelayed (float* hidden, float* cell) const noexcept
{
    const State& near = stateAt (wholeDelay);
    if (fraction == 0.0f)
    {
        std::copy (std::begin (near.hidden), std::end (near.hidden), hidden);
        std::copy (std::begin (near.cell), std::end (near.cell), cell);
        return;
    }

    // A delay of 2.25 gives 0.75 of the state two back plus 0.25 of the one three back.
    const State& far = stateAt (wholeDelay + 1);
    const float nearWeight = 1.0f - fraction;
    for (int unit = 0; unit < lstmHiddenSize; ++unit)
    {
        hidden[unit] = nearWeight * near.hidden[unit] + fraction * far.hidden[unit];
        cell[unit] = nearWeight * near.cell[unit] + fraction * far.cell[unit];
    }
}

void RecurrentStateDelay::push (const float* hidden, const float* cell) noexcept
{
    // Moving on before writing overwrites the oldest entry; index 15 wraps to 0.
    newest = (newest + 1) % historyLength;
    std::copy (hidden, hidden + lstmHiddenSize, history[newest].hidden);
    std::copy (cell, cell + lstmHiddenSize, history[newest].cell);
}

void RecurrentStateDelay::fill (const float* hidden, const float* cell) noexcept
{
    for (auto& state : history)
    {
        std::copy (hidden, hidden + lstmHiddenSize, state.hidden);
        std::copy (cell, cell + lstmHiddenSize, state.cell);
    }
}

} // namespace nvx30d::model
