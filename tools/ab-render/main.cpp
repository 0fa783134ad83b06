// nvx30d-ab-render: renders recorded program through the plug-in's chain twice, once with a model
// document and once with the reference device in its place, writes both for listening side by
// side and prints how far the model's level strays from the device's over time: a release that
// pumps, breathes or leaves a tail that does not come back shows as a stretch of seconds where the
// two levels differ.

#include "AudioFile.h"
#include "Measurements.h"
#include "ModelProcessor.h"
#include "PluginChain.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace
{
// Printed to stdout for --help and appended to usage errors. The figures in the text repeat the
// constants below, the predrive default in main and the limits of its options, so they have to be
// changed together.
constexpr const char* usage =
    "usage: nvx30d-ab-render --model DOC.json --position P [--predrive X] [--out-dir DIR] IN...\n"
    "\n"
    "Runs each IN (any file libsndfile reads, 48 kHz, mixed to mono) through the plug-in's chain at\n"
    "RECOVERY position P (0 SLOW .. 5 FAST), predrive X (default 0.32), mix 100 % and OUTPUT 0 dB,\n"
    "with the model document and with the reference device in place of the model, and writes\n"
    "DIR/NAME-model.wav and DIR/NAME-device.wav (default DIR: the current folder). Prints per file\n"
    "the level difference model - device in 400 ms windows where the device plays above -60 dBFS,\n"
    "from 5 s on (both start from a cleared state, the plug-in does not): mean absolute, 95th\n"
    "percentile, and the worst 3 s stretch (its mean and where it starts).\n"
    "Convert other rates first, for example: sox IN -r 48000 OUT.wav\n";

constexpr double windowSeconds = 0.4;
constexpr double stretchSeconds = 3.0;
constexpr double quietDb = -60.0;
constexpr double skipSeconds = 5.0;

// Ends the process with status 2. It does not throw, so a call inside the try block of main does
// not reach the catch clause.
[[noreturn]] void fail (const std::string& message)
{
    std::fprintf (stderr, "nvx30d-ab-render: %s\n", message.c_str());
    std::exit (2);
}

double parseNumber (const std::string& option, const std::string& text, double low, double high)
{
    char* end = nullptr;
    const double value = std::strtod (text.c_str(), &end);
    // The empty text is tested separately because strtod stops at its terminator, which looks like
    // a complete parse. In 3x the end pointer stays on the x. Infinity, NaN and overflowing
    // numbers do parse, and isfinite turns them away. Both bounds are allowed values.
    if (text.empty() || *end != '\0' || !std::isfinite (value) || value < low || value > high)
    {
        char range[64];
        std::snprintf (range, sizeof range, "%g to %g", low, high);
        fail (option + " takes a number from " + range + ", not '" + text + "'");
    }
    return value;
}

/** RMS level (dBFS) of consecutive windows. */
std::vector<double> windowLevelsDb (const std::vector<float>& signal, long windowLength)
{
    std::vector<double> levels;
    // Takes whole windows only: a remainder at the end is dropped, and a signal shorter than one
    // window gives an empty result.
    for (long start = 0; start + windowLength <= static_cast<long> (signal.size()); start += windowLength)
    {
        double sum = 0.0;
        for (long i = start; i < start + windowLength; ++i)
            sum += double (signal[static_cast<size_t> (i)]) * signal[static_cast<size_t> (i)];
        // The small addend keeps the logarithm finite; digital silence comes out as -200 dB. A
        // constant signal of 1.0 gives 0 dB.
        levels.push_back (10.0 * std::log10 (sum / double (windowLength) + 1e-20));
    }
    return levels;
}

// Differences are model minus device, so a positive value means that the model is louder. The
// fields stay zero when the device is never loud enough.
struct LevelDifference
{
    double meanAbsDb = 0.0, percentile95Db = 0.0;
    // The stretch value keeps its sign, unlike the two fields above.
    double worstStretchDb = 0.0, worstStretchStartSeconds = 0.0;
    size_t windows = 0;
};

LevelDifference compareLevels (const std::vector<float>& model, const std::vector<float>& device)
{
    // 0.4 s at 48000 Hz makes 19200 samples.
    const auto windowLength = static_cast<long> (windowSeconds * device::measurementSampleRate);
    const auto modelDb = windowLevelsDb (model, windowLength),
               deviceDb = windowLevelsDb (device, windowLength);
    // A window the device plays too quietly to hear counts as no difference, so a stretch of
    // silence neither hides nor makes a tail.
    std::vector<double> differences (deviceDb.size(), 0.0), heard;
    // 5 / 0.4 = 12.5 is rounded up to window 13, so the comparison starts at 5.2 s.
    const auto firstWindow = static_cast<size_t> (std::ceil (skipSeconds / windowSeconds));
    // The loop is bounded by the device's windows, so the model's signal must give at least as
    // many. Each difference is stored twice: in differences at its place in time for the
    // stretches, and in heard without gaps for the mean and the percentile.
    for (size_t w = firstWindow; w < deviceDb.size(); ++w)
        if (deviceDb[w] > quietDb)
            heard.push_back (differences[w] = modelDb[w] - deviceDb[w]);

    LevelDifference result;
    result.windows = heard.size();
    // Returning here also protects the steps below, where an empty list would make size() - 1 wrap
    // round.
    if (heard.empty())
        return result;
    for (double d : heard)
        result.meanAbsDb += std::abs (d) / double (heard.size());
    std::vector<double> magnitudes (heard.size());
    std::transform (heard.begin(), heard.end(), magnitudes.begin(), [] (double d) { return std::abs (d); });
    // With 100 windows the rank is 0.95 * 99 = 94.05, cut to 94. nth_element then puts the value
    // of that rank in its sorted place without sorting the rest.
    const auto rank = static_cast<size_t> (0.95 * double (magnitudes.size() - 1));
    std::nth_element (magnitudes.begin(), magnitudes.begin() + static_cast<long> (rank), magnitudes.end());
    result.percentile95Db = magnitudes[rank];

    // 3 / 0.4 = 7.5 is cut to 7 windows, so a stretch really covers 2.8 s.
    const auto stretch = std::min (differences.size(), static_cast<size_t> (stretchSeconds / windowSeconds));
    for (size_t start = 0; start + stretch <= differences.size(); ++start)
    {
        double mean = 0.0;
        // The signed differences are averaged, so swings up and down cancel while a lasting offset
        // remains. Quiet windows count as zero: 2 dB in three of seven windows gives 6 / 7, about
        // 0.86 dB.
        for (size_t w = start; w < start + stretch; ++w)
            mean += differences[w] / double (stretch);
        // Compares sizes but keeps the sign; of equal stretches the earliest stays.
        if (std::abs (mean) > std::abs (result.worstStretchDb))
        {
            result.worstStretchDb = mean;
            result.worstStretchStartSeconds = double (start) * windowSeconds;
        }
    }
    return result;
}
} // namespace

int main (int argc, char** argv)
{
    std::string modelPath, outDir = ".";
    // Outside the accepted range of 0 to 5, so it marks an option that was not given.
    int position = -1;
    double predrive = 0.32;
    std::vector<std::string> inputs;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h")
        {
            std::fputs (usage, stdout);
            return 0;
        }
        // Arguments without two leading dashes are inputs, and they may stand between the options.
        if (arg.rfind ("--", 0) != 0)
        {
            inputs.push_back (arg);
            continue;
        }
        // From here on each option takes a value. The check comes before the names are compared,
        // so an unknown option at the very end is reported as lacking one.
        if (i + 1 >= argc)
            fail ("option " + arg + " needs a value\n" + usage);
        // Takes the next argument whatever it looks like, and steps i past it so that it is not
        // read again as an input.
        const std::string value = argv[++i];
        if (arg == "--model")
            modelPath = value;
        else if (arg == "--position")
        {
            const double p = parseNumber (arg, value, 0, 5);
            // parseNumber accepts 2.5, which the cast below would silently turn into 2.
            if (p != std::floor (p))
                fail ("--position takes a whole number from 0 to 5, not '" + value + "'");
            position = static_cast<int> (p);
        }
        else if (arg == "--predrive")
            predrive = parseNumber (arg, value, 0.01, 2.0);
        else if (arg == "--out-dir")
            outDir = value;
        else
            fail ("unknown option " + arg + "\n" + usage);
    }
    if (modelPath.empty() || position < 0 || inputs.empty())
        fail (std::string ("needs --model, --position and at least one input\n") + usage);

    if (!std::filesystem::is_regular_file (modelPath))
        fail (modelPath + ": no such model document");
    try
    {
        // Both factories are set up once and called again for each input, so a render gets its own
        // processor. The position selects the reference device here and is also passed to the
        // chain.
        const auto modelFactory = device::modelProcessorFactory (modelPath);
        const auto deviceFactory = device::referenceDevice (position);
        bool headerShown = false;
        for (const auto& input : inputs)
        {
            const auto audio = audiofile::readAudioFile (input);
            // Nothing is resampled: the window length and the times printed assume the measurement
            // rate.
            if (audio.sampleRate != device::measurementSampleRate)
                fail (input + " is at " + std::to_string (static_cast<int> (audio.sampleRate)) +
                      " Hz; the comparison runs at 48000 Hz (convert it with sox first)");
            // The two renders share samples, predrive and position and differ in the processor
            // alone, so a level difference comes from the model.
            const auto model = device::runPluginChain (audio.samples, predrive, position, modelFactory());
            const auto reference =
                device::runPluginChain (audio.samples, predrive, position, deviceFactory());
            const auto name = std::filesystem::path (input).stem().string();
            audiofile::writeAudioFile ((std::filesystem::path (outDir) / (name + "-model.wav")).string(),
                                       model);
            audiofile::writeAudioFile ((std::filesystem::path (outDir) / (name + "-device.wav")).string(),
                                       reference);
            const auto d = compareLevels (model, reference);
            // exchange returns the old value, so the header appears once, before the first row,
            // and not at all if the first file fails.
            if (!std::exchange (headerShown, true))
                std::printf ("%-28s %8s %8s %8s %14s\n", "file", "mean dB", "95% dB", "3 s dB",
                             "3 s from (s)");
            std::printf ("%-28s %8.2f %8.2f %+8.2f %14.1f\n", name.c_str(), d.meanAbsDb, d.percentile95Db,
                         d.worstStretchDb, d.worstStretchStartSeconds);
        }
    }
    catch (const std::exception& e)
    {
        // Stops at the first file that fails; the rows and audio files of earlier inputs have
        // already been written.
        fail (e.what());
    }
    return 0;
}
