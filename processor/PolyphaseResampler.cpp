#include "processor/PolyphaseResampler.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace nvx30d::processor
{
namespace
{
// The dot products run over whole groups of this many taps, each group summed in its own
// accumulator, so the compiler can keep them in vector registers.
constexpr int tapGroup = 4;

double besselI0 (double x)
{
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k < 64 && term > 1e-12 * sum; ++k)
    {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
    }
    return sum;
}

// Tap i of the prototype: a sinc with its cutoff at design.cutoff cycles per sample, centred on
// the middle tap, under a Kaiser window.
double prototypeTap (const PolyphaseResampler::Design& design, int i)
{
    const double centre = 0.5 * (design.length - 1);
    const double t = i - centre;
    const double x = 2.0 * design.cutoff * t;
    const double sinc = t == 0.0 ? 1.0 : std::sin (M_PI * x) / (M_PI * x);
    const double ratio = centre > 0.0 ? t / centre : 0.0;
    const double window = besselI0 (design.kaiserBeta * std::sqrt (std::max (0.0, 1.0 - ratio * ratio))) /
                          besselI0 (design.kaiserBeta);
    return 2.0 * design.cutoff * sinc * window;
}

float dotProduct (const float* a, const float* b, int count) noexcept
{
    float sums[tapGroup] = {};
    for (int i = 0; i < count; i += tapGroup)
        for (int lane = 0; lane < tapGroup; ++lane)
            sums[lane] += a[i + lane] * b[i + lane];
    return (sums[0] + sums[2]) + (sums[1] + sums[3]);
}
} // namespace

void PolyphaseResampler::prepare (const Design& design, int upFactor, int downFactor, int numChannels,
                                  int maxInputSamples)
{
    up = std::max (1, upFactor);
    down = std::max (1, downFactor);
    const int needed = (design.length + up - 1) / up;
    taps = (needed + tapGroup - 1) / tapGroup * tapGroup;

    // The zero-stuffing leaves 1 / up of the signal's level; the gain of up brings it back.
    double sum = 0.0;
    for (int i = 0; i < design.length; ++i)
        sum += prototypeTap (design, i);
    const double gain = up / sum;

    coefficients.assign (static_cast<size_t> (up * taps), 0.0f);
    for (int phase = 0; phase < up; ++phase)
        for (int s = 0; s < taps; ++s)
        {
            const int tap = (taps - 1 - s) * up + phase;
            if (tap < design.length)
                coefficients[static_cast<size_t> (phase * taps + s)] =
                    static_cast<float> (gain * prototypeTap (design, tap));
        }

    channels.assign (static_cast<size_t> (std::max (0, numChannels)), ChannelState{});
    for (auto& channel : channels)
        channel.history.assign (static_cast<size_t> (taps - 1 + std::max (1, maxInputSamples)), 0.0f);
    reset();
}

void PolyphaseResampler::reset() noexcept
{
    for (auto& channel : channels)
    {
        std::fill (channel.history.begin(), channel.history.end(), 0.0f);
        channel.nextBase = taps - 1;
        channel.nextPhase = 0;
    }
}

int PolyphaseResampler::process (int channel, const float* input, int numInputs, float* output,
                                 int maxOutputs) noexcept
{
    auto& state = channels[static_cast<size_t> (channel)];
    float* const history = state.history.data();
    numInputs = std::clamp (numInputs, 0, static_cast<int> (state.history.size()) - (taps - 1));
    std::copy (input, input + numInputs, history + taps - 1);

    const int end = taps - 1 + numInputs;
    int count = 0;
    while (state.nextBase < end && count < maxOutputs)
    {
        const float* phase = coefficients.data() + state.nextPhase * taps;
        output[count++] = dotProduct (phase, history + state.nextBase - (taps - 1), taps);
        state.nextPhase += down;
        state.nextBase += state.nextPhase / up;
        state.nextPhase %= up;
    }

    // Keep the newest taps - 1 inputs for the next block.
    std::copy (history + numInputs, history + numInputs + taps - 1, history);
    state.nextBase -= numInputs;
    return count;
}

PolyphaseResampler::Design PolyphaseDesign::make (int hostRate, int modelRate, double passFraction,
                                                  double stopAttenuationDb, int maxPhases)
{
    PolyphaseResampler::Design design;
    if (hostRate <= 0 || modelRate <= hostRate)
        return {0, 0, 1, 0.25, 0.0};
    const int divisor = std::gcd (hostRate, modelRate);
    design.upFactor = modelRate / divisor;
    design.downFactor = hostRate / divisor;
    if (design.upFactor > maxPhases)
        return {0, 0, 1, 0.25, 0.0};

    // Kaiser's estimates: the length for a transition of (1 - 2 passFraction) of the host rate
    // at the prototype's rate, hostRate * upFactor, and the window's shape for the attenuation.
    const double transition = 2.0 * M_PI * (1.0 - 2.0 * passFraction) / design.upFactor;
    const double estimatedLength = (stopAttenuationDb - 8.0) / (2.285 * transition);
    // A multiple of upFactor, plus one: each stage then delays by half a whole number of host
    // samples, so the round trip delays by a whole number.
    const int hostSamples = static_cast<int> (std::ceil (estimatedLength / design.upFactor));
    design.length = hostSamples * design.upFactor + 1;
    design.cutoff = 0.5 / design.upFactor;
    design.kaiserBeta = 0.1102 * (stopAttenuationDb - 8.7);
    return design;
}

int PolyphaseDesign::roundTripDelay (const PolyphaseResampler::Design& design) noexcept
{
    return design.upFactor > 0 ? (design.length - 1) / design.upFactor : 0;
}
} // namespace nvx30d::processor
