/*
 * Writes the capture signal as a mono float WAVE with its version in the comment string, and reads
 * that version back. Both directions share one tag prefix; if it changes, files written before
 * read as version 0, the value for no version.
 */
#include "SignalFile.h"

#include <sndfile.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace capture
{
namespace
{
constexpr const char* tagPrefix = "nvx30d-capture-signal version ";
}

void writeSignalFile (const std::string& path, const std::vector<float>& samples, int version)
{
    const std::string temporary = path + ".partial";
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open (temporary.c_str(), SFM_WRITE, &info);
    if (file == nullptr)
        throw std::runtime_error (path + ": cannot be written (" + sf_strerror (nullptr) + ")");
    // The peak chunk carries a time stamp, which would make every run's bytes differ.
    sf_command (file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    // The tag is set before the first sample is written, so that it goes into the header ahead of
    // the audio.
    const std::string tag = tagPrefix + std::to_string (version);
    sf_set_string (file, SF_STR_COMMENT, tag.c_str());
    const auto written = sf_write_float (file, samples.data(), sf_count_t (samples.size()));
    sf_close (file);
    // The count is tested after closing, so the file is closed on both paths before it is removed
    // or renamed.
    if (written != sf_count_t (samples.size()))
    {
        std::filesystem::remove (temporary);
        throw std::runtime_error (path + ": cannot be written");
    }
    std::filesystem::rename (temporary, path);
}

int readSignalVersion (const std::string& path)
{
    SF_INFO info{};
    SNDFILE* file = sf_open (path.c_str(), SFM_READ, &info);
    if (file == nullptr)
        return 0;
    // The string belongs to the open file, so it is parsed before the close. A comment without the
    // prefix leaves the version at 0.
    const char* comment = sf_get_string (file, SF_STR_COMMENT);
    int version = 0;
    if (comment != nullptr && std::strncmp (comment, tagPrefix, std::strlen (tagPrefix)) == 0)
        version = std::atoi (comment + std::strlen (tagPrefix));
    sf_close (file);
    return version;
}
} // namespace capture
