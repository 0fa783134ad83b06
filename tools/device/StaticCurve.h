#pragma once

namespace device
{
/** The gain-reduction law of the variable-gain stage, in decibels, as a function of
    how far the detected output level lies above the threshold (overshootDb, any value).

    A soft knee (softplus of width kneeWidthDb) feeds a law whose slope grows with the
    reduction itself, dGR/dk = 1 + 4 * GR / 15, so the ratio is 2:1 just above the knee
    and 6:1 at 15 dB. A smooth ceiling then limits the reduction to maxGainReductionDb.
    Returns a value in [0, maxGainReductionDb]. */
double staticGainReductionDb (double overshootDb) noexcept;

/** The ratio of the feedback static curve at overshootDb: 1 + d(GR)/d(overshoot).
    Input level changes by this many dB per dB of output level. */
double staticRatio (double overshootDb) noexcept;

constexpr double kneeWidthDb = 2.5;
constexpr double maxGainReductionDb = 25.0;
} // namespace device
