/*
 * Works out the high-pass and low-pass coefficients, divided by a0, that process() then runs with.
 */
#include "FirstOrderFilter.h"

#include <cmath>

namespace device
{
namespace
{
constexpr double pi = 3.14159265358979323846;
}

void FirstOrderFilter::setHighPass (double cutoffHz, double sampleRate) noexcept
{
    // At a quarter of the sample rate, tan (pi / 4) = 1, so a1 becomes 0.
    const double n = std::tan (pi * cutoffHz / sampleRate);
    const double a0 = n + 1.0;
    b0 = 1.0 / a0;
    b1 = -1.0 / a0;
    a1 = (n - 1.0) / a0;
}

void FirstOrderFilter::setLowPass (double cutoffHz, double sampleRate) noexcept
{
    const double n = std::tan (pi * cutoffHz / sampleRate);
    const double a0 = n + 1.0;
    b0 = n / a0;
    b1 = n / a0;
    a1 = (n - 1.0) / a0;
}
} // namespace device
