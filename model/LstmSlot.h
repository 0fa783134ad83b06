#pragma once

#include "model/LstmMaths.h"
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

/** One LSTM layer of 40 units with numInputs inputs, its dense output and its state, laid out
    for four-lane vectors: every row of 160 gate values is the four gate blocks (input, forget,
    candidate, output) of 40 units each, i.e. 40 vectors, 16-byte aligned.

    Used by one thread at a time (the audio thread while processing, the loading thread while
    the weights are written). Nothing here allocates. */
template <int numInputs> struct LstmSlot
{
    static_assert (numInputs >= 1 && numInputs <= simd::floatVecLanes, "inputs must fit one vector");

    static constexpr int vectorsPerGate = lstmHiddenSize / simd::floatVecLanes;
    static_assert (lstmHiddenSize % simd::floatVecLanes == 0, "units must fill whole vectors");

    /** Inputs of the current sample; the lanes from numInputs on stay zero. */
    alignas (16) float inputs[simd::floatVecLanes]{};

    /** kernel[r][lstmGateColumn (g, j)] is the weight of input r for unit j of gate g. */
    alignas (16) float kernel[numInputs][lstmGateRows]{};

    /** recurrent[k][lstmGateColumn (g, j)] is the weight of the previous h[k] for unit j of gate g. */
    alignas (16) float recurrent[lstmHiddenSize][lstmGateRows]{};

    /** Sum of the two bias vectors of the document, per gate column. */
    alignas (16) float bias[lstmGateRows]{};

    alignas (16) float dense[lstmHiddenSize]{};
    float denseBias = 0.0f;

    alignas (16) float hidden[lstmHiddenSize]{};
    alignas (16) float cell[lstmHiddenSize]{};

    /** Dense output of the last step. */
    float output = 0.0f;

    /** Gate pre-activations of the current step; scratch space, kept here so a step needs no stack arrays. */
    alignas (16) float gates[lstmGateRows]{};

    /** Clears the hidden and cell states; keeps the weights. Real-time safe. */
    void resetState() noexcept
    {
        std::fill (std::begin (hidden), std::end (hidden), 0.0f);
        std::fill (std::begin (cell), std::end (cell), 0.0f);
    }

    /** Writes the 160 gate pre-activations bias + kernel * inputs + recurrent * hidden into gates,
        from the current inputs and the previous hidden state. Real-time safe. */
    void accumulateGates() noexcept
    {
        using namespace simd;

        FloatVec input[numInputs];
        for (int r = 0; r < numInputs; ++r)
            input[r] = broadcast (inputs[r]);

        // One gate block at a time: its ten accumulators stay in registers while the
        // 40 recurrent rows stream past, and each row is read once per block.
        for (int block = 0; block < lstmNumGates; ++block)
        {
            const int first = block * lstmHiddenSize;
            FloatVec sum[vectorsPerGate];

            for (int v = 0; v < vectorsPerGate; ++v)
                sum[v] = load (bias + first + v * floatVecLanes);

            for (int r = 0; r < numInputs; ++r)
                for (int v = 0; v < vectorsPerGate; ++v)
                    sum[v] = mulAdd (input[r], load (kernel[r] + first + v * floatVecLanes), sum[v]);

            for (int k = 0; k < lstmHiddenSize; ++k)
            {
                const FloatVec previous = broadcast (hidden[k]);
                const float* row = recurrent[k] + first;
                for (int v = 0; v < vectorsPerGate; ++v)
                    sum[v] = mulAdd (previous, load (row + v * floatVecLanes), sum[v]);
            }

            for (int v = 0; v < vectorsPerGate; ++v)
                store (gates + first + v * floatVecLanes, sum[v]);
        }
    }

    /** Runs one step on the current inputs: updates hidden and cell and sets output. Real-time safe. */
    void step() noexcept
    {
        using namespace simd;

        accumulateGates();

        // The activations run as separate passes over whole gate blocks rather than unit by
        // unit: each pass is a loop of independent vectors, so the processor overlaps the long
        // dependency chains of several exponentials instead of waiting on one at a time.
        static_assert (static_cast<int> (LstmGate::input) == 0 && static_cast<int> (LstmGate::forget) == 1,
                       "the input and forget gates are the first two blocks");
        for (int v = 0; v < 2 * vectorsPerGate; ++v)
            store (gates + v * floatVecLanes, maths::sigmoid (load (gates + v * floatVecLanes)));

        float* const outputGate = gates + lstmGateColumn (LstmGate::output, 0);
        for (int v = 0; v < vectorsPerGate; ++v)
            store (outputGate + v * floatVecLanes, maths::sigmoid (load (outputGate + v * floatVecLanes)));

        float* const candidate = gates + lstmGateColumn (LstmGate::candidate, 0);
        for (int v = 0; v < vectorsPerGate; ++v)
            store (candidate + v * floatVecLanes,
                   maths::hyperbolicTangent (load (candidate + v * floatVecLanes)));

        FloatVec outputSum = broadcast (0.0f);
        for (int v = 0; v < vectorsPerGate; ++v)
        {
            const int offset = v * floatVecLanes;
            const FloatVec i = load (gates + lstmGateColumn (LstmGate::input, offset));
            const FloatVec f = load (gates + lstmGateColumn (LstmGate::forget, offset));
            const FloatVec g = load (candidate + offset);
            const FloatVec o = load (outputGate + offset);

            const FloatVec c = add (mul (f, load (cell + offset)), mul (i, g));
            const FloatVec h = mul (o, maths::hyperbolicTangent (c));
            store (cell + offset, c);
            store (hidden + offset, h);
            outputSum = mulAdd (load (dense + offset), h, outputSum);
        }

        output = horizontalSum (outputSum) + denseBias;
    }
};

} // namespace nvx30d::model
