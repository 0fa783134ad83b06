#pragma once

#include "processor/Positions.h"

namespace device
{
/** Number of RECOVERY selector positions. Position p is the plug-in's `drivetype` value:
    0 is SLOW, 5 is FAST; processor/Positions.h names each position's model document. */
constexpr int numPositions = nvx30d::chain::numPositions;

/** Ballistics and makeup of one RECOVERY position. */
struct PositionSettings
{
    /** Nominal recovery: the time to recover 63 % of the gain reduction after a 1 kHz tone
        held 4 s drops by 10 dB. What the measurement should find. */
    double nominalRecoverySeconds;
    /** Release time constant after short events (hits, short bursts). */
    double fastReleaseSeconds;
    /** Release time constant after long loud passages; also how long the device takes to
        forget such a passage. */
    double slowReleaseSeconds;
    /** Output makeup gain. */
    double makeupDb;
};

/** The settings of selector position 0 to 5 (`drivetype`); the value is clamped into range. */
const PositionSettings& getPositionSettings (int position) noexcept;

/** Model index of the plug-in (0 FAST .. 5 SLOW) for a selector position. */
constexpr int modelIndexForPosition (int position) noexcept
{
    return nvx30d::chain::positionAt (position).modelIndex;
}
} // namespace device
