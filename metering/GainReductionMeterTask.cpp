#include "GainReductionMeterTask.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double twoPiTimesMsPerSecond = -6283.185307179586;
constexpr float attackTimeMs = 100.0f;
constexpr float releaseTimeMs = 1100.0f;
constexpr float shortestTimeMs = 0.001f;
constexpr int windowsPerSecond = 50;
constexpr int runIntervalMs = 4;
constexpr int rmsDetector = 1;
// The output level is compared with the input level raised to this power, which gives the
// needle its leveling-amplifier law rather than a plain output/input ratio.
constexpr double inputLevelExponent = 1.3;
constexpr float floorDb = -100.0f;
} // namespace

GainReductionMeterTask::GainReductionMeterTask()
    : AudioUIBackgroundTask ("Gain Reduction Meter Background Task")
{
}

GainReductionMeterTask::~GainReductionMeterTask()
{
    detachFromBackgroundThread();
}

float GainReductionMeterTask::coefficientForTime (float timeMs) const noexcept
{
    if (timeMs < shortestTimeMs)
        return 0.0f;
    return static_cast<float> (std::exp (timeFactor / static_cast<double> (timeMs)));
}

void GainReductionMeterTask::prepareTask (double newSampleRate, int, int& requestedDataSize, int& waitMs)
{
    sampleRate = newSampleRate;
    // Time factor -2 pi * 1000 / rate, so that exp (factor / ms) is a one-pole coefficient.
    timeFactor = twoPiTimesMsPerSecond / sampleRate;
    levels = {};
    attackMs = attackTimeMs;
    releaseMs = releaseTimeMs;
    attackCoefficient = coefficientForTime (attackMs);
    releaseCoefficient = coefficientForTime (releaseMs);
    detectorMode = rmsDetector;

    requestedDataSize = static_cast<int> (sampleRate / windowsPerSecond);
    waitMs = runIntervalMs;
}

void GainReductionMeterTask::runTask (const juce::AudioBuffer<float>& data)
{
    const int numSamples = data.getNumSamples();
    if (numSamples <= 0 || data.getNumChannels() < 2)
    {
        setGainReductionDb (0.0f);
        return;
    }

    const bool isRms = detectorMode == rmsDetector;

    for (size_t channel = 0; channel < levels.size(); ++channel)
    {
        const float* samples = data.getReadPointer (static_cast<int> (channel));
        float level = levels[channel];

        for (int i = 0; i < numSamples; ++i)
        {
            const float x = isRms ? samples[i] * samples[i] : std::abs (samples[i]);
            const float coefficient = x > level ? attackCoefficient : releaseCoefficient;
            level = x + (level - x) * coefficient;
        }

        levels[channel] = level;
    }

    // Non-finite audio would otherwise leave a follower at inf or NaN for good and pin the
    // needle until the next prepare: read the floor for this run and start both followers
    // again from silence.
    if (!std::isfinite (levels[0]) || !std::isfinite (levels[1]))
    {
        levels = {};
        setGainReductionDb (floorDb);
        return;
    }

    const float in = isRms ? std::sqrt (levels[0]) : levels[0];
    const float out = isRms ? std::sqrt (levels[1]) : levels[1];

    if (in == 0.0f)
    {
        setGainReductionDb (0.0f);
        return;
    }

    const double ratio = static_cast<double> (out) / std::pow (static_cast<double> (in), inputLevelExponent);

    // With both levels finite and the input above 0 the ratio is finite; it is 0 when the
    // output has vanished.
    if (!(ratio > 0.0))
    {
        setGainReductionDb (floorDb);
        return;
    }

    setGainReductionDb (std::max (static_cast<float> (20.0 * std::log10 (ratio)), floorDb));
}
