#include "AudioFile.h"
#include "FloatWavHeader.h"

#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

namespace audiofile
{
namespace
{
bool hasExtension (const std::string& path, const std::string& extension)
{
    if (path.size() < extension.size())
        return false;
    std::string tail = path.substr (path.size() - extension.size());
    std::transform (tail.begin(), tail.end(), tail.begin(),
                    [] (unsigned char c) { return static_cast<char> (std::tolower (c)); });
    return tail == extension;
}

bool isRawFloat (const std::string& path)
{
    return hasExtension (path, ".f32");
}

AudioData readRawFloat (const std::string& path)
{
    std::ifstream file (path, std::ios::binary);
    if (!file)
        throw std::runtime_error (path + ": cannot open for reading");
    const std::vector<char> bytes ((std::istreambuf_iterator<char> (file)), std::istreambuf_iterator<char>());
    if (file.bad())
        throw std::runtime_error (path + ": read error");
    if (bytes.size() % sizeof (float) != 0)
        throw std::runtime_error (path + ": size " + std::to_string (bytes.size()) +
                                  " bytes is not a whole number of float32 samples");
    AudioData audio;
    audio.samples.resize (bytes.size() / sizeof (float));
    for (std::size_t i = 0; i < audio.samples.size(); ++i)
    {
        std::uint32_t bits = 0;
        for (std::size_t b = 0; b < 4; ++b)
            bits |= static_cast<std::uint32_t> (static_cast<unsigned char> (bytes[4 * i + b])) << (8 * b);
        std::memcpy (&audio.samples[i], &bits, sizeof (float));
    }
    return audio;
}

struct SndfileCloser
{
    void operator() (SNDFILE* file) const noexcept { sf_close (file); }
};
using SndfileHandle = std::unique_ptr<SNDFILE, SndfileCloser>;

AudioData readWithSndfile (const std::string& path)
{
    SF_INFO info{};
    SndfileHandle file (sf_open (path.c_str(), SFM_READ, &info));
    if (file == nullptr)
        throw std::runtime_error (path + ": cannot read as audio (" + sf_strerror (nullptr) + ")");
    if (info.channels < 1)
        throw std::runtime_error (path + ": no channels");
    AudioData audio;
    audio.sampleRate = info.samplerate;
    audio.channels = info.channels;
    // Read in blocks: compressed formats may report an estimated length.
    constexpr sf_count_t blockFrames = 1 << 15;
    std::vector<float> block (static_cast<std::size_t> (blockFrames * info.channels));
    for (;;)
    {
        const sf_count_t got = sf_readf_float (file.get(), block.data(), blockFrames);
        if (got <= 0)
            break;
        for (sf_count_t frame = 0; frame < got; ++frame)
        {
            double sum = 0.0;
            for (int c = 0; c < info.channels; ++c)
                sum += block[static_cast<std::size_t> (frame * info.channels + c)];
            audio.samples.push_back (static_cast<float> (info.channels == 1 ? sum : sum / info.channels));
        }
    }
    if (sf_error (file.get()) != SF_ERR_NO_ERROR)
        throw std::runtime_error (path + ": read error (" + sf_strerror (file.get()) + ")");
    return audio;
}

/** Writes through a temporary file that replaces path at the end. */
template <typename WriteFunction> void writeReplacing (const std::string& path, WriteFunction&& write)
{
    const std::string temporary = path + ".partial";
    try
    {
        write (temporary);
    }
    catch (...)
    {
        std::remove (temporary.c_str());
        throw;
    }
    if (std::rename (temporary.c_str(), path.c_str()) != 0)
    {
        std::remove (temporary.c_str());
        throw std::runtime_error (path + ": cannot rename the temporary file into place");
    }
}
} // namespace

AudioData readAudioFile (const std::string& path)
{
    return isRawFloat (path) ? readRawFloat (path) : readWithSndfile (path);
}

void writeAudioFile (const std::string& path, const std::vector<float>& samples, double sampleRate)
{
    const bool isWave = hasExtension (path, ".wav");
    if (!isWave && !isRawFloat (path))
        throw std::runtime_error (path + ": unknown audio format for writing, expected .f32 or .wav");
    // A WAVE file is the raw samples behind a header of its own; libsndfile's float header
    // stops the format chunk after 16 bytes, which readers such as sox warn about.
    std::vector<char> bytes;
    if (isWave)
    {
        const auto header = floatWavHeader (1, static_cast<std::uint32_t> (sampleRate + 0.5), samples.size());
        if (!header)
            throw std::runtime_error (path + ": too long for a WAVE file");
        bytes.assign (header->begin(), header->end());
    }
    const auto headerSize = bytes.size();
    bytes.resize (headerSize + samples.size() * sizeof (float));
    for (std::size_t i = 0; i < samples.size(); ++i)
    {
        std::uint32_t bits = 0;
        std::memcpy (&bits, &samples[i], sizeof (float));
        for (std::size_t b = 0; b < 4; ++b)
            bytes[headerSize + 4 * i + b] = static_cast<char> ((bits >> (8 * b)) & 0xff);
    }
    writeReplacing (path,
                    [&] (const std::string& temporary)
                    {
                        std::ofstream out (temporary, std::ios::binary);
                        if (!out)
                            throw std::runtime_error (temporary + ": cannot open for writing");
                        out.write (bytes.data(), static_cast<std::streamsize> (bytes.size()));
                        if (!out.flush())
                            throw std::runtime_error (temporary + ": write failed");
                    });
}
} // namespace audiofile
