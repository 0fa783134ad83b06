#pragma once

#include <string>
#include <vector>

/** The capture test signal: what is where in it. The recording is read with the same layout,
    so every measurement knows its section without searching. */
namespace capture
{
constexpr double sampleRate = 48000.0;
/** Raised whenever a change moves or alters any sample of the signal. */
constexpr int signalVersion = 1;

constexpr long samplesFor (double seconds) noexcept
{
    return static_cast<long> (seconds * sampleRate + 0.5);
}

struct Span
{
    long start = 0, length = 0;
    [[nodiscard]] long end() const noexcept { return start + length; }
};

/** Impulses followed by a low-level log sweep: the latency and, start against end, the drift. */
struct SyncBlock
{
    std::vector<long> blips;
    Span sweep;
};

/** One held tone of the staircase. */
struct Step
{
    Span span;
    double levelDb = 0.0;
};

/** A quiet probe tone, a loud burst of the same tone, then the probe again while the device recovers. */
struct Burst
{
    Span before, burst, after;
    double burstDb = 0.0;
};

/** A passage of program material made by the dataset tool's synthesisers. */
struct ProgramPassage
{
    Span span;
    std::string kind;
    double rmsDb = 0.0, rideDb = 0.0;
    unsigned seed = 0;
};

struct SignalLayout
{
    long totalLength = 0;
    SyncBlock syncStart, syncEnd;
    Span calibration;
    std::vector<Step> staircase;
    std::vector<Burst> bursts;
    std::vector<ProgramPassage> program;
    /** The same passage twice, each after a long silence: how far the device differs from itself. */
    ProgramPassage validationStart, validationEnd;
    /** Silences long enough to read the noise floor and to let the device come to rest. */
    std::vector<Span> longSilences;
    /** Every stretch of sound between silences, in order (the validation passages included). */
    std::vector<Span> soundingParts;
};

constexpr double blipAmplitude = 0.25;
constexpr double sweepDb = -30.0;
constexpr double sweepLowHz = 20.0, sweepHighHz = 20000.0;
constexpr double toneHz = 1000.0;
constexpr double calibrationDb = -18.0;
constexpr double probeDb = -40.0;

/** The layout of signal version signalVersion. */
[[nodiscard]] const SignalLayout& signalLayout();
} // namespace capture
