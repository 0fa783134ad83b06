#pragma once

#include "model/RT_LSTM.h"

#include <vector>

namespace nvx30d::model
{

/** A plain-loop LSTM of 40 units with one dense output, computing the same maths as the vector
    engine one value at a time, in the order of the formulas: each gate sum starts from the bias,
    adds the inputs, then the previous hidden values in index order. It is the reference that the
    vector engine is checked against; the two agree to within a few 1e-7 per step (the dense sum
    is added in another order, and arm64 fuses multiply-adds).

    Belongs to whichever single thread uses it. Not meant for the audio thread: it allocates at
    construction. */
class ReferenceLstm
{
public:
    /** Copies the weights of one slot of an engine. Allocates. */
    explicit ReferenceLstm (const LstmWeightsView& weights);

    /** Clears the hidden and cell states. */
    void reset() noexcept;

    /** Runs one step on the getNumInputs() values at inputs and returns the dense output
        (without the residual input). */
    float step (const float* inputs) noexcept;

    [[nodiscard]] int getNumInputs() const noexcept { return numInputs; }

private:
    int numInputs;
    std::vector<float> kernel;    // [gate][input][unit]
    std::vector<float> recurrent; // [gate][hidden][unit]
    std::vector<float> bias;      // [gate][unit]
    std::vector<float> dense;
    float denseBias;
    std::vector<float> hidden;
    std::vector<float> cell;
    std::vector<float> gates; // [gate][unit]
};

} // namespace nvx30d::model
