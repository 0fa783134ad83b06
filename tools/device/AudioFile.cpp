/*
 * Reads and writes mono float audio without an audio library, building each number from
 * little-endian bytes so the host's byte order does not matter. A read loads the whole file into
 * memory, then either parses it as RIFF WAVE or takes it as bare float32 samples. A write sends
 * the same sample bytes to both formats, with a WAVE header in front for ".wav", into a temporary
 * file that is renamed at the end. The extension alone picks the format, and other extensions are
 * refused.
 */
#include "AudioFile.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace device
{
namespace
{
// Compares from the end of the path and lowercases only the path's characters, so extension has to
// be in lower case already.
bool hasExtension (const std::string& path, const char* extension)
{
    const std::size_t n = std::strlen (extension);
    if (path.size() < n)
        return false;
    for (std::size_t i = 0; i < n; ++i)
        if (std::tolower (static_cast<unsigned char> (path[path.size() - n + i])) != extension[i])
            return false;
    return true;
}

std::vector<unsigned char> readBytes (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    if (!in)
        throw std::runtime_error (path + ": cannot open for reading");
    return {std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>()};
}

// The top byte is widened to unsigned before its shift, because a byte of 0x80 or more would run
// into the sign bit of an int. Needs four readable bytes at p.
std::uint32_t le32 (const unsigned char* p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t (p[3]) << 24);
}
std::uint16_t le16 (const unsigned char* p)
{
    return static_cast<std::uint16_t> (p[0] | (p[1] << 8));
}

// Copies the bit pattern instead of converting the number: 0x3f800000 becomes 1.0f, not
// 1065353216.
float floatFromBits (std::uint32_t bits)
{
    float f;
    std::memcpy (&f, &bits, sizeof f);
    return f;
}

// Walks the chunks first and converts only afterwards, so the order of the fmt and data chunks
// does not matter. Other chunks are passed over, and if there are several data chunks the last one
// counts.
AudioData parseWave (const std::string& path, const std::vector<unsigned char>& bytes)
{
    if (bytes.size() < 12 || std::memcmp (bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp (bytes.data() + 8, "WAVE", 4) != 0)
        throw std::runtime_error (path + ": not a RIFF WAVE file");

    int format = 0, channels = 0, bits = 0;
    double rate = 0.0;
    const unsigned char* data = nullptr;
    std::size_t dataSize = 0;
    for (std::size_t pos = 12; pos + 8 <= bytes.size();)
    {
        const std::uint32_t size = le32 (&bytes[pos + 4]);
        const unsigned char* body = &bytes[pos + 8];
        // A chunk may claim more bytes than the file holds; a cut-off data chunk is then read as
        // far as it goes.
        const std::size_t available = std::min<std::size_t> (size, bytes.size() - pos - 8);
        if (std::memcmp (&bytes[pos], "fmt ", 4) == 0 && available >= 16)
        {
            format = le16 (body);
            channels = le16 (body + 2);
            rate = le32 (body + 4);
            bits = le16 (body + 14);
            // 0xfffe marks the extensible form, where the real format code is the first two bytes
            // of the sub-format field, 24 bytes into the chunk.
            if (format == 0xfffe && available >= 26)
                format = le16 (body + 24);
        }
        else if (std::memcmp (&bytes[pos], "data", 4) == 0)
        {
            data = body;
            dataSize = available;
        }
        pos += 8 + size + (size & 1u);
    }
    // channels is still 0 when no usable fmt chunk was found, so this covers that case as well as
    // a stated count of zero. It also protects the division by channels below.
    if (data == nullptr || channels <= 0)
        throw std::runtime_error (path + ": WAVE file without fmt or data chunk");
    // Format code 3 is IEEE float and 1 is integer PCM.
    const bool isFloat = format == 3;
    if (!((format == 1 && (bits == 16 || bits == 24 || bits == 32)) ||
          (isFloat && (bits == 32 || bits == 64))))
        throw std::runtime_error (path + ": unsupported WAVE encoding (format " + std::to_string (format) +
                                  ", " + std::to_string (bits) + " bits)");

    const std::size_t bytesPerSample = static_cast<std::size_t> (bits / 8);
    // Rounds down, so an incomplete last frame is dropped: 10 bytes of 16-bit stereo give 10 / 4 =
    // 2 frames.
    const std::size_t numFrames = dataSize / (bytesPerSample * static_cast<std::size_t> (channels));
    AudioData result;
    result.sampleRate = rate;
    result.samples.assign (numFrames, 0.0f);
    for (std::size_t frame = 0; frame < numFrames; ++frame)
    {
        double sum = 0.0;
        for (int channel = 0; channel < channels; ++channel)
        {
            // Samples are interleaved: frame 3, channel 1 of a stereo file is sample 3 * 2 + 1 =
            // 7.
            const unsigned char* p =
                data + (frame * static_cast<std::size_t> (channels) + static_cast<std::size_t> (channel)) *
                           bytesPerSample;
            // Float samples are taken as they are, and integers are divided by their full scale:
            // 0x4000 in 16 bits gives 16384 / 32768 = 0.5. The 24-bit case shifts its bytes into
            // the top of a 32-bit word, so the sign lands in the top bit and the 32-bit divisor
            // fits: 00 00 40 becomes 0x40000000, again 0.5.
            double value = 0.0;
            if (isFloat && bits == 32)
                value = floatFromBits (le32 (p));
            else if (isFloat)
            {
                // The second word is widened before the shift, since moving a 32-bit value by 32
                // bits is undefined.
                std::uint64_t b = le32 (p) | (std::uint64_t (le32 (p + 4)) << 32);
                double d;
                std::memcpy (&d, &b, sizeof d);
                value = d;
            }
            else if (bits == 16)
                value = static_cast<std::int16_t> (le16 (p)) / 32768.0;
            else if (bits == 24)
                value =
                    static_cast<std::int32_t> ((std::uint32_t (p[0]) << 8) | (std::uint32_t (p[1]) << 16) |
                                               (std::uint32_t (p[2]) << 24)) /
                    2147483648.0;
            else
                value = static_cast<std::int32_t> (le32 (p)) / 2147483648.0;
            sum += value;
        }
        result.samples[frame] = static_cast<float> (sum / channels);
    }
    return result;
}

// Writes the lowest byte first, the order le32 reads back.
void put32 (std::ofstream& out, std::uint32_t v)
{
    const unsigned char b[4] = {static_cast<unsigned char> (v), static_cast<unsigned char> (v >> 8),
                                static_cast<unsigned char> (v >> 16), static_cast<unsigned char> (v >> 24)};
    out.write (reinterpret_cast<const char*> (b), 4);
}
void put16 (std::ofstream& out, std::uint16_t v)
{
    const unsigned char b[2] = {static_cast<unsigned char> (v), static_cast<unsigned char> (v >> 8)};
    out.write (reinterpret_cast<const char*> (b), 2);
}
} // namespace

AudioData readAudioFile (const std::string& path)
{
    const auto bytes = readBytes (path);
    if (hasExtension (path, ".wav"))
        return parseWave (path, bytes);
    if (!hasExtension (path, ".f32"))
        throw std::runtime_error (path + ": unknown audio format, expected .f32 or .wav");
    // Zero bytes pass and give an empty result; the sample rate keeps its 48 kHz default, as the
    // raw format has no header.
    if (bytes.size() % 4 != 0)
        throw std::runtime_error (path + ": size " + std::to_string (bytes.size()) +
                                  " is not a multiple of 4 bytes");
    AudioData result;
    result.samples.resize (bytes.size() / 4);
    for (std::size_t i = 0; i < result.samples.size(); ++i)
        result.samples[i] = floatFromBits (le32 (&bytes[4 * i]));
    return result;
}

void writeAudioFile (const std::string& path, const std::vector<float>& samples, double sampleRate)
{
    // The extension is checked on path itself before anything is opened, because the temporary
    // name ends in ".partial".
    const bool isWave = hasExtension (path, ".wav");
    if (!isWave && !hasExtension (path, ".f32"))
        throw std::runtime_error (path + ": unknown audio format, expected .f32 or .wav");

    const std::string temporary = path + ".partial";
    {
        std::ofstream out (temporary, std::ios::binary | std::ios::trunc);
        if (!out)
            throw std::runtime_error (temporary + ": cannot open for writing");
        const auto dataBytes = static_cast<std::uint32_t> (samples.size() * 4);
        if (isWave)
        {
            out.write ("RIFF", 4);
            // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the fmt chunk
            // and 8 for the data chunk's header make 36. With 100 samples the field holds 436.
            put32 (out, 36 + dataBytes);
            out.write ("WAVEfmt ", 8);
            // The fmt fields follow in fixed order: chunk size, float format, one channel, rate,
            // bytes per second, bytes per frame and bits per sample. At 48000 Hz the bytes per
            // second are 192000.
            put32 (out, 16);
            put16 (out, 3);
            put16 (out, 1);
            put32 (out, static_cast<std::uint32_t> (sampleRate));
            put32 (out, static_cast<std::uint32_t> (sampleRate) * 4);
            put16 (out, 4);
            put16 (out, 32);
            out.write ("data", 4);
            put32 (out, dataBytes);
        }
        for (float s : samples)
        {
            std::uint32_t bits;
            std::memcpy (&bits, &s, sizeof bits);
            put32 (out, bits);
        }
        if (!out)
        {
            std::remove (temporary.c_str());
            throw std::runtime_error (temporary + ": write failed");
        }
    }
    // The stream was closed at the end of the block above, so its buffer is written out before the
    // file changes its name.
    if (std::rename (temporary.c_str(), path.c_str()) != 0)
    {
        std::remove (temporary.c_str());
        throw std::runtime_error (path + ": cannot rename the temporary file into place");
    }
}
} // namespace device
