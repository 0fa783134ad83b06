#pragma once

#include "TrainerTypes.h"

namespace nvx30d::training
{

/** The network's weights in float, laid out for the per-sample kernels of LaneBlock: the recurrent matrix
    row-major (gate row, previous hidden index) for the forward pass and transposed for the backward pass,
    and the two gate biases summed. Built from a ParameterVector before each training step. */
struct NetworkWeights
{
    alignas (32) float hh[numGateRows][numUnits]{};
    alignas (32) float hhTransposed[numUnits][numGateRows]{};
    alignas (32) float ih[numGateRows]{};
    alignas (32) float bias[numGateRows]{};
    alignas (32) float linWeight[numUnits]{};
    float linBias = 0.0f;

    /** Rounds the parameters to float and fills every table. */
    void setFrom (const ParameterVector& parameters) noexcept;
};

} // namespace nvx30d::training
