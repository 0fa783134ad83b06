#include "StaticCurve.h"

#include <cmath>

namespace device
{
namespace
{
// The reduction at which the law reaches a slope of 5 (ratio 6:1).
constexpr double steepReductionDb = 15.0;
constexpr double slopeGrowth = 4.0 / steepReductionDb;
// Order of the smooth ceiling: high enough to leave 15 dB almost untouched.
constexpr double ceilingOrder = 10.0;

double softKnee (double overshootDb) noexcept
{
    const double u = overshootDb / kneeWidthDb;
    // softplus, written to stay finite for large arguments
    return kneeWidthDb * (u > 30.0 ? u : std::log1p (std::exp (u)));
}

double unlimitedReductionDb (double kneeDb) noexcept
{
    // Solution of dGR/dk = 1 + slopeGrowth * GR with GR(0) = 0.
    return std::expm1 (slopeGrowth * kneeDb) / slopeGrowth;
}
} // namespace

double staticGainReductionDb (double overshootDb) noexcept
{
    const double k = softKnee (overshootDb);
    if (k > 200.0)
        return maxGainReductionDb;
    const double g = unlimitedReductionDb (k);
    if (g <= 0.0)
        return 0.0;
    // g / (1 + (g / max)^n)^(1/n), written so that it rises monotonically to the ceiling.
    return maxGainReductionDb *
           std::pow (1.0 + std::pow (maxGainReductionDb / g, ceilingOrder), -1.0 / ceilingOrder);
}

double staticRatio (double overshootDb) noexcept
{
    constexpr double stepDb = 1e-4;
    const double slope =
        (staticGainReductionDb (overshootDb + stepDb) - staticGainReductionDb (overshootDb - stepDb)) /
        (2.0 * stepDb);
    return 1.0 + slope;
}
} // namespace device
