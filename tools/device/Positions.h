#pragma once

namespace device
{
/** Number of RECOVERY selector positions. Position p is the plug-in's `drivetype` value:
    0 is SLOW, 5 is FAST; the model document of position p is "nvx0(6 - p).json". */
constexpr int numPositions = 6;

/** Ballistics and makeup of one RECOVERY position. */
struct PositionSettings
{
    /** Nominal recovery: the time to recover 63 % of the gain reduction after the input
        drops by 10 dB, after a long loud passage. What the measurement should find. */
    double nominalRecoverySeconds;
    /** Time constant of the fast release part. */
    double fastReleaseSeconds;
    /** Time constant of the slow release part (unused when slowShare is 0). */
    double slowReleaseSeconds;
    /** Charge time of the slow part: only passages loud for about this long fill it. */
    double slowChargeSeconds;
    /** Share of the steady gain reduction that the slow part holds (0: single-part release). */
    double slowShare;
    /** Output makeup gain. */
    double makeupDb;
};

/** The settings of selector position 0 to 5 (`drivetype`); the value is clamped into range. */
const PositionSettings& getPositionSettings (int position) noexcept;

/** Model index of the plug-in (0 FAST .. 5 SLOW) for a selector position. */
constexpr int modelIndexForPosition (int position) noexcept
{
    return numPositions - 1 - position;
}
} // namespace device
