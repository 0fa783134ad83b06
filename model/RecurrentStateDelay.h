#pragma once

#include "model/LstmSlot.h"

#include <algorithm>
#include <cmath>

namespace nvx30d::model
{

/** The hidden and cell states of the last steps of an LSTM slot, so that each step can start
    from the state of `delay` samples back instead of the previous sample.

    A network trained at 48 kHz and run at R times that rate advances its state once per
    48 kHz period when every step reads the state of R samples back: its time constants then
    stay those it was trained with. A fractional delay interpolates linearly between the two
    neighbouring whole delays. Delays below 1 are not possible (they would need states not yet
    computed) and are raised to 1; delays above maxDelay are lowered to it.

    Everything lives inside the object; nothing here allocates. Used by one thread at a time. */
class RecurrentStateDelay
{
public:
    /** The longest delay: host rates up to 16 times the training rate. */
    static constexpr int maxDelay = 16;

    /** Sets the delay in samples and clears the history. Real-time safe. */
    void setDelay (double samples) noexcept
    {
        const double clamped = std::isfinite (samples) ? std::clamp (samples, 1.0, double (maxDelay)) : 1.0;
        wholeDelay = static_cast<int> (std::floor (clamped));
        fraction = static_cast<float> (clamped - wholeDelay);
        clear();
    }

    /** True when the delay is other than one sample, i.e. when steps need the history. */
    [[nodiscard]] bool isActive() const noexcept { return wholeDelay != 1 || fraction != 0.0f; }

    /** Forgets every past state (they all read as zero, like a slot after its reset). */
    void clear() noexcept
    {
        for (auto& state : history)
        {
            std::fill (std::begin (state.hidden), std::end (state.hidden), 0.0f);
            std::fill (std::begin (state.cell), std::end (state.cell), 0.0f);
        }
        newest = 0;
    }

    /** Writes the state of `delay` samples back into hidden and cell, before a step. Defined
        out of line: the engine's step code is compiled once per instruction set and calls it. */
    void loadDelayed (float* hidden, float* cell) const noexcept;

    /** Records the state a step has just produced; it becomes the state of one sample back.
        Out of line for the same reason as loadDelayed. */
    void push (const float* hidden, const float* cell) noexcept;

    /** Makes every past state equal to hidden and cell, as if the slot had held them for the
        whole history (after a state was copied into the slot). */
    void fill (const float* hidden, const float* cell) noexcept;

private:
    struct State
    {
        alignas (16) float hidden[lstmHiddenSize];
        alignas (16) float cell[lstmHiddenSize];
    };

    // A fractional maxDelay is never set, so the far neighbour is at most maxDelay back.
    static constexpr int historyLength = maxDelay;

    /** The state pushed `samplesBack` pushes ago (1 is the newest). */
    [[nodiscard]] const State& stateAt (int samplesBack) const noexcept
    {
        return history[(newest - (samplesBack - 1) + historyLength) % historyLength];
    }

    State history[historyLength]{};
    int newest = 0;
    int wholeDelay = 1;
    float fraction = 0.0f;
};

} // namespace nvx30d::model
