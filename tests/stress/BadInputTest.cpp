// Audio no host should send, at every extreme of the parameters: NaN, infinities, full-scale
// square waves, DC, noise in the denormal range and finite levels far beyond any audio. The
// output must stay finite and below maxOutputLevel (the output ceiling for input just below
// the input ceiling), and clean audio that follows must sound as it would have without the
// bad input, from its second block on.
#include "processor/ParameterIds.h"
#include "processor/SignalGuard.h"
#include "stress/StressSupport.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace
{
using namespace nvx30d::processor;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;
// Long enough for the gain ramps (0.05 s) and the fade after the first model load to settle.
constexpr int numWarmUpBlocks = 12;
constexpr int numBadBlocks = 4;
constexpr int numCleanBlocks = 4;
constexpr float cleanAmplitude = 0.25f;
constexpr double cleanHz = 220.0;
constexpr double squareHz = 100.0;

// The output ceiling under any input, 42 dB above full scale. The drive lets the model see up
// to 2.5 * 2.0 = 5 times the input, and the model adds its bounded dense layer to that; the
// post high-pass passes a full-scale square's whole swing at each edge, a peak of about twice
// the model's output, which the trim (0.2) and the largest output gain (postgain 24 dB plus
// 9 dB, 44.7 times) then scale. A full-scale square at those extremes measures about 106.
constexpr float maxOutputLevel = 128.0f;
// Clean audio after the bad input is as loud as without it within this much.
constexpr float recoveryToleranceDb = 1.0f;
// Below this level (about -100 dBFS) both runs count as silent.
constexpr float silenceRms = 1.0e-5f;

struct Settings
{
    float predrive, postgain, mix, drivetype, power;
};

std::string describe (const Settings& settings)
{
    return "predrive " + std::to_string (settings.predrive) + ", postgain " +
           std::to_string (settings.postgain) + ", mix " + std::to_string (settings.mix) + ", drivetype " +
           std::to_string (settings.drivetype) + ", power " + std::to_string (settings.power);
}

std::vector<Settings> allExtremes()
{
    std::vector<Settings> cases;
    for (float predrive : {0.01f, 2.0f})
        for (float postgain : {-24.0f, 24.0f})
            for (float mix : {0.0f, 100.0f})
                for (float drivetype : {0.0f, 5.0f})
                    for (float power : {0.0f, 1.0f})
                        cases.push_back ({predrive, postgain, mix, drivetype, power});
    return cases;
}

/** A bad signal: the sample at index i (counted over the whole bad stretch). */
struct BadInput
{
    const char* name;
    std::function<float (int i, std::mt19937& random)> sample;
    /** Whether the clean audio after it must sound as without it. A leveler that has seen a
        full-scale input rightly stays compressed for its recovery time afterwards. */
    bool isInaudibleAfterwards;
    /** The largest output it may give. */
    float maxPeak = maxOutputLevel;
};

// A full-scale square scaled by level.
float square (int i, float level)
{
    return std::fmod (i * squareHz / sampleRate, 1.0) < 0.5 ? level : -level;
}

const std::vector<BadInput>& badInputs()
{
    static const std::vector<BadInput> inputs{
        {"NaN", [] (int, std::mt19937&) { return std::numeric_limits<float>::quiet_NaN(); }, true},
        {"NaN spike",
         [] (int i, std::mt19937&)
         {
             return i == blockSize + 17 ? std::numeric_limits<float>::quiet_NaN()
                                        : cleanAmplitude * static_cast<float> (std::sin (0.05 * i));
         },
         true},
        {"infinities",
         [] (int i, std::mt19937&)
         { return (i % 2 == 0 ? 1.0f : -1.0f) * std::numeric_limits<float>::infinity(); },
         true},
        {"full-scale square", [] (int i, std::mt19937&) { return square (i, 1.0f); }, false},
        {"DC", [] (int, std::mt19937&) { return 1.0f; }, false},
        // Finite but far beyond any audio: taken as silence, like a NaN.
        {"square at 1e10", [] (int i, std::mt19937&) { return square (i, 1.0e10f); }, true},
        {"square at 1e30", [] (int i, std::mt19937&) { return square (i, 1.0e30f); }, true},
        {"square at the largest float",
         [] (int i, std::mt19937&) { return square (i, std::numeric_limits<float>::max()); }, true},
        {"clean audio with spikes of 1e38",
         [] (int i, std::mt19937&)
         { return i % 97 == 0 ? 1.0e38f : cleanAmplitude * static_cast<float> (std::sin (0.05 * i)); },
         true},
        // Just below the input ceiling: audio, as loud as it gets, held at the output ceiling.
        {"square at +59 dBFS", [] (int i, std::mt19937&) { return square (i, 0.9f * inputCeiling); }, false,
         outputCeiling},
        {"denormal noise",
         [] (int, std::mt19937& random)
         {
             std::uniform_real_distribution<float> noise (-1.0e-38f, 1.0e-38f);
             return noise (random);
         },
         true},
    };
    return inputs;
}

struct RunResult
{
    bool isFinite = true;
    float peak = 0.0f;
    std::vector<float> cleanBlockRms;
};

float rms (const juce::AudioBuffer<float>& buffer)
{
    double sum = 0.0;
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            sum += static_cast<double> (buffer.getSample (channel, i)) * buffer.getSample (channel, i);
    return static_cast<float> (std::sqrt (sum / (buffer.getNumChannels() * buffer.getNumSamples())));
}

// Warm-up with clean audio, then the bad input (or silence when bad is null), then clean audio.
RunResult run (const Settings& settings, const BadInput* bad)
{
    VerizidedAudioProcessor processor;
    stresstest::setPlainValue (processor, ids::predrive, settings.predrive);
    stresstest::setPlainValue (processor, ids::postgain, settings.postgain);
    stresstest::setPlainValue (processor, ids::mix, settings.mix);
    stresstest::setPlainValue (processor, ids::drivetype, settings.drivetype);
    stresstest::setPlainValue (processor, ids::power, settings.power);
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);

    std::mt19937 random (5);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    RunResult result;
    int cleanSample = 0;
    const auto fillClean = [&]
    {
        for (int i = 0; i < blockSize; ++i, ++cleanSample)
        {
            const auto value =
                cleanAmplitude * static_cast<float> (std::sin (juce::MathConstants<double>::twoPi * cleanHz *
                                                               cleanSample / sampleRate));
            for (int channel = 0; channel < 2; ++channel)
                buffer.setSample (channel, i, value);
        }
    };
    const auto process = [&]
    {
        processor.processBlock (buffer, midi);
        const float peak = stresstest::peakLevel (buffer);
        result.isFinite = result.isFinite && std::isfinite (peak);
        result.peak = std::max (result.peak, peak);
    };

    for (int block = 0; block < numWarmUpBlocks; ++block)
    {
        fillClean();
        process();
    }
    for (int block = 0; block < numBadBlocks; ++block)
    {
        for (int i = 0; i < blockSize; ++i)
            for (int channel = 0; channel < 2; ++channel)
                buffer.setSample (channel, i,
                                  bad != nullptr ? bad->sample (block * blockSize + i, random) : 0.0f);
        process();
        cleanSample += blockSize;
    }
    for (int block = 0; block < numCleanBlocks; ++block)
    {
        fillClean();
        process();
        result.cleanBlockRms.push_back (rms (buffer));
    }
    return result;
}

float decibels (float level)
{
    return 20.0f * std::log10 (std::max (level, silenceRms));
}
} // namespace

TEST (BadInput, OutputStaysFiniteAndBoundedAndCleanAudioSoundsNormalAfterwards)
{
    ScopedTestEnvironment environment;
    float largestPeak = 0.0f;
    for (const auto& settings : allExtremes())
    {
        const auto reference = run (settings, nullptr);
        for (const auto& bad : badInputs())
        {
            SCOPED_TRACE (std::string (bad.name) + " at " + describe (settings));
            const auto result = run (settings, &bad);
            ASSERT_TRUE (result.isFinite);
            EXPECT_LE (result.peak, bad.maxPeak);
            if (bad.maxPeak == maxOutputLevel)
                largestPeak = std::max (largestPeak, result.peak);
            if (!bad.isInaudibleAfterwards)
                continue;
            // The first clean block may still carry the end of the bad input; from the second on
            // the audio sounds as it would have.
            for (int block = 1; block < numCleanBlocks; ++block)
            {
                const float found = result.cleanBlockRms[static_cast<size_t> (block)];
                const float expected = reference.cleanBlockRms[static_cast<size_t> (block)];
                if (found < silenceRms && expected < silenceRms)
                    continue;
                EXPECT_NEAR (decibels (found), decibels (expected), recoveryToleranceDb)
                    << "clean block " << block;
            }
        }
    }
    RecordProperty ("largestOutputLevel", std::to_string (largestPeak));
    std::cout << "largest output level under bad input: " << largestPeak << std::endl;
}
