#pragma once

#include <string>
#include <vector>

namespace nvx30d::training
{

/** Reads a mono sequence of samples at 48000 Hz: a raw ".f32" file (little-endian float32, no header) or
    any file libsndfile reads (WAVE, FLAC, Ogg, ...). Throws TrainingError, naming the file, when it cannot
    be read, has more than one channel or another sample rate, holds no samples or holds a sample that is
    not finite. */
[[nodiscard]] std::vector<float> readAudioFile (const std::string& path);

} // namespace nvx30d::training
