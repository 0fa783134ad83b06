#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace audiofile
{
/** Mono audio read from or written to disk. Raw little-endian float32 files (".f32",
    no header, 48 kHz assumed) are read and written directly; every other file is read
    through libsndfile (WAVE, FLAC, Ogg Vorbis, Opus, ...), its channels mixed down to
    their mean, integer formats scaled to +-1.

    Both functions throw std::runtime_error with a message that starts with the file's
    path and says what was wrong; writing goes to a temporary file that is renamed at
    the end, so no partial output is left behind. */
struct AudioData
{
    std::vector<float> samples;
    double sampleRate = 48000.0;
    int channels = 1; ///< channels of the file, before the mix-down
};

[[nodiscard]] AudioData readAudioFile (const std::string& path);

/** Audio of any channel count read through libsndfile, frames interleaved. */
struct InterleavedAudio
{
    std::vector<float> samples; ///< frames * channels, integer formats scaled to +-1
    double sampleRate = 48000.0;
    int channels = 1;
};

/** Reads a file that libsndfile reads, whole and exactly as its header describes it, or
    throws std::runtime_error with one line starting with the path. Refused: a header whose
    data size claims more bytes than the file holds, a stream that fails to decode, and one
    that ends before or runs past the length its header gives (a file cut short). Memory
    grows with what is actually decoded, never with what a header claims. */
[[nodiscard]] InterleavedAudio readInterleaved (const std::string& path);

/** Writes samples as ".f32" or ".wav" (32-bit float, the header of floatWavHeader), by the
    extension. */
void writeAudioFile (const std::string& path, const std::vector<float>& samples, double sampleRate = 48000.0);
} // namespace audiofile
