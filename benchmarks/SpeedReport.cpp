// Prints the figures users pay for, as ratios measured in one run: the engine's step against the
// machine's multiply-add floor and against the previous release's recorded times, the whole
// chain's speed at 44.1, 48 and 96 kHz (stereo, the shipped models, this thread only) with the
// cost of each rate against 48 kHz, and how long the first and later processors take to
// construct. Pin it to one core: taskset -c 3 nvx30d_speed_report [rounds]
#include "EnginePathTimes.h"
#include "FmaPeak.h"

#include "processor/ModelSet.h"
#include "processor/PluginProcessor.h"
#include "support/TestEnvironment.h"

#include <juce_events/juce_events.h>

#include <dlfcn.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

std::atomic<long long> fsyncNanoseconds{0};
std::atomic<int> fsyncCalls{0};

double millisecondsSince (Clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
}

/** Silences the standard error stream while it lives: every processor names the model files it
    deletes there, which would bury the figures. */
class QuietErrors
{
public:
    QuietErrors()
        : previous (std::cerr.rdbuf (sink.rdbuf()))
    {
    }
    ~QuietErrors() { std::cerr.rdbuf (previous); }
    QuietErrors (const QuietErrors&) = delete;
    QuietErrors& operator= (const QuietErrors&) = delete;

private:
    std::ostringstream sink;
    std::streambuf* previous;
};

struct ConstructionTimes
{
    double firstMs = 0.0;
    double firstFsyncMs = 0.0;
    double modelSetMs = 0.0;
    double modelSetSettledHereMs = 0.0;
    double laterMs = 0.0;
    double laterMeanMs = 0.0;
    double laterFsyncMs = 0.0;
    double fsyncCallsPerInstance = 0.0;
};

// The first processor of the process parses the shared model set; later ones reuse it. The
// model set's share of the first is timed again on its own, as a fresh parse of the same
// documents, and once more settling the models at run time.
ConstructionTimes measureConstruction (int numLater)
{
    QuietErrors quiet;
    ConstructionTimes times;
    auto start = Clock::now();
    auto first = std::make_unique<VerizidedAudioProcessor>();
    times.firstMs = millisecondsSince (start);
    times.firstFsyncMs = static_cast<double> (fsyncNanoseconds.load()) * 1e-6;

    std::vector<double> later;
    long long fsyncTotal = 0;
    int callTotal = 0;
    for (int i = 0; i < numLater; ++i)
    {
        const auto fsyncBefore = fsyncNanoseconds.load();
        const auto callsBefore = fsyncCalls.load();
        start = Clock::now();
        auto processor = std::make_unique<VerizidedAudioProcessor>();
        later.push_back (millisecondsSince (start));
        fsyncTotal += fsyncNanoseconds.load() - fsyncBefore;
        callTotal += fsyncCalls.load() - callsBefore;
    }
    times.laterMs = median (later);
    for (const double ms : later)
        times.laterMeanMs += ms / numLater;
    times.laterFsyncMs = static_cast<double> (fsyncTotal) * 1e-6 / numLater;
    times.fsyncCallsPerInstance = static_cast<double> (callTotal) / numLater;

    nvx30d::processor::ModelSet::Documents documents;
    for (int modelIndex = 0; modelIndex < resources::numModels; ++modelIndex)
        documents[static_cast<size_t> (modelIndex)] = resources::modelDocument (modelIndex);
    start = Clock::now();
    nvx30d::processor::ModelSet::parse (documents);
    times.modelSetMs = millisecondsSince (start);

    // The same documents with a space at the end: the same models, but documents the build did
    // not settle, so the set settles them itself, as every set did before the build wrote them.
    std::array<std::string, resources::numModels> texts;
    for (size_t i = 0; i < texts.size(); ++i)
    {
        texts[i] = std::string (documents[i].data, static_cast<size_t> (documents[i].size)) + " ";
        documents[i] = {texts[i].data(), static_cast<int> (texts[i].size())};
    }
    start = Clock::now();
    nvx30d::processor::ModelSet::parse (documents);
    times.modelSetSettledHereMs = millisecondsSince (start);
    return times;
}

/** A stereo processor with the shipped models at one rate, and noise at -20 dBFS RMS. */
struct RateRun
{
    explicit RateRun (double sampleRate)
        : rate (sampleRate)
    {
        processor.setRateAndBufferSizeDetails (rate, blockSize);
        processor.prepareToPlay (rate, blockSize);
        juce::Random random (5);
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < blockSize; ++i)
                input.setSample (channel, i, (random.nextFloat() * 2.0f - 1.0f) * 0.173f);
    }

    /** Renders seconds of audio; returns the time taken per second of audio. */
    double secondsPerAudioSecond (double seconds)
    {
        const int numBlocks = static_cast<int> (seconds * rate / blockSize);
        juce::MidiBuffer midi;
        const auto start = Clock::now();
        for (int block = 0; block < numBlocks; ++block)
        {
            buffer.makeCopyOf (input, true);
            processor.processBlock (buffer, midi);
        }
        const std::chrono::duration<double> elapsed = Clock::now() - start;
        return elapsed.count() / (numBlocks * blockSize / rate);
    }

    static constexpr int blockSize = 512;
    double rate;
    VerizidedAudioProcessor processor;
    juce::AudioBuffer<float> input{2, blockSize};
    juce::AudioBuffer<float> buffer{2, blockSize};
};

// Median cost per audio second at each rate, the rates taking turns in every round.
std::vector<double> measureChain (const std::vector<double>& rates, int rounds)
{
    QuietErrors quiet;
    std::vector<std::unique_ptr<RateRun>> runs;
    for (const double rate : rates)
        runs.push_back (std::make_unique<RateRun> (rate));
    for (auto& run : runs)
        run->secondsPerAudioSecond (1.0); // past the first model's fade-in and the caches' warm-up
    std::vector<std::vector<double>> costs (rates.size());
    for (int round = 0; round < rounds; ++round)
        for (size_t r = 0; r < runs.size(); ++r)
            costs[r].push_back (runs[r]->secondsPerAudioSecond (0.5));
    std::vector<double> result;
    for (const auto& cost : costs)
        result.push_back (median (cost));
    return result;
}

// The previous release's engine on this machine, as nvx30d_lstm_report measured it: recorded,
// not measured by this run.
double previousReleaseNanoseconds (nvx30d::model::LstmPath path)
{
    switch (path)
    {
        case nvx30d::model::LstmPath::fourLane:
            return 455.0;
        case nvx30d::model::LstmPath::avx2:
            return 171.0;
        case nvx30d::model::LstmPath::avx512:
            return 123.0;
    }
    return 0.0;
}

/** The vector width of a path's gate sums. */
int lanesOf (nvx30d::model::LstmPath path)
{
    if (path == nvx30d::model::LstmPath::avx512)
        return 16;
    return path == nvx30d::model::LstmPath::avx2 ? 8 : 4;
}

void printEngine (int rounds)
{
    const auto times = timeEnginePaths (rounds, 4096);
    std::printf (
        "Engine step, ns per sample per channel, median of %d interleaved blocks. Floor: the step's %.0f "
        "multiply-adds at the measured fused multiply-add peak of the path's width\n",
        rounds, multiplyAddsPerStep);
    std::printf ("%-8s %8s %6s %9s %9s %17s %15s\n", "path", "now ns", "lanes", "floor ns", "x floor",
                 "previous (rec.)", "now / previous");
    for (const auto& time : times)
    {
        const double peak = measureFmaPeak (lanesOf (time.path));
        const double floor = peak > 0.0 ? multiplyAddsPerStep / peak : 0.0;
        const double previous = previousReleaseNanoseconds (time.path);
        std::printf ("%-8s %8.0f %6d %9.0f %9.2f %17.0f %15.2f\n",
                     nvx30d::model::lstmKernels (time.path).name, time.nanoseconds, lanesOf (time.path),
                     floor, floor > 0.0 ? time.nanoseconds / floor : 0.0, previous,
                     time.nanoseconds / previous);
    }
    std::printf (
        "previous (rec.): the release before this one on this machine, recorded, not measured by this "
        "run. Default path: %s\n\n",
        nvx30d::model::lstmKernels (nvx30d::model::defaultLstmPath()).name);
}

void printChain (int rounds)
{
    const std::vector<double> rates{44100.0, 48000.0, 96000.0};
    const auto costs = measureChain (rates, rounds);
    const auto engine = timeEngineAtRates (rates, rounds * 3, 4096);
    std::printf ("Whole chain, stereo, shipped models, one thread, blocks of %d, median of %d rounds\n",
                 RateRun::blockSize, rounds);
    std::printf ("%-10s %14s %14s %12s %18s\n", "rate", "x real time", "ms per s", "cost / 48k",
                 "engine ns / step");
    for (size_t r = 0; r < rates.size(); ++r)
        std::printf ("%-10.0f %14.1f %14.2f %12.2f %18.0f\n", rates[r], 1.0 / costs[r], costs[r] * 1000.0,
                     costs[r] / costs[1], engine[r]);
    std::printf ("engine ns / step: the default path alone at that rate (44.1 kHz runs it at 48 kHz in the "
                 "plug-in; above 48 kHz each step starts from the state of rate / 48 kHz samples back)\n");
    std::printf ("\n");
}

void printConstruction (const ConstructionTimes& times, int numLater)
{
    std::printf ("Construction, ms\n");
    std::printf ("  first processor of the process  %8.2f  (%.2f ms in fsync)\n", times.firstMs,
                 times.firstFsyncMs);
    std::printf (
        "    the model set alone, parsed again: %.2f; with the models settled at run time instead of "
        "taken from the build's table: %.2f\n",
        times.modelSetMs, times.modelSetSettledHereMs);
    std::printf (
        "  later processors, median of %-3d %8.2f  (mean %.2f; %.1f fsync calls each, %.2f ms in them "
        "on average: %.0f %% of the mean)\n",
        numLater, times.laterMs, times.laterMeanMs, times.fsyncCallsPerInstance, times.laterFsyncMs,
        100.0 * times.laterFsyncMs / times.laterMeanMs);
}
} // namespace

// Counts the time the processor spends in fsync: this definition takes the place of the C
// library's for the whole program and forwards to it.
extern "C" int fsync (int fd)
{
    using Fsync = int (*) (int);
    static const auto next = reinterpret_cast<Fsync> (dlsym (RTLD_NEXT, "fsync"));
    const auto start = Clock::now();
    const int result = next (fd);
    fsyncNanoseconds += std::chrono::duration_cast<std::chrono::nanoseconds> (Clock::now() - start).count();
    ++fsyncCalls;
    return result;
}

int main (int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max (1, std::atoi (argv[1])) : 20;
    ScopedTestEnvironment home; // the processors' presets and model files stay out of the user's folders
    juce::ScopedJuceInitialiser_GUI juce;
    constexpr int numLater = 20;
    // First, while no processor has made the model set yet.
    const auto construction = measureConstruction (numLater);
    printEngine (rounds * 3);
    printChain (rounds);
    printConstruction (construction, numLater);
    return 0;
}
