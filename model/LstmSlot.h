#pragma once

#include "model/simd/FloatVec.h"

#include <algorithm>
#include <iterator>

namespace nvx30d::model
{

/** Number of LSTM units of every model the engine runs. */
inline constexpr int lstmHiddenSize = 40;

/** Number of gates of an LSTM cell. */
inline constexpr int lstmNumGates = 4;

/** Rows of the stacked gate matrices: one block of lstmHiddenSize per gate. */
inline constexpr int lstmGateRows = lstmNumGates * lstmHiddenSize;

/** The gates in the order of their row blocks in a model document and in LstmSlot. */
enum class LstmGate
{
    input = 0,
    forget = 1,
    candidate = 2,
    output = 3
};

/** Column of gate g, unit j in the stacked rows of LstmSlot. */
constexpr int lstmGateColumn (LstmGate gate, int unit) noexcept
{
    return static_cast<int> (gate) * lstmHiddenSize + unit;
}

/** Alignment of the weight, state and scratch arrays of a slot: enough for the widest vector
    the engine loads (16 floats). Every row of 160 gate values and every 40-value array then
    starts on a whole vector of 4, 8 or 16 lanes. */
inline constexpr int lstmSlotAlignment = 64;

/** The recurrent state of one layer: what a step carries to the next. Aligned as a slot's own
    state, so a step can run on it in place. */
struct LstmState
{
    alignas (lstmSlotAlignment) float hidden[lstmHiddenSize]{};
    alignas (lstmSlotAlignment) float cell[lstmHiddenSize]{};
};

/** One LSTM layer of 40 units with numInputs inputs, its dense output and its state. Every row of
    160 gate values is the four gate blocks (input, forget, candidate, output) of 40 units each:
    40 four-lane vectors, 20 of eight lanes or 10 of sixteen. The steps that run on it are in
    LstmStep.h, one instantiation per vector width.

    Used by one thread at a time (the audio thread while processing, the loading thread while
    the weights are written). Nothing here allocates. */
template <int numInputs> struct LstmSlot
{
    static_assert (numInputs >= 1 && numInputs <= simd::floatVecLanes, "inputs must fit one vector");

    /** Inputs of the current sample; the lanes from numInputs on stay zero. */
    alignas (16) float inputs[simd::floatVecLanes]{};

    /** kernel[r][lstmGateColumn (g, j)] is the weight of input r for unit j of gate g. */
    alignas (lstmSlotAlignment) float kernel[numInputs][lstmGateRows]{};

    /** recurrent[k][lstmGateColumn (g, j)] is the weight of the previous h[k] for unit j of gate g. */
    alignas (lstmSlotAlignment) float recurrent[lstmHiddenSize][lstmGateRows]{};

    /** Sum of the two bias vectors of the document, per gate column. */
    alignas (lstmSlotAlignment) float bias[lstmGateRows]{};

    alignas (lstmSlotAlignment) float dense[lstmHiddenSize]{};
    float denseBias = 0.0f;

    alignas (lstmSlotAlignment) float hidden[lstmHiddenSize]{};
    alignas (lstmSlotAlignment) float cell[lstmHiddenSize]{};

    /** Dense output of the last step. */
    float output = 0.0f;

    /** Gate pre-activations of the current step; scratch space, kept here so a step needs no stack arrays. */
    alignas (lstmSlotAlignment) float gates[lstmGateRows]{};

    /** Clears the hidden and cell states; keeps the weights. Real-time safe. */
    void resetState() noexcept
    {
        std::fill (std::begin (hidden), std::end (hidden), 0.0f);
        std::fill (std::begin (cell), std::end (cell), 0.0f);
    }
};

} // namespace nvx30d::model
