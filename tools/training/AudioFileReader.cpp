#include "AudioFileReader.h"

#include "TrainerTypes.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

namespace nvx30d::training
{

namespace
{
constexpr std::uint16_t wavePcm = 1;
constexpr std::uint16_t waveFloat = 3;
constexpr std::uint16_t waveExtensible = 0xfffe;
constexpr std::uint32_t requiredSampleRateHz = 48000;

bool hasExtension (const std::string& path, const std::string& extension)
{
    if (path.size() < extension.size())
        return false;
    std::string tail = path.substr (path.size() - extension.size());
    for (auto& ch : tail)
        ch = static_cast<char> (std::tolower (static_cast<unsigned char> (ch)));
    return tail == extension;
}

std::vector<unsigned char> readWholeFile (const std::string& path)
{
    std::ifstream file (path, std::ios::binary);
    if (!file)
        throw TrainingError (path + ": cannot open file");
    std::vector<unsigned char> bytes ((std::istreambuf_iterator<char> (file)),
                                      std::istreambuf_iterator<char>());
    if (file.bad())
        throw TrainingError (path + ": read error");
    return bytes;
}

std::uint32_t readU32 (const unsigned char* p)
{
    return static_cast<std::uint32_t> (p[0]) | (static_cast<std::uint32_t> (p[1]) << 8) |
           (static_cast<std::uint32_t> (p[2]) << 16) | (static_cast<std::uint32_t> (p[3]) << 24);
}

std::uint16_t readU16 (const unsigned char* p)
{
    return static_cast<std::uint16_t> (p[0] | (p[1] << 8));
}

float readFloat32 (const unsigned char* p)
{
    const std::uint32_t bits = readU32 (p);
    float value;
    std::memcpy (&value, &bits, sizeof (value));
    return value;
}

std::vector<float> decodeRawFloat (const std::string& path, const std::vector<unsigned char>& bytes)
{
    if (bytes.size() % 4 != 0)
        throw TrainingError (path + ": size " + std::to_string (bytes.size()) +
                             " bytes is not a whole number of float32 samples");
    std::vector<float> samples (bytes.size() / 4);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = readFloat32 (&bytes[i * 4]);
    return samples;
}

std::vector<float> decodeWave (const std::string& path, const std::vector<unsigned char>& bytes)
{
    if (bytes.size() < 12 || std::memcmp (bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp (&bytes[8], "WAVE", 4) != 0)
        throw TrainingError (path + ": not a RIFF/WAVE file");

    bool hasFormat = false;
    std::uint16_t format = 0, numChannels = 0, bitsPerSample = 0;
    std::uint32_t sampleRate = 0;
    size_t position = 12;
    while (position + 8 <= bytes.size())
    {
        const unsigned char* chunk = &bytes[position];
        const std::uint32_t chunkSize = readU32 (chunk + 4);
        const size_t body = position + 8;
        if (std::memcmp (chunk, "fmt ", 4) == 0)
        {
            if (chunkSize < 16 || body + chunkSize > bytes.size())
                throw TrainingError (path + ": broken fmt chunk");
            format = readU16 (&bytes[body]);
            numChannels = readU16 (&bytes[body + 2]);
            sampleRate = readU32 (&bytes[body + 4]);
            bitsPerSample = readU16 (&bytes[body + 14]);
            if (format == waveExtensible)
            {
                if (chunkSize < 40)
                    throw TrainingError (path + ": broken extensible fmt chunk");
                format = readU16 (&bytes[body + 24]); // first two bytes of the sub-format GUID
            }
            hasFormat = true;
        }
        else if (std::memcmp (chunk, "data", 4) == 0)
        {
            if (!hasFormat)
                throw TrainingError (path + ": data chunk before fmt chunk");
            if (numChannels != 1)
                throw TrainingError (path + ": " + std::to_string (numChannels) + " channels, expected 1");
            if (sampleRate != requiredSampleRateHz)
                throw TrainingError (path + ": sample rate " + std::to_string (sampleRate) +
                                     " Hz, expected " + std::to_string (requiredSampleRateHz));
            const bool isPcm =
                format == wavePcm && (bitsPerSample == 16 || bitsPerSample == 24 || bitsPerSample == 32);
            const bool isFloat = format == waveFloat && (bitsPerSample == 32 || bitsPerSample == 64);
            if (!isPcm && !isFloat)
                throw TrainingError (path + ": unsupported sample format " + std::to_string (format) +
                                     " with " + std::to_string (bitsPerSample) +
                                     " bits (expected 16/24/32-bit PCM or 32/64-bit float)");
            if (body + chunkSize > bytes.size())
                throw TrainingError (path + ": data chunk of " + std::to_string (chunkSize) +
                                     " bytes runs past the end of the file");
            const size_t bytesPerSample = bitsPerSample / 8u;
            const size_t numSamples = chunkSize / bytesPerSample;
            std::vector<float> samples (numSamples);
            for (size_t i = 0; i < numSamples; ++i)
            {
                const unsigned char* p = &bytes[body + i * bytesPerSample];
                if (isFloat && bitsPerSample == 32)
                    samples[i] = readFloat32 (p);
                else if (isFloat)
                {
                    const std::uint64_t bits =
                        readU32 (p) | (static_cast<std::uint64_t> (readU32 (p + 4)) << 32);
                    double value;
                    std::memcpy (&value, &bits, sizeof (value));
                    samples[i] = static_cast<float> (value);
                }
                else if (bitsPerSample == 16)
                    samples[i] = static_cast<float> (static_cast<std::int16_t> (readU16 (p))) / 32768.0f;
                else if (bitsPerSample == 24)
                {
                    const std::int32_t value =
                        static_cast<std::int32_t> ((static_cast<std::uint32_t> (p[0]) << 8) |
                                                   (static_cast<std::uint32_t> (p[1]) << 16) |
                                                   (static_cast<std::uint32_t> (p[2]) << 24)) >>
                        8;
                    samples[i] = static_cast<float> (value) / 8388608.0f;
                }
                else
                    samples[i] = static_cast<float> (
                        static_cast<double> (static_cast<std::int32_t> (readU32 (p))) / 2147483648.0);
            }
            return samples;
        }
        position = body + chunkSize + (chunkSize & 1u); // chunks are padded to even sizes
    }
    throw TrainingError (path + ": no data chunk");
}
} // namespace

std::vector<float> readAudioFile (const std::string& path)
{
    const bool isRaw = hasExtension (path, ".f32");
    if (!isRaw && !hasExtension (path, ".wav"))
        throw TrainingError (path + ": unknown file type, expected .f32 or .wav");

    const auto bytes = readWholeFile (path);
    auto samples = isRaw ? decodeRawFloat (path, bytes) : decodeWave (path, bytes);
    if (samples.empty())
        throw TrainingError (path + ": holds no samples");
    for (size_t i = 0; i < samples.size(); ++i)
        if (!std::isfinite (samples[i]))
            throw TrainingError (path + ": sample " + std::to_string (i) + " is not finite");
    return samples;
}

} // namespace nvx30d::training
