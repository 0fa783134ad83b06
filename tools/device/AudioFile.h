#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace device
{
/** Mono audio read from or written to disk: raw little-endian float32 (".f32", 48 kHz
    assumed) or RIFF WAVE (".wav": 16/24/32-bit PCM or 32/64-bit float; a file with
    several channels is mixed down to their mean).

    Both functions throw std::runtime_error with a message naming the file and what
    was wrong; writing goes to a temporary file that is renamed at the end, so no
    partial output is left behind. */
struct AudioData
{
    std::vector<float> samples;
    double sampleRate = 48000.0;
};

[[nodiscard]] AudioData readAudioFile (const std::string& path);

/** Writes samples as ".f32" or, by the extension, as a 32-bit float ".wav". */
void writeAudioFile (const std::string& path, const std::vector<float>& samples, double sampleRate = 48000.0);
} // namespace device
