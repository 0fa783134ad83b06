#pragma once

#include "processor/ChainConstants.h"

#include <juce_dsp/juce_dsp.h>

namespace nvx30d::processor
{
/** The angular constants of the fixed filters, pi times the cutoff in hertz, as 32-bit floats.
    Each design divides one of them by the sample rate and takes the tangent in float. */
constexpr float inputHighPassRadians =
    juce::MathConstants<float>::pi * static_cast<float> (chain::inputHighPassHz);
constexpr float postHighPassRadians =
    juce::MathConstants<float>::pi * static_cast<float> (chain::postHighPassHz);
constexpr float outputLowPassRadians =
    juce::MathConstants<float>::pi * static_cast<float> (chain::outputLowPassHz);
constexpr float provisionalLowPassRadians = 47123.89f; // 15 kHz, the design before the first prepare
constexpr double provisionalSampleRate = 44100.0;

/** Writes the prewarped first-order high-pass for piTimesCutoffHz at sampleRate into an existing
    first-order coefficient set: n = tan (pi f / fs), b = (1, -1), a = (n + 1, n - 1), normalised
    by a0. Allocates nothing once the set has been constructed; real-time safe. */
void setFirstOrderHighPass (juce::dsp::IIR::Coefficients<float>& coefficients, float piTimesCutoffHz,
                            double sampleRate) noexcept;

/** The first-order low-pass counterpart: b = (n, n), a = (n + 1, n - 1). Real-time safe. */
void setFirstOrderLowPass (juce::dsp::IIR::Coefficients<float>& coefficients, float piTimesCutoffHz,
                           double sampleRate) noexcept;

/** The prewarped second-order high-pass with Q = 1/sqrt 2: c = 1 / (1 + sqrt2 n + n^2),
    b = (c, -2c, c), a = (1, 2c (n^2 - 1), c (1 - sqrt2 n + n^2)). Real-time safe. */
void setSecondOrderHighPass (juce::dsp::IIR::Coefficients<float>& coefficients, float piTimesCutoffHz,
                             double sampleRate) noexcept;
} // namespace nvx30d::processor
