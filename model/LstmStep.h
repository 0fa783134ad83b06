#pragma once

#include "model/LstmMaths.h"
#include "model/LstmPaths.h"
#include "model/RecurrentStateDelay.h"

/** The step of an LSTM slot, written once for every vector width. Each path translation unit
    instantiates it with its own vector types; SumVec is the vector of the gate sums, Vec that of
    the activations, the state update and the dense output. Code here must stay templates on
    those types (or plain arithmetic): anything else would be compiled once per instruction set
    under one name, and the linker could hand the wide version to a CPU that cannot run it. */
namespace nvx30d::model::step
{

/** Independent sums per pass over the rows: enough to hide the latency of the multiply-adds,
    few enough to stay in registers (16 on AVX2) with the broadcast value and a loaded row. */
inline constexpr int sumsPerPass = 10;

/** Writes the gate pre-activations bias + kernel * inputs + recurrent * hidden of the passWidth
    columns from first into gates, from the current inputs and the previous hidden state. */
template <typename SumVec, int numInputs>
inline void accumulatePass (LstmSlot<numInputs>& slot, const SumVec (&input)[numInputs], const float* hidden,
                            int first) noexcept
{
    using namespace simd;
    constexpr int lanes = lanesOf<SumVec>;

    // The pass's ten sums stay in registers while the 40 recurrent rows stream past, and each
    // row is read once per pass. Every sum starts from the bias, adds the inputs, then the
    // previous hidden values in index order.
    SumVec sum[sumsPerPass];

    for (int v = 0; v < sumsPerPass; ++v)
        sum[v] = loadVec<SumVec> (slot.bias + first + v * lanes);

    for (int r = 0; r < numInputs; ++r)
        for (int v = 0; v < sumsPerPass; ++v)
            sum[v] = mulAdd (input[r], loadVec<SumVec> (slot.kernel[r] + first + v * lanes), sum[v]);

    for (int k = 0; k < lstmHiddenSize; ++k)
    {
        const SumVec previous = splat<SumVec> (hidden[k]);
        const float* row = slot.recurrent[k] + first;
        for (int v = 0; v < sumsPerPass; ++v)
            sum[v] = mulAdd (previous, loadVec<SumVec> (row + v * lanes), sum[v]);
    }

    for (int v = 0; v < sumsPerPass; ++v)
        store (slot.gates + first + v * lanes, sum[v]);
}

/** Columns of one pass of the gate sums: ten vectors of SumVec. */
template <typename SumVec> inline constexpr int passWidth = sumsPerPass* simd::lanesOf<SumVec>;

template <typename SumVec, int numInputs>
inline void broadcastInputs (const LstmSlot<numInputs>& slot, SumVec (&input)[numInputs]) noexcept
{
    for (int r = 0; r < numInputs; ++r)
        input[r] = simd::splat<SumVec> (slot.inputs[r]);
}

/** Writes all 160 gate pre-activations into gates (the bare gate sums of a step, for benchmarks). */
template <typename SumVec, int numInputs> inline void accumulateGates (LstmSlot<numInputs>& slot) noexcept
{
    SumVec input[numInputs];
    broadcastInputs (slot, input);
    for (int first = 0; first < lstmGateRows; first += passWidth<SumVec>)
        accumulatePass (slot, input, slot.hidden, first);
}

/** sigmoid in place over count aligned values, count a multiple of the lanes. */
template <typename Vec> inline void applySigmoid (float* values, int count) noexcept
{
    constexpr int lanes = simd::lanesOf<Vec>;
    for (int offset = 0; offset < count; offset += lanes)
        store (values + offset, maths::sigmoid (simd::loadVec<Vec> (values + offset)));
}

/** tanh in place over count aligned values, count a multiple of the lanes. */
template <typename Vec> inline void applyHyperbolicTangent (float* values, int count) noexcept
{
    constexpr int lanes = simd::lanesOf<Vec>;
    for (int offset = 0; offset < count; offset += lanes)
        store (values + offset, maths::hyperbolicTangent (simd::loadVec<Vec> (values + offset)));
}

/** One step on the slot's current inputs from the state in hidden and cell (the slot's own, or
    one of the interleaved chains), which it updates in place; sets output. */
template <typename SumVec, typename Vec, int numInputs>
inline void run (LstmSlot<numInputs>& slot, float* hidden, float* cell) noexcept
{
    using namespace simd;
    constexpr int lanes = lanesOf<Vec>;
    static_assert (lstmHiddenSize % lanes == 0, "units must fill whole vectors");

    static_assert (lstmGateRows % passWidth<SumVec> == 0 && passWidth<SumVec> % lstmHiddenSize == 0,
                   "passes must cover whole gate blocks");
    static_assert (static_cast<int> (LstmGate::candidate) == 2, "the candidate is the third block");

    // Each pass's gate blocks are activated as soon as the pass is done, while the next pass's
    // multiply-adds are still in flight: the divisions of the activations then overlap with
    // them instead of queuing at the end. Each activation is a loop of independent vectors
    // over a whole block, so the long chains of several exponentials overlap too.
    float* const gates = slot.gates;
    SumVec input[numInputs];
    broadcastInputs (slot, input);
    for (int first = 0; first < lstmGateRows; first += passWidth<SumVec>)
    {
        accumulatePass (slot, input, hidden, first);
        for (int block = first; block < first + passWidth<SumVec>; block += lstmHiddenSize)
        {
            if (block == lstmGateColumn (LstmGate::candidate, 0))
                applyHyperbolicTangent<Vec> (gates + block, lstmHiddenSize);
            else
                applySigmoid<Vec> (gates + block, lstmHiddenSize);
        }
    }

    const float* const candidate = gates + lstmGateColumn (LstmGate::candidate, 0);
    const float* const outputGate = gates + lstmGateColumn (LstmGate::output, 0);
    Vec outputSum = splat<Vec> (0.0f);
    for (int offset = 0; offset < lstmHiddenSize; offset += lanes)
    {
        const Vec i = loadVec<Vec> (gates + lstmGateColumn (LstmGate::input, offset));
        const Vec f = loadVec<Vec> (gates + lstmGateColumn (LstmGate::forget, offset));
        const Vec g = loadVec<Vec> (candidate + offset);
        const Vec o = loadVec<Vec> (outputGate + offset);

        const Vec c = add (mul (f, loadVec<Vec> (cell + offset)), mul (i, g));
        const Vec h = mul (o, maths::hyperbolicTangent (c));
        store (cell + offset, c);
        store (hidden + offset, h);
        outputSum = mulAdd (loadVec<Vec> (slot.dense + offset), h, outputSum);
    }

    slot.output = horizontalSum (outputSum) + slot.denseBias;
}

/** Runs a block through the slot, one step per sample. */
template <typename SumVec, typename Vec, int numInputs>
void runBlock (LstmSlot<numInputs>& slot, const LstmBlock& block) noexcept
{
    int chain = block.firstChain;
    for (int k = 0; k < block.numSamples; ++k)
    {
        // Read before writing: input and output may be the same buffer.
        const float sample = block.input[k];
        slot.inputs[0] = sample;
        if constexpr (numInputs > 1)
            if (block.isRamping)
            {
                // Product and sum in two statements, and the path units are built without
                // contraction: a fused multiply-add would round the ramp differently.
                const float rampOffset = static_cast<float> (k + 1) * block.rampStep;
                slot.inputs[1] = block.rampStart + rampOffset;
            }

        if (block.numChains > 1)
        {
            // Each chain holds the state of numChains samples back: the step runs on it in
            // place, with no state copied.
            LstmState& state = block.chains[chain];
            run<SumVec, Vec> (slot, state.hidden, state.cell);
            chain = chain + 1 == block.numChains ? 0 : chain + 1;
        }
        else
        {
            // The delay's calls are out of line, compiled once for the baseline instruction set.
            if (block.stateDelay != nullptr)
                block.stateDelay->loadDelayed (slot.hidden, slot.cell);
            run<SumVec, Vec> (slot, slot.hidden, slot.cell);
            if (block.stateDelay != nullptr)
                block.stateDelay->push (slot.hidden, slot.cell);
        }
        block.output[k] = slot.output + sample;
    }

    // The slot's own state is the newest, for whoever copies or reads it. A plain loop: a library
    // template here could be shared with another path's wider instructions by the linker.
    if (block.numChains > 1 && block.numSamples > 0)
    {
        const LstmState& newest = block.chains[(chain + block.numChains - 1) % block.numChains];
        for (int unit = 0; unit < lstmHiddenSize; ++unit)
        {
            slot.hidden[unit] = newest.hidden[unit];
            slot.cell[unit] = newest.cell[unit];
        }
    }
}

/** The entry points of a path whose gate sums use SumVec and everything else Vec. */
template <typename SumVec, typename Vec>
constexpr LstmKernels makeKernels (LstmPath path, const char* name) noexcept
{
    return {path,
            name,
            runBlock<SumVec, Vec, 1>,
            runBlock<SumVec, Vec, 2>,
            accumulateGates<SumVec, 1>,
            applySigmoid<Vec>,
            applyHyperbolicTangent<Vec>};
}

} // namespace nvx30d::model::step
