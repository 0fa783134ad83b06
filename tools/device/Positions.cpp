#include "Positions.h"

#include <algorithm>

namespace device
{
namespace
{
    // Release time constants were tuned with the tone-burst measurement so that the
    // measured recovery lands on the nominal value (the feedback loop makes the
    // recovery faster than the time constant). The makeup gains were tuned so that a
    // program at -18 dBFS RMS through the plug-in's chain at its default settings comes
    // out at its input loudness at every position, the output offsets included.
    constexpr PositionSettings table[numPositions] = {
        // nominal, fast release, slow release, slow charge, slow share, makeup
        { 5.000, 1.024, 20.31, 1.5, 0.9, 15.02 }, // 0 SLOW
        { 2.630, 0.706, 9.021, 1.5, 0.9, 17.19 }, // 1
        { 1.380, 0.487, 4.259, 1.5, 0.9, 14.34 }, // 2
        { 0.725, 1.378, 0.0, 0.0, 0.0, 17.01 },   // 3
        { 0.381, 0.713, 0.0, 0.0, 0.0, 17.48 },   // 4
        { 0.200, 0.363, 0.0, 0.0, 0.0, 17.88 },   // 5 FAST
    };
} // namespace

const PositionSettings& getPositionSettings (int position) noexcept
{
    return table[std::clamp (position, 0, numPositions - 1)];
}
} // namespace device
