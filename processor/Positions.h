#pragma once

// What each RECOVERY position (the `drivetype` parameter, 0 SLOW .. 5 FAST) plays: the one table
// the processor, the embedded resources' lookup and the tools read. Plain C++, no framework.

#include <array>
#include <cstddef>

namespace nvx30d::chain
{
/** What a position's model remembers, and so which input level picks the settled state an
    incoming model starts from (see processor/ModelSwitcher.h). */
enum class Memory
{
    recentLevel, ///< the level of the last few tenths of a second
    peaks,       ///< the peaks of the last quarter second
    seconds      ///< seconds of past level: recovery after a loud passage takes seconds
};

struct Position
{
    /** Index of the model document in the embedded set and among the provisioned files. */
    int modelIndex;
    /** File name of the model document, in resources/models and in the model folder. */
    const char* documentName;
    /** The position's output level relative to the output gain, in dB. */
    double outputOffsetDb;
    Memory memory;
};

constexpr int numPositions = 6;

constexpr std::array<Position, numPositions> positions{{
    {5, "nvx06.json", 0.0, Memory::seconds},
    {4, "nvx05.json", -2.5, Memory::seconds},
    {3, "nvx04.json", 0.0, Memory::recentLevel},
    {2, "nvx03.json", -2.0, Memory::recentLevel},
    {1, "nvx02.json", -3.0, Memory::recentLevel},
    {0, "nvx01.json", -4.0, Memory::peaks},
}};

/** The entry of a position, clamped into 0 .. numPositions - 1. */
constexpr const Position& positionAt (int position) noexcept
{
    return positions[static_cast<std::size_t> (position < 0               ? 0
                                               : position >= numPositions ? numPositions - 1
                                                                          : position)];
}

/** The position that plays a model index, or -1 when none does. */
constexpr int positionOfModel (int modelIndex) noexcept
{
    for (int position = 0; position < numPositions; ++position)
        if (positions[static_cast<std::size_t> (position)].modelIndex == modelIndex)
            return position;
    return -1;
}
} // namespace nvx30d::chain
