/*
 * Smooths the squared input into a level, maps the level to a target reduction in dB, and lets the
 * applied reduction lag behind that target. Both smoothed values carry over from sample to sample,
 * so a signal split into blocks gives the same output as one call.
 */
#include "FeedForwardCompressor.h"

#include <cmath>

namespace capture
{
namespace
{
constexpr double thresholdDb = -24.0, kneeDb = 6.0, ratio = 4.0, makeupDb = 6.0;

double coefficientFor (double seconds, double sampleRate)
{
    // After the given time, 1/e of a step (about 37 %) is still to go.
    return std::exp (-1.0 / (seconds * sampleRate));
}
} // namespace

FeedForwardCompressor::FeedForwardCompressor (double sampleRate)
    : detectorCoefficient (coefficientFor (0.01, sampleRate))
    , attackCoefficient (coefficientFor (0.005, sampleRate))
    , releaseCoefficient (coefficientFor (0.25, sampleRate))
{
}

double FeedForwardCompressor::staticReductionDb (double levelDb) noexcept
{
    const double over = levelDb - thresholdDb;
    const double slope = 1.0 - 1.0 / ratio;
    if (over <= -kneeDb / 2.0)
        return 0.0;
    if (over >= kneeDb / 2.0)
        return slope * over;
    // The quadratic meets the straight line at the knee's end: over = 3 gives into = 6 and 0.75 *
    // 36 / 12 = 2.25 dB, the same as 0.75 * 3.
    const double into = over + kneeDb / 2.0;
    return slope * into * into / (2.0 * kneeDb);
}

float FeedForwardCompressor::processSample (float x) noexcept
{
    meanSquare = detectorCoefficient * meanSquare + (1.0 - detectorCoefficient) * double (x) * double (x);
    // The small constant keeps the logarithm finite on silence, at -120 dB.
    const double target = staticReductionDb (10.0 * std::log10 (meanSquare + 1e-12));
    const double c = target > reductionDb ? attackCoefficient : releaseCoefficient;
    reductionDb = c * reductionDb + (1.0 - c) * target;
    const double y = double (x) * std::pow (10.0, (makeupDb - reductionDb) / 20.0);
    // Dividing by 1.2 again leaves quiet samples at unity and bounds the output at about 0.83.
    return static_cast<float> (std::tanh (y * 1.2) / 1.2);
}

void FeedForwardCompressor::process (const float* in, float* out, long numSamples) noexcept
{
    for (long k = 0; k < numSamples; ++k)
        out[k] = processSample (in[k]);
}
} // namespace capture
