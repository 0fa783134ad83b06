#include "Positions.h"

#include <algorithm>

namespace device
{
namespace
{
// Both release time constants grow by a fixed factor per position from FAST to SLOW
// (1.5 for the fast one, 1.85 for the slow one), so that every position recovers more
// slowly than the next faster one after any kind of program. The nominal recovery is
// what the tone-step measurement finds (the feedback loop makes it faster than the time
// constants). The makeup gains were tuned so that a
// program at -18 dBFS RMS through the plug-in's chain at its default settings comes
// out at its input loudness at every position, the output offsets included.
constexpr PositionSettings table[numPositions] = {
    // nominal, fast release, slow release, makeup
    {3.398, 1.974, 9.751, 15.46},  // 0 SLOW
    {2.017, 1.316, 5.271, 17.65},  // 1
    {1.159, 0.8775, 2.849, 14.77}, // 2
    {0.662, 0.585, 1.54, 16.43},   // 3
    {0.379, 0.39, 0.8325, 17.05},  // 4
    {0.220, 0.26, 0.45, 17.62},    // 5 FAST
};
} // namespace

const PositionSettings& getPositionSettings (int position) noexcept
{
    return table[std::clamp (position, 0, numPositions - 1)];
}
} // namespace device
