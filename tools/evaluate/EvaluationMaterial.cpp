/*
 * Loads numbered recordings from disk and builds two recovery stimuli from them. Folders are read
 * into lists of signals, and scaledBed brings a bed to a fixed length and level before hitOnBed
 * adds hits or loudPassage amplifies a stretch. Each event starts as a full copy of the scaled bed
 * and differs from it only before its end sample, which the recovery measurement relies on. Times
 * are converted to samples at 48 kHz.
 */
#include "EvaluationMaterial.h"

#include "AudioFile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace evaluate
{
namespace
{
constexpr long fs = 48000;

// Reads 00.f32, 01.f32 and so on up to the first number that cannot be opened, so files after a
// gap are not loaded. An empty result throws.
std::vector<std::vector<float>> readNumbered (const std::string& folder)
{
    std::vector<std::vector<float>> signals;
    for (int i = 0;; ++i)
    {
        char name[16];
        std::snprintf (name, sizeof name, "/%02d.f32", i);
        const std::string path = folder + name;
        if (std::FILE* f = std::fopen (path.c_str(), "rb"))
            std::fclose (f);
        else
            break;
        signals.push_back (audiofile::readAudioFile (path).samples);
    }
    if (signals.empty())
        throw std::runtime_error (folder + ": no evaluation material; make the dataset first "
                                           "(tools/dataset/make_dataset.py)");
    return signals;
}

// RMS over [begin, end). The divisor is at least 1, so an empty range gives 0 instead of a
// division by zero.
double rms (const std::vector<float>& x, long begin, long end)
{
    double sum = 0.0;
    for (long i = begin; i < end; ++i)
        sum += double (x[static_cast<std::size_t> (i)]) * x[static_cast<std::size_t> (i)];
    return std::sqrt (sum / double (std::max (1L, end - begin)));
}

/** The first `seconds` of bed scaled to rmsDb, zero-padded if the bed is shorter. */
std::vector<float> scaledBed (const std::vector<float>& bed, double seconds, double rmsDb)
{
    const long n = static_cast<long> (seconds * fs);
    std::vector<float> out (static_cast<std::size_t> (n), 0.0f);
    const long used = std::min (n, static_cast<long> (bed.size()));
    // The level is measured over the copied samples only, so zero padding does not raise the gain.
    // The floor keeps the division finite for a silent bed.
    const double gain = std::pow (10.0, rmsDb / 20.0) / std::max (rms (bed, 0, used), 1e-12);
    for (long i = 0; i < used; ++i)
        out[static_cast<std::size_t> (i)] = static_cast<float> (gain * bed[static_cast<std::size_t> (i)]);
    return out;
}
} // namespace

EvaluationMaterial loadEvaluationMaterial (const std::string& dataDir)
{
    const std::string base = dataDir + "/evaluation/";
    // The order must match the fields of EvaluationMaterial: programs, hits, beds.
    return {readNumbered (base + "program"), readNumbered (base + "hits"), readNumbered (base + "bed")};
}

device::RecoveryStimulus hitOnBed (const std::vector<float>& bed, const std::vector<std::vector<float>>& hits)
{
    constexpr long hitSamples = 150 * fs / 1000, fadeSamples = 20 * fs / 1000;
    constexpr double placementStepSeconds = 0.617;
    device::RecoveryStimulus s;
    s.name = "recorded hit on quiet bed";
    s.bed = scaledBed (bed, 30.0, -30.0);
    for (std::size_t j = 0; j < hits.size(); ++j)
    {
        const auto& hit = hits[j];
        const long length = std::min (hitSamples, static_cast<long> (hit.size()));
        float peak = 0.0f;
        for (long i = 0; i < length; ++i)
            peak = std::max (peak, std::abs (hit[static_cast<std::size_t> (i)]));
        // The peak is taken from the part that is kept, so the cut hit itself reaches +6 dBFS
        // (about 1.995).
        const double gain = std::pow (10.0, 6.0 / 20.0) / std::max (double (peak), 1e-12);
        device::RecoveryStimulus::Event e;
        e.withEvent = s.bed;
        // Hit j starts 8 + 0.617 j seconds in, so the fourth starts at 9.851 s. Start plus length
        // must stay within the 30 s bed, which holds for j up to 35.
        const long start = static_cast<long> ((8.0 + double (j) * placementStepSeconds) * fs);
        for (long i = 0; i < length; ++i)
        {
            // Full level until 960 samples are left, then a linear fall to 1/960 on the last
            // sample, so the cut makes no click.
            const double fade = std::min (1.0, double (length - i) / fadeSamples);
            e.withEvent[static_cast<std::size_t> (start + i)] +=
                static_cast<float> (gain * fade * hit[static_cast<std::size_t> (i)]);
        }
        // The first sample after the hit, where the copy equals the bed again.
        e.end = start + length;
        s.events.push_back (std::move (e));
    }
    return s;
}

device::RecoveryStimulus loudPassage (const std::vector<float>& bed)
{
    device::RecoveryStimulus s;
    s.name = "recorded loud passage 2 s";
    s.bed = scaledBed (bed, 24.0, -20.0);
    device::RecoveryStimulus::Event e;
    e.withEvent = s.bed;
    const long start = 8 * fs;
    e.end = 10 * fs;
    // A factor of 10 is 20 dB. From sample 480000 on the copy is the bed again, which leaves 14 s
    // to observe the recovery.
    for (long i = start; i < e.end; ++i)
        e.withEvent[static_cast<std::size_t> (i)] *= 10.0f;
    s.events.push_back (std::move (e));
    return s;
}
} // namespace evaluate
