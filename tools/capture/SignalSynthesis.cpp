/*
 * Fills the spans of signalLayout() with samples. Sync blocks, calibration tone, staircase and
 * bursts are computed directly into a zeroed buffer, so whatever no section claims stays silent.
 * makeCaptureSignal() starts from that buffer and adds the passages, which a Python script renders
 * in a child process: a JSON list goes out through the work folder and one run of samples comes
 * back. hashSamples() condenses a buffer into a short text by which a signal or a recording can be
 * recognised.
 */
#include "SignalSynthesis.h"

#include "AudioFile.h"
#include "ShellQuote.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace capture
{
namespace
{
constexpr double twoPi = 6.283185307179586;

double gainFor (double db)
{
    return std::pow (10.0, db / 20.0);
}

/** Raised-cosine fades of 2 ms at both ends of a span, so tone sections start and stop without clicks. */
void fadeEnds (std::vector<float>& x, Span s)
{
    // Normally 96 samples; half the length at most, so the two fades never overlap. A span shorter
    // than two samples gives 0, and the loop that divides by fade is skipped.
    const long fade = std::min (samplesFor (0.002), s.length / 2);
    for (long k = 0; k < fade; ++k)
    {
        const auto g = static_cast<float> (0.5 - 0.5 * std::cos (twoPi * 0.5 * double (k) / double (fade)));
        x[size_t (s.start + k)] *= g;
        x[size_t (s.end() - 1 - k)] *= g;
    }
}

/** A 1 kHz tone over a span; whole cycles fit every section, so its phase is 0 at each start. */
void addTone (std::vector<float>& x, Span s, double db)
{
    // The level is the sine's peak, not its RMS: 0 dB swings to 1.0 and -40 dB to 0.01.
    const double a = gainFor (db);
    for (long k = 0; k < s.length; ++k)
        x[size_t (s.start + k)] +=
            static_cast<float> (a * std::sin (twoPi * toneHz * double (k) / sampleRate));
}

void addSync (std::vector<float>& x, const SyncBlock& sync)
{
    for (long b : sync.blips)
        x[size_t (b)] = static_cast<float> (blipAmplitude);
    // Exponential sweep: the phase of a frequency rising from low to high in the span's duration.
    const double seconds = double (sync.sweep.length) / sampleRate;
    const double rate = std::log (sweepHighHz / sweepLowHz);
    const double a = gainFor (sweepDb);
    for (long k = 0; k < sync.sweep.length; ++k)
    {
        const double t = double (k) / sampleRate;
        // The integral of 2 pi f(t) with f(t) = low * exp (rate * t / seconds). With rate = ln
        // (1000), about 6.908, f is 20 Hz at t = 0 and reaches 20 kHz as t nears the span's 2.5 s.
        const double phase = twoPi * sweepLowHz * seconds / rate * (std::exp (t / seconds * rate) - 1.0);
        x[size_t (sync.sweep.start + k)] = static_cast<float> (a * std::sin (phase));
    }
    fadeEnds (x, sync.sweep);
}

std::vector<float> makeProgram (const ProgramMaker& maker, const std::vector<ProgramPassage>& passages)
{
    nlohmann::json list = nlohmann::json::array();
    for (const auto& p : passages)
        list.push_back ({{"kind", p.kind},
                         {"seconds", double (p.span.length) / sampleRate},
                         {"rms_db", p.rmsDb},
                         {"ride_db", p.rideDb},
                         {"seed", p.seed}});
    const auto folder = std::filesystem::path (maker.workFolder);
    // The process id keeps captures running side by side in one work folder from overwriting each
    // other's files.
    const auto unique = "capture-passages-" + std::to_string (::getpid());
    const auto listPath = folder / (unique + ".json");
    const auto outPath = folder / (unique + ".f32");
    // The temporary stream closes at the end of this statement, so the list is complete on disk
    // before the child reads it.
    std::ofstream (listPath) << list.dump();
    const std::string command = shellQuote (maker.python) + " " + shellQuote (maker.script) + " " +
                                shellQuote (listPath.string()) + " " + shellQuote (outPath.string());
    const int status = std::system (command.c_str());
    // Removed before the status is looked at, so a failed run does not leave the list behind.
    std::filesystem::remove (listPath);
    if (status != 0)
        throw std::runtime_error ("the program passages could not be made (" + command +
                                  " failed; it needs python3-numpy)");
    auto program = audiofile::readAudioFile (outPath.string()).samples;
    std::filesystem::remove (outPath);
    return program;
}
} // namespace

std::vector<float> makeCaptureSignalWithoutProgram()
{
    const auto& layout = signalLayout();
    std::vector<float> x (size_t (layout.totalLength), 0.0f);
    addSync (x, layout.syncStart);
    addSync (x, layout.syncEnd);

    addTone (x, layout.calibration, calibrationDb);
    fadeEnds (x, layout.calibration);
    for (const auto& step : layout.staircase)
        addTone (x, step.span, step.levelDb);
    // Faded as one span: the steps meet at zero phase, and a fade at each step would put dips
    // between the levels.
    fadeEnds (x, {layout.staircase.front().span.start,
                  layout.staircase.back().span.end() - layout.staircase.front().span.start});
    for (const auto& b : layout.bursts)
    {
        addTone (x, b.before, probeDb);
        addTone (x, b.burst, b.burstDb);
        addTone (x, b.after, probeDb);
        // Only the outer ends are faded, so the jumps from probe to burst and back stay abrupt.
        fadeEnds (x, {b.before.start, b.after.end() - b.before.start});
    }
    return x;
}

std::vector<float> makeCaptureSignal (const ProgramMaker& maker)
{
    const auto& layout = signalLayout();
    auto x = makeCaptureSignalWithoutProgram();
    std::vector<ProgramPassage> passages = layout.program;
    // The output has no markers between passages, so this list's order is the only key to it. The
    // loop below reads back in the same order, moving on by each passage's length.
    passages.push_back (layout.validationStart);
    const auto program = makeProgram (maker, passages);
    long read = 0;
    for (const auto& p : passages)
    {
        if (read + p.span.length > long (program.size()))
            throw std::runtime_error ("the program passages came out shorter than asked");
        std::copy_n (program.begin() + read, p.span.length, x.begin() + p.span.start);
        read += p.span.length;
    }
    // The validation passage is made once and placed twice, so the two are identical.
    const auto& v = layout.validationStart.span;
    std::copy_n (x.begin() + v.start, v.length, x.begin() + layout.validationEnd.span.start);
    return x;
}

std::string hashSamples (const std::vector<float>& samples)
{
    std::uint64_t h = 14695981039346656037ull;
    for (float s : samples)
    {
        std::uint32_t bits = 0;
        // Hashes the bit pattern, not the value, so 0.0 and -0.0 give different hashes.
        std::memcpy (&bits, &s, sizeof bits);
        for (int byte = 0; byte < 4; ++byte)
        {
            // Shifting picks the low byte first whatever the machine's own byte order.
            h ^= (bits >> (8 * byte)) & 0xffu;
            h *= 1099511628211ull;
        }
    }
    // Sixteen digits, padded with leading zeros, and the terminator.
    char text[17];
    std::snprintf (text, sizeof text, "%016llx", static_cast<unsigned long long> (h));
    return text;
}
} // namespace capture
