/*
 * Computes the coefficients of the fixed filters by the bilinear transform. Each design gets n
 * from prewarp, which puts the digital cutoff at the requested frequency, and overwrites a set
 * that the caller owns. The length of the assigned array, four or six values, decides the filter's
 * order.
 */
#include "processor/FilterDesigns.h"

#include <array>
#include <cmath>

namespace nvx30d::processor
{
namespace
{
constexpr float sqrtTwo = 1.4142135f;

// The cutoff must lie below half the sample rate, where the angle reaches pi/2 and the tangent has
// its pole. For 20 kHz at 48 kHz the angle is 1.309 and n about 3.73.
float prewarp (float piTimesCutoffHz, double sampleRate) noexcept
{
    return std::tan (piTimesCutoffHz / static_cast<float> (sampleRate));
}
} // namespace

// Assigning a std::array reuses the set's storage (JUCE reserves room for eight values when a
// set is made), so none of these allocate.
void setFirstOrderHighPass (juce::dsp::IIR::Coefficients<float>& coefficients, float piTimesCutoffHz,
                            double sampleRate) noexcept
{
    const float n = prewarp (piTimesCutoffHz, sampleRate);
    coefficients = std::array<float, 4>{1.0f, -1.0f, n + 1.0f, n - 1.0f};
}

void setFirstOrderLowPass (juce::dsp::IIR::Coefficients<float>& coefficients, float piTimesCutoffHz,
                           double sampleRate) noexcept
{
    const float n = prewarp (piTimesCutoffHz, sampleRate);
    // With n = 3.73 the gain at 0 Hz is 7.46 / 7.46 = 1.
    coefficients = std::array<float, 4>{n, n, n + 1.0f, n - 1.0f};
}

void setSecondOrderHighPass (juce::dsp::IIR::Coefficients<float>& coefficients, float piTimesCutoffHz,
                             double sampleRate) noexcept
{
    const float n = prewarp (piTimesCutoffHz, sampleRate);
    const float nSquared = n * n;
    const float c = 1.0f / (1.0f + sqrtTwo * n + nSquared);
    // The factor c already normalises the set, so a0 is 1.
    coefficients = std::array<float, 6>{
        c, -2.0f * c, c, 1.0f, 2.0f * c * (nSquared - 1.0f), c * (1.0f - sqrtTwo * n + nSquared)};
}
} // namespace nvx30d::processor
