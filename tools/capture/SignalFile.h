#pragma once

#include <string>
#include <vector>

namespace capture
{
/** Writes the signal as a 32-bit float WAVE file at 48 kHz whose comment holds the version tag.
    Nothing in the file depends on the time or the machine, so the same samples give the same
    bytes. Throws std::runtime_error naming the path when the file cannot be written. */
void writeSignalFile (const std::string& path, const std::vector<float>& samples, int version);

/** The version written by writeSignalFile, or 0 when the file carries no such tag. */
[[nodiscard]] int readSignalVersion (const std::string& path);
} // namespace capture
