/*
 * Wraps the general audio reader for training: it turns that reader's runtime errors into
 * TrainingError and rejects audio that does not meet the trainer's requirements before handing
 * over the samples.
 */
#include "AudioFileReader.h"

#include "AudioFile.h"
#include "TrainerTypes.h"

#include <cmath>
#include <stdexcept>

namespace nvx30d::training
{

namespace
{
constexpr double requiredSampleRateHz = 48000.0;
}

std::vector<float> readAudioFile (const std::string& path)
{
    audiofile::AudioData audio;
    try
    {
        audio = audiofile::readAudioFile (path);
    }
    catch (const std::runtime_error& e)
    {
        throw TrainingError (e.what());
    }
    if (audio.channels != 1)
        throw TrainingError (path + ": " + std::to_string (audio.channels) + " channels, expected 1");
    if (audio.sampleRate != requiredSampleRateHz)
        throw TrainingError (path + ": sample rate " + std::to_string (static_cast<long> (audio.sampleRate)) +
                             " Hz, expected 48000");
    if (audio.samples.empty())
        throw TrainingError (path + ": holds no samples");
    // A single NaN or infinity would spread through the recurrent state and the summed loss, so
    // every sample is checked.
    for (size_t i = 0; i < audio.samples.size(); ++i)
        if (!std::isfinite (audio.samples[i]))
            throw TrainingError (path + ": sample " + std::to_string (i) + " is not finite");
    // The explicit move is needed because a member of a local object is not moved implicitly;
    // without it the samples would be copied.
    return std::move (audio.samples);
}

} // namespace nvx30d::training
