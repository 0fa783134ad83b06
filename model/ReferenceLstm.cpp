/*
 * Copies one slot's weights into flat vectors and runs the LSTM over them, keeping the hidden and
 * cell values between steps. Each step forms the raw gate sums from the old hidden values,
 * squashes them to update both states, then takes the dense sum of the new hidden values. Steps
 * must therefore run in sample order.
 */
#include "model/ReferenceLstm.h"

#include "model/LstmMaths.h"

#include <algorithm>

namespace nvx30d::model
{

namespace
{
constexpr size_t units = lstmHiddenSize;
constexpr LstmGate allGates[] = {LstmGate::input, LstmGate::forget, LstmGate::candidate, LstmGate::output};

size_t indexOf (LstmGate gate) noexcept
{
    return static_cast<size_t> (gate);
}
} // namespace

// The size of kernel is computed from the member numInputs, which must stay declared before it.
// Both states start at zero, so the first step needs no reset.
ReferenceLstm::ReferenceLstm (const LstmWeightsView& weights)
    : numInputs (weights.getNumInputs())
    , kernel (lstmNumGates * static_cast<size_t> (numInputs) * units)
    , recurrent (lstmNumGates * units * units)
    , bias (lstmNumGates * units)
    , dense (units)
    , denseBias (weights.getDenseBias())
    , hidden (units)
    , cell (units)
    , gates (lstmNumGates * units)
{
    const auto inputs = static_cast<size_t> (numInputs);
    for (const LstmGate gate : allGates)
    {
        const size_t g = indexOf (gate);
        for (size_t j = 0; j < units; ++j)
        {
            const int unit = static_cast<int> (j);
            // With 2 inputs, gate index 1, input 1 and unit 5 land at (1 * 2 + 1) * 40 + 5 = 125.
            // The step method repeats this formula, so change both together.
            for (size_t r = 0; r < inputs; ++r)
                kernel[(g * inputs + r) * units + j] = weights.getKernel (gate, static_cast<int> (r), unit);
            for (size_t k = 0; k < units; ++k)
                recurrent[(g * units + k) * units + j] =
                    weights.getRecurrent (gate, static_cast<int> (k), unit);
            bias[g * units + j] = weights.getBias (gate, unit);
        }
    }
    for (size_t j = 0; j < units; ++j)
        dense[j] = weights.getDense (static_cast<int> (j));
}

void ReferenceLstm::reset() noexcept
{
    std::fill (hidden.begin(), hidden.end(), 0.0f);
    std::fill (cell.begin(), cell.end(), 0.0f);
}

float ReferenceLstm::step (const float* inputs) noexcept
{
    const auto numIn = static_cast<size_t> (numInputs);
    // Every gate sum is finished before the next loop overwrites hidden; in a merged loop, unit 1
    // would already see the new hidden[0].
    for (size_t g = 0; g < lstmNumGates; ++g)
    {
        for (size_t j = 0; j < units; ++j)
        {
            float z = bias[g * units + j];
            for (size_t r = 0; r < numIn; ++r)
                z = maths::ops::mulAdd (inputs[r], kernel[(g * numIn + r) * units + j], z);
            for (size_t k = 0; k < units; ++k)
                z = maths::ops::mulAdd (hidden[k], recurrent[(g * units + k) * units + j], z);
            gates[g * units + j] = z;
        }
    }

    float y = denseBias;
    for (size_t j = 0; j < units; ++j)
    {
        const float i = maths::sigmoid (gates[indexOf (LstmGate::input) * units + j]);
        const float f = maths::sigmoid (gates[indexOf (LstmGate::forget) * units + j]);
        const float candidate = maths::hyperbolicTangent (gates[indexOf (LstmGate::candidate) * units + j]);
        const float o = maths::sigmoid (gates[indexOf (LstmGate::output) * units + j]);
        // Two products, then their sum, as separate statements so no compiler fuses them.
        const float kept = f * cell[j];
        const float added = i * candidate;
        cell[j] = kept + added;
        // Uses the cell value just updated, not the previous one.
        hidden[j] = o * maths::hyperbolicTangent (cell[j]);
    }
    for (size_t j = 0; j < units; ++j)
        y = maths::ops::mulAdd (dense[j], hidden[j], y);
    return y;
}

} // namespace nvx30d::model
