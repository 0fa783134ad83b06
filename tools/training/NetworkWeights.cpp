#include "NetworkWeights.h"

namespace nvx30d::training
{

void NetworkWeights::setFrom (const ParameterVector& parameters) noexcept
{
    for (int g = 0; g < numGateRows; ++g)
    {
        ih[g] = static_cast<float> (parameters[layout::weightIh + g]);
        // The gate sees the sum of both biases; summing in float matches an engine that adds them per sample.
        bias[g] = static_cast<float> (parameters[layout::biasIh + g]) +
                  static_cast<float> (parameters[layout::biasHh + g]);
        for (int k = 0; k < numUnits; ++k)
        {
            const auto value = static_cast<float> (parameters[layout::weightHh + g * numUnits + k]);
            hh[g][k] = value;
            hhTransposed[k][g] = value;
        }
    }
    for (int j = 0; j < numUnits; ++j)
        linWeight[j] = static_cast<float> (parameters[layout::linWeight + j]);
    linBias = static_cast<float> (parameters[layout::linBias]);
}

} // namespace nvx30d::training
