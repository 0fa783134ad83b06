// What the gain-reduction meter shows against the reduction the plug-in applies, for settled
// 1 kHz tones through the plug-in's own chain with the shipped models. The meter's task is fed
// as the background thread feeds it during playback: every 4 ms of audio, the last 20 ms of
// its two taps. The true reduction is the chain's gain for a -60 dBFS tone less its gain for
// the tone; the needle shows the reading's negative, 0 when the reading is positive. Then the
// reading's own ballistics: its response to a 20 dB step of the output tap, with the input tap
// held at full scale, where the reading is the output follower's level.
// Usage: nvx30d_meter_report [position, default 0] [predrive ...]
#include "metering/GainReductionMeterTask.h"
#include "processor/ModelSet.h"
#include "processor/SignalChain.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int hop = 192;    // 4 ms: how often the background thread reads the taps
constexpr int window = 960; // 20 ms: how much it reads
constexpr double seconds = 12.0;
constexpr double measuredSeconds = 1.0; // the last second, settled

struct Result
{
    double gainDb = 0.0;
    float readingDb = 0.0f;
};

Result run (int position, float predrive, double levelDbRms)
{
    using nvx30d::processor::BlockParameters;
    using nvx30d::processor::SignalChain;
    BlockParameters parameters;
    parameters.position = position;
    parameters.drive = predrive;
    SignalChain chain;
    chain.useModels (nvx30d::processor::ModelSet::embedded());
    chain.prepare ({rate, hop, 2}, parameters);
    GainReductionMeterTask meter;
    int windowSize = 0;
    int waitMs = 0;
    meter.prepareTask (rate, hop, windowSize, waitMs);

    const auto amplitude = static_cast<float> (std::sqrt (2.0) * std::pow (10.0, levelDbRms / 20.0));
    const auto numHops = static_cast<int> (seconds * rate) / hop;
    const auto firstMeasured = numHops - static_cast<int> (measuredSeconds * rate) / hop;
    juce::AudioBuffer<float> block (2, hop);
    juce::AudioBuffer<float> taps (2, window);
    taps.clear();
    double inPower = 0.0, outPower = 0.0;
    for (int h = 0; h < numHops; ++h)
    {
        for (int i = 0; i < hop; ++i)
        {
            const auto t = static_cast<double> (h * hop + i) / rate;
            const auto x = amplitude *
                           static_cast<float> (std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * t));
            block.setSample (0, i, x);
            block.setSample (1, i, x);
            if (h >= firstMeasured)
                inPower += static_cast<double> (x) * x;
        }
        chain.process (block, parameters);
        if (h >= firstMeasured)
            for (int i = 0; i < hop; ++i)
                outPower += static_cast<double> (block.getSample (0, i)) * block.getSample (0, i);
        // The window moves on by one hop: the oldest hop out, this block's taps in.
        for (int c = 0; c < 2; ++c)
        {
            auto* samples = taps.getWritePointer (c);
            std::copy (samples + hop, samples + window, samples);
            std::copy_n (chain.getMeterTaps().getReadPointer (c), hop, samples + window - hop);
        }
        meter.runTask (taps);
    }
    return {10.0 * std::log10 (outPower / inPower), meter.getGainReductionDb()};
}
/** Seconds from a 20 dB step of the output tap (down or up) until the reading is 10 dB on, and
    until it is within 1 dB of where it ends. */
std::pair<double, double> stepResponse (bool isDown)
{
    GainReductionMeterTask meter;
    int windowSize = 0;
    int waitMs = 0;
    meter.prepareTask (rate, hop, windowSize, waitMs);
    const float before = isDown ? 1.0f : 0.1f;
    const float after = isDown ? 0.1f : 1.0f;
    const double endDb = isDown ? -20.0 : 0.0;
    juce::AudioBuffer<float> taps (2, window);
    taps.clear (0, 0, window);
    for (int i = 0; i < window; ++i)
        taps.setSample (0, i, 1.0f);
    const int stepHop = static_cast<int> (2.0 * rate) / hop;
    double halfway = -1.0, settled = -1.0;
    for (int h = 0; h < stepHop + static_cast<int> (rate) / hop; ++h)
    {
        auto* out = taps.getWritePointer (1);
        std::copy (out + hop, out + window, out);
        std::fill (out + window - hop, out + window, h < stepHop ? before : after);
        meter.runTask (taps);
        const auto sinceStep = static_cast<double> ((h - stepHop + 1) * hop) / rate;
        const auto distance = std::abs (static_cast<double> (meter.getGainReductionDb()) - endDb);
        if (h >= stepHop && halfway < 0.0 && distance <= 10.0)
            halfway = sinceStep;
        if (h >= stepHop && settled < 0.0 && distance <= 1.0)
            settled = sinceStep;
    }
    return {halfway, settled};
}
} // namespace

int main (int argc, char** argv)
{
    const int position = argc > 1 ? std::atoi (argv[1]) : 0;
    std::vector<float> predrives;
    for (int i = 2; i < argc; ++i)
        predrives.push_back (static_cast<float> (std::atof (argv[i])));
    if (predrives.empty())
        predrives = {0.4f, 2.0f};
    if (position < 0 || position > 5)
    {
        std::fprintf (stderr, "nvx30d_meter_report: the position is 0 (SLOW) to 5 (FAST), got %d\n",
                      position);
        return 2;
    }

    std::printf ("| input (dBFS RMS) | predrive | true reduction | reading | the needle shows |\n"
                 "|---|---|---|---|---|\n");
    for (const auto predrive : predrives)
    {
        const auto quiet = run (position, predrive, -60.0);
        for (const double level : {-30.0, -20.0, -12.0, -6.0})
        {
            const auto r = run (position, predrive, level);
            std::printf ("| %.0f | %g | %.1f dB | %+.1f dB | %.1f dB |\n", level,
                         static_cast<double> (predrive), quiet.gainDb - r.gainDb,
                         static_cast<double> (r.readingDb),
                         std::clamp (-static_cast<double> (r.readingDb), 0.0, 20.0));
        }
    }

    std::printf ("\n| 20 dB step of the output tap | reading 10 dB on | within 1 dB of the end |\n"
                 "|---|---|---|\n");
    for (const bool isDown : {true, false})
    {
        const auto [halfway, settled] = stepResponse (isDown);
        std::printf ("| %s | %.3f s | %.3f s |\n", isDown ? "down" : "up", halfway, settled);
    }
    return 0;
}
