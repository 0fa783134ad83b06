#pragma once

#include <string>
#include <vector>

namespace nvx30d::training
{

/** Reads a mono sequence of samples from a raw ".f32" file (little-endian float32, no header) or a ".wav"
    file (mono, 48000 Hz; 16-, 24- or 32-bit PCM, or 32- or 64-bit float), chosen by the extension.
    Throws TrainingError, naming the file, when it cannot be read, has another format, holds no samples
    or holds a sample that is not finite. */
[[nodiscard]] std::vector<float> readAudioFile (const std::string& path);

} // namespace nvx30d::training
