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
    {5.000, 1.021, 20.43, 1.5, 0.9, 15.04}, // 0 SLOW
    {2.630, 0.707, 9.054, 1.5, 0.9, 17.21}, // 1
    {1.380, 0.490, 4.266, 1.5, 0.9, 14.37}, // 2
    {0.725, 1.377, 0.0, 0.0, 0.0, 17.04},   // 3
    {0.381, 0.712, 0.0, 0.0, 0.0, 17.51},   // 4
    {0.200, 0.363, 0.0, 0.0, 0.0, 17.91},   // 5 FAST
};
} // namespace

const PositionSettings& getPositionSettings (int position) noexcept
{
    return table[std::clamp (position, 0, numPositions - 1)];
}
} // namespace device
