#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace audiofile
{
/** Bytes before the samples in a WAVE file of 32-bit float samples written by floatWavHeader. */
inline constexpr std::size_t floatWavHeaderSize = 58;

/** The header of a WAVE file of interleaved little-endian 32-bit float samples: RIFF, an
    18-byte format chunk (WAVE_FORMAT_IEEE_FLOAT with an empty extension), a fact chunk with
    the frame count, and the data chunk's header. Readers such as sox warn about float files
    whose format chunk stops after 16 bytes, and about extensible float files too. Nothing
    when the samples would not fit the file's 32-bit sizes (about 4 GiB). */
inline std::optional<std::array<unsigned char, floatWavHeaderSize>>
floatWavHeader (std::uint32_t channels, std::uint32_t sampleRate, std::uint64_t frames)
{
    const std::uint64_t bytesPerFrame = 4u * channels;
    const std::uint64_t dataSize = frames * bytesPerFrame;
    if (channels == 0 || channels > 0xffffu / 4 || dataSize + floatWavHeaderSize - 8 > 0xffffffffu)
        return std::nullopt;

    std::array<unsigned char, floatWavHeaderSize> header{};
    std::size_t at = 0;
    const auto put = [&] (std::uint64_t value, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
            header[at++] = static_cast<unsigned char> ((value >> (8 * i)) & 0xffu);
    };
    const auto putId = [&] (const char* id)
    {
        for (int i = 0; i < 4; ++i)
            header[at++] = static_cast<unsigned char> (id[i]);
    };
    putId ("RIFF");
    put (dataSize + floatWavHeaderSize - 8, 4);
    putId ("WAVE");
    putId ("fmt ");
    put (18, 4);
    put (3, 2); // WAVE_FORMAT_IEEE_FLOAT
    put (channels, 2);
    put (sampleRate, 4);
    put (sampleRate * bytesPerFrame, 4);
    put (bytesPerFrame, 2);
    put (32, 2);
    put (0, 2); // no extension
    putId ("fact");
    put (4, 4);
    put (frames, 4);
    putId ("data");
    put (dataSize, 4);
    return header;
}
} // namespace audiofile
