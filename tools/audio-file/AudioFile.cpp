/*
 * Loads audio as mono or interleaved floats and stores mono floats, throwing on damaged input
 * instead of returning part of it. Reading branches on the extension: .f32 bytes are decoded by
 * hand, the rest goes through readInterleaved and is then averaged over its channels. The damage
 * checks parse the log held by the open libsndfile handle, chunk sizes before decoding and skipped
 * frames after it. Writing builds the complete file image in memory, then swaps it into place.
 */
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
#include <sstream>

namespace audiofile
{
namespace
{
// Only the path's tail is lowered, so extension must be passed in lower case: "TAKE.WAV" matches
// ".wav", but nothing matches ".WAV".
bool hasExtension (const std::string& path, const std::string& extension)
{
    // Without this test the subtraction below would wrap around for a path shorter than the
    // extension, and substr would throw.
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
        // Assembling the value from bytes, lowest first, does not depend on the host's byte order:
        // 00 00 80 3f becomes 0x3f800000, which is 1.0f. The cast to unsigned char keeps bytes
        // from 0x80 up from being sign-extended over the higher bits.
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

// libsndfile reads a chunk that claims more than the file holds up to the file's end, and
// logs the claim as "<chunk> : <claimed> (should be <held>)". A claim above what is held means
// the file was cut short or its header is damaged; the log line is the only report of it.
std::vector<std::string> logLines (SNDFILE* file)
{
    // One byte less than the buffer is offered, so the final zero stays and log.data() ends as a C
    // string even when the log fills it.
    std::vector<char> log (1 << 14, '\0');
    sf_command (file, SFC_GET_LOG_INFO, log.data(), static_cast<int> (log.size()) - 1);
    std::istringstream stream (log.data());
    std::vector<std::string> lines;
    for (std::string line; std::getline (stream, line);)
        lines.push_back (line);
    return lines;
}

std::string findOverclaim (SNDFILE* file)
{
    // The last such line names the innermost chunk (the data rather than the whole file).
    std::string overclaim;
    for (const auto& line : logLines (file))
    {
        const auto mark = line.find (" (should be ");
        const auto colon = line.find (" : ");
        if (mark == std::string::npos || colon == std::string::npos || colon > mark)
            continue;
        // The offsets step over the separators, 3 characters for " : " and 12 for " (should be ".
        // A line "data : 4000 (should be 1000)" gives claimed 4000 and held 1000. A claim below
        // what is held is not reported.
        const auto claimed = std::strtoull (line.c_str() + colon + 3, nullptr, 10);
        const auto held = std::strtoull (line.c_str() + mark + 12, nullptr, 10);
        if (claimed > held)
            overclaim = line.substr (0, colon) + " claims " + std::to_string (claimed) +
                        " bytes, the file holds " + std::to_string (held);
    }
    return overclaim;
}

// The first decoder error that libsndfile logged, if any: a damaged frame it skipped.
std::string findDecodeError (SNDFILE* file)
{
    for (const auto& line : logLines (file))
        if (line.rfind ("ERROR", 0) == 0)
            return line;
    return {};
}

AudioData readWithSndfile (const std::string& path)
{
    const auto interleaved = readInterleaved (path);
    AudioData audio;
    audio.sampleRate = interleaved.sampleRate;
    audio.channels = interleaved.channels;
    // readInterleaved has refused files with fewer than one channel, so neither division here is
    // by zero. A stereo frame of 0.5 and 0.1 becomes 0.3.
    const auto numChannels = static_cast<std::size_t> (interleaved.channels);
    audio.samples.resize (interleaved.samples.size() / numChannels);
    for (std::size_t frame = 0; frame < audio.samples.size(); ++frame)
    {
        double sum = 0.0;
        for (std::size_t c = 0; c < numChannels; ++c)
            sum += interleaved.samples[frame * numChannels + c];
        audio.samples[frame] = static_cast<float> (sum / static_cast<double> (numChannels));
    }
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
        // Whatever write threw, the partial file is removed and the same exception travels on;
        // path itself has not been touched yet.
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

InterleavedAudio readInterleaved (const std::string& path)
{
    SF_INFO info{};
    SndfileHandle file (sf_open (path.c_str(), SFM_READ, &info));
    if (file == nullptr)
        throw std::runtime_error (path + ": cannot read as audio (" + sf_strerror (nullptr) + ")");
    if (info.channels < 1 || info.samplerate < 1 || info.frames < 0)
        throw std::runtime_error (path + ": the header gives " + std::to_string (info.channels) +
                                  " channels at " + std::to_string (info.samplerate) + " Hz");
    if (const auto overclaim = findOverclaim (file.get()); !overclaim.empty())
        throw std::runtime_error (path + ": damaged or cut short (" + overclaim + ")");

    InterleavedAudio audio;
    audio.sampleRate = info.samplerate;
    audio.channels = info.channels;
    // Read in blocks, never past the length that the header gives: a compressed stream may
    // claim far more than it holds, and the memory follows only what is decoded.
    constexpr sf_count_t blockFrames = 1 << 15;
    std::vector<float> block (static_cast<std::size_t> (blockFrames * info.channels));
    sf_count_t numFrames = 0;
    for (;;)
    {
        // The extra frame is how a stream longer than its header is noticed. With 100 frames in
        // the header the first request is for 101: getting 100 leads to a request for 1 more,
        // which returns 0 and ends the loop, while getting 101 breaks out before the block is
        // stored and fails the length test below.
        const auto wanted = std::min (blockFrames, info.frames - numFrames + 1);
        const sf_count_t got = wanted > 0 ? sf_readf_float (file.get(), block.data(), wanted) : 0;
        if (got <= 0)
            break;
        numFrames += got;
        if (numFrames > info.frames)
            break;
        audio.samples.insert (audio.samples.end(), block.begin(), block.begin() + got * info.channels);
    }
    // Decoder failures are tested before the length, since a failed decode can also end the loop
    // early and would then be reported as a file cut short.
    if (sf_error (file.get()) != SF_ERR_NO_ERROR)
        throw std::runtime_error (path + ": cannot decode (" + sf_strerror (file.get()) + ")");
    if (const auto error = findDecodeError (file.get()); !error.empty())
        throw std::runtime_error (path + ": cannot decode (" + error + ")");
    if (numFrames != info.frames)
        throw std::runtime_error (path + ": " +
                                  (numFrames < info.frames ? "cut short" : "longer than its header says") +
                                  ", the header gives " + std::to_string (info.frames) + " frames, " +
                                  (numFrames < info.frames ? "the file holds " + std::to_string (numFrames)
                                                           : "the file holds more"));
    return audio;
}

AudioData readAudioFile (const std::string& path)
{
    return isRawFloat (path) ? readRawFloat (path) : readWithSndfile (path);
}

void writeAudioFile (const std::string& path, const std::vector<float>& samples, double sampleRate)
{
    // The extension is settled before any encoding, so an unsupported name fails without creating
    // a file. sampleRate reaches only the WAVE header; .f32 drops it.
    const bool isWave = hasExtension (path, ".wav");
    if (!isWave && !isRawFloat (path))
        throw std::runtime_error (path + ": unknown audio format for writing, expected .f32 or .wav");
    // A WAVE file is the raw samples behind a header of its own; libsndfile's float header
    // stops the format chunk after 16 bytes, which readers such as sox warn about.
    std::vector<char> bytes;
    if (isWave)
    {
        // Adding 0.5 before the cast rounds to the nearest whole rate, 44099.7 to 44100.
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
                        // Flushing here brings a write failure out while it can still throw, as
                        // the stream's destructor would swallow it. The stream closes when the
                        // lambda returns or unwinds, before writeReplacing renames or removes the
                        // file.
                        if (!out.flush())
                            throw std::runtime_error (temporary + ": write failed");
                    });
}
} // namespace audiofile
