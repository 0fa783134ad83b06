#include "LevelingAmplifier.h"

#include "StaticCurve.h"

#include <algorithm>
#include <cmath>

namespace device
{
namespace
{
double onePoleCoefficient (double timeConstantSeconds, double sampleRate) noexcept
{
    return timeConstantSeconds > 0.0 ? 1.0 - std::exp (-1.0 / (timeConstantSeconds * sampleRate)) : 1.0;
}

// Below this the rectifier is treated as silent (about -140 dBFS).
constexpr double rectifierFloor = 1e-7;
} // namespace

LevelingAmplifier::LevelingAmplifier (int position, double rate)
    : LevelingAmplifier (getPositionSettings (position), DeviceConstants{}, rate)
{
}

LevelingAmplifier::LevelingAmplifier (const PositionSettings& s, const DeviceConstants& c, double rate)
    : settings (s)
    , constants (c)
    , sampleRate (rate)
{
    design();
    reset();
}

void LevelingAmplifier::design()
{
    inputHighPass.setHighPass (constants.inputHighPassHz, sampleRate);
    coreFlux.setLowPass (constants.coreFluxCutoffHz, sampleRate);
    outputHighPass.setHighPass (constants.outputHighPassHz, sampleRate);
    makeupGain = std::pow (10.0, settings.makeupDb / 20.0);

    rectifierDecay = std::exp (-1.0 / (constants.rectifierReleaseSeconds * sampleRate));
    attackCoefficient = onePoleCoefficient (constants.attackSeconds, sampleRate);
    memoryChargeCoefficient = onePoleCoefficient (constants.memoryChargeSeconds, sampleRate);
    memoryReleaseCoefficient = onePoleCoefficient (settings.slowReleaseSeconds, sampleRate);
    logFastRelease = std::log (settings.fastReleaseSeconds * sampleRate);
    logSlowRelease = std::log (settings.slowReleaseSeconds * sampleRate);
}

void LevelingAmplifier::reset() noexcept
{
    inputHighPass.reset();
    coreFlux.reset();
    outputHighPass.reset();
    rectified = 0.0;
    memory = gainReductionDb = 0.0;
}

double LevelingAmplifier::inputTransformer (double x) noexcept
{
    const double h = inputHighPass.process (x);
    // The core's flux is the low-passed signal; only its excess over the saturation
    // level is squashed, so the transformer is clean above the bass range.
    const double flux = coreFlux.process (h);
    const double level = constants.coreSaturationLevel;
    return h + level * std::tanh (flux / level) - flux;
}

double LevelingAmplifier::tube (double v) const noexcept
{
    // The quadratic term makes the transfer curve asymmetric, so the second harmonic
    // dominates; compressing biases the tube further into its curved region.
    const double asymmetry = constants.tubeAsymmetry * (1.0 + constants.tubeAsymmetryPerDb * gainReductionDb);
    const double limit = constants.tubeQuadraticLimit;
    const double s = v - asymmetry * v * v / std::sqrt (1.0 + (v * v) / (limit * limit));
    const double clip = constants.tubeClipLevel;
    return clip * std::tanh (s / clip);
}

void LevelingAmplifier::updateSideChain (double w) noexcept
{
    const double r = std::abs (w);
    rectified = r > rectified ? r : rectified * rectifierDecay;

    const double levelDb = 20.0 * std::log10 (std::max (rectified, rectifierFloor));
    const double targetDb = staticGainReductionDb (levelDb - constants.thresholdDb);

    // The memory fills while the reduction is heavy and empties as slowly as the slowest
    // release, so a long loud passage keeps the release slow for a while after it.
    const double memoryTarget = std::min (targetDb / constants.memoryFullReductionDb, 1.0);
    memory += (memoryTarget > memory ? memoryChargeCoefficient : memoryReleaseCoefficient) *
              (memoryTarget - memory);

    if (targetDb > gainReductionDb)
        gainReductionDb += attackCoefficient * (targetDb - gainReductionDb);
    else
    {
        // The release time moves geometrically from the fast to the slow value with the memory.
        const double releaseSamples = std::exp (logFastRelease + memory * (logSlowRelease - logFastRelease));
        gainReductionDb += (1.0 - std::exp (-1.0 / releaseSamples)) * (targetDb - gainReductionDb);
    }
}

float LevelingAmplifier::processSample (float x) noexcept
{
    const double gain = std::pow (10.0, -gainReductionDb / 20.0);
    const double v = inputTransformer (static_cast<double> (x)) * gain;
    const double w = outputHighPass.process (tube (v));
    updateSideChain (w);
    return static_cast<float> (w * makeupGain);
}

void LevelingAmplifier::process (const float* in, float* out, long numSamples) noexcept
{
    for (long i = 0; i < numSamples; ++i)
        out[i] = processSample (in[i]);
}
} // namespace device
