#include "processor/OutputLowPass.h"

#include "processor/FilterDesigns.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace nvx30d::processor
{
namespace
{
constexpr double referenceRate = 48000.0;
constexpr double pi = 3.141592653589793;
constexpr double highestFittedHz = 20000.0;
constexpr double highestFittedFraction = 0.45; // of the sample rate
constexpr int numFitFrequencies = 64;

/** The frequencies a design is fitted at, and the 48 kHz design's squared magnitude there. */
struct FitTarget
{
    std::array<double, numFitFrequencies> hz{};
    std::array<double, numFitFrequencies> power{};

    explicit FitTarget (double sampleRate)
    {
        const double top = std::min (highestFittedHz, highestFittedFraction * sampleRate);
        const double corner = std::tan (pi * highestFittedHz / referenceRate);
        for (size_t i = 0; i < hz.size(); ++i)
        {
            // Log-spaced from 1 kHz: below it every candidate is flat within a few thousandths of a dB.
            hz[i] = 1000.0 * std::pow (top / 1000.0, static_cast<double> (i) / (numFitFrequencies - 1.0));
            const double ratio = std::tan (pi * hz[i] / referenceRate) / corner;
            power[i] = 1.0 / (1.0 + ratio * ratio);
        }
    }

    /** Largest difference in dB between powerAt (hz) and the target. */
    template <typename PowerAt> [[nodiscard]] double largestErrorDb (PowerAt&& powerAt) const
    {
        double largest = 0.0;
        for (size_t i = 0; i < hz.size(); ++i)
            largest = std::max (largest,
                                std::abs (10.0 * std::log10 (std::max (powerAt (hz[i]), 1e-30) / power[i])));
        return largest;
    }
};

/** Two design parameters and the ranges they may take. */
struct Parameters
{
    double x = 0.0, y = 0.0;
};

/** A grid search over two parameters, narrowed around the best point a few times. */
template <typename ErrorOf>
Parameters fit (Parameters start, Parameters span, Parameters lowest, Parameters highest, ErrorOf&& errorOf)
{
    Parameters best = start;
    double bestError = errorOf (best);
    for (int round = 0; round < 5; ++round)
    {
        const Parameters centre = best;
        for (int i = -10; i <= 10; ++i)
            for (int j = -10; j <= 10; ++j)
            {
                const Parameters candidate{std::clamp (centre.x + span.x * i / 10.0, lowest.x, highest.x),
                                           std::clamp (centre.y + span.y * j / 10.0, lowest.y, highest.y)};
                const double error = errorOf (candidate);
                if (error < bestError)
                {
                    bestError = error;
                    best = candidate;
                }
            }
        span.x *= 0.2;
        span.y *= 0.2;
    }
    return best;
}

/** Below 48 kHz: one pole a and one zero b, H = k (1 + b/z) / (1 + a/z) with unit gain at 0 Hz.
    A zero short of half the sample rate stands in for the 48 kHz design's zero at 24 kHz. */
void setFirstOrderFit (juce::dsp::IIR::Coefficients<float>& coefficients, double sampleRate)
{
    const FitTarget target (sampleRate);
    const auto powerOf = [sampleRate] (Parameters p, double hz)
    {
        const double c = std::cos (2.0 * pi * hz / sampleRate);
        const double k = (1.0 + p.x) / (1.0 + p.y);
        return k * k * (1.0 + p.y * p.y + 2.0 * p.y * c) / (1.0 + p.x * p.x + 2.0 * p.x * c);
    };
    const auto best = fit ({0.0, 0.0}, {0.99, 0.99}, {-0.99, -0.99}, {0.99, 1.0},
                           [&] (Parameters p)
                           { return target.largestErrorDb ([&] (double hz) { return powerOf (p, hz); }); });
    const double k = (1.0 + best.x) / (1.0 + best.y);
    coefficients = std::array<float, 4>{static_cast<float> (k), static_cast<float> (k * best.y), 1.0f,
                                        static_cast<float> (best.x)};
}

/** Above 48 kHz: a prewarped second-order low-pass with cutoff fc and quality Q, whose fall
    towards 20 kHz stands in for the 48 kHz design's bend towards its zero. */
void setSecondOrderFit (juce::dsp::IIR::Coefficients<float>& coefficients, double sampleRate)
{
    const FitTarget target (sampleRate);
    const double highestCutoffHz = 0.49 * sampleRate;
    const auto powerOf = [sampleRate] (Parameters p, double hz)
    {
        const double w = std::tan (pi * hz / sampleRate) / std::tan (pi * p.x / sampleRate);
        const double real = 1.0 - w * w;
        const double imaginary = w / p.y;
        return 1.0 / (real * real + imaginary * imaginary);
    };
    const double startHz = std::min (highestFittedHz, highestCutoffHz);
    const auto best = fit ({startHz, 0.8}, {0.5 * startHz, 0.5}, {0.5 * startHz, 0.3}, {highestCutoffHz, 2.0},
                           [&] (Parameters p)
                           { return target.largestErrorDb ([&] (double hz) { return powerOf (p, hz); }); });

    const double n = std::tan (pi * best.x / sampleRate);
    const double c = 1.0 / (1.0 + n / best.y + n * n);
    coefficients = std::array<float, 6>{static_cast<float> (c * n * n),
                                        static_cast<float> (2.0 * c * n * n),
                                        static_cast<float> (c * n * n),
                                        1.0f,
                                        static_cast<float> (2.0 * c * (n * n - 1.0)),
                                        static_cast<float> (c * (1.0 - n / best.y + n * n))};
}
} // namespace

void setOutputLowPass (juce::dsp::IIR::Coefficients<float>& coefficients, double sampleRate)
{
    if (sampleRate == referenceRate)
        setFirstOrderLowPass (coefficients, outputLowPassRadians, sampleRate);
    else if (sampleRate < referenceRate)
        setFirstOrderFit (coefficients, sampleRate);
    else
        setSecondOrderFit (coefficients, sampleRate);
}
} // namespace nvx30d::processor
