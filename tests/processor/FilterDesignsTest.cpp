/*
 * Checks the three filter setters by reading the magnitude response of the coefficients they
 * write, with no audio run. Each table row goes through design(), which hands the matching setter
 * a pass-through filter to overwrite. The radian constants are the processor's own, while the
 * cutoffs in hertz are written out here, so a wrong constant fails just as a wrong formula does.
 */
#include "processor/FilterDesigns.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace nvx30d::processor;

namespace
{
enum class Kind
{
    firstOrderHighPass,
    firstOrderLowPass,
    secondOrderHighPass
};

juce::dsp::IIR::Coefficients<float>::Ptr design (Kind kind, float radians, double sampleRate)
{
    // The number of values fixes the order: six are b0 b1 b2 a0 a1 a2, four are b0 b1 a0 a1. The
    // setter receives the finished object, so its order must already match the kind.
    juce::dsp::IIR::Coefficients<float>::Ptr c =
        kind == Kind::secondOrderHighPass ? new juce::dsp::IIR::Coefficients<float> (1, 0, 0, 1, 0, 0)
                                          : new juce::dsp::IIR::Coefficients<float> (1, 0, 1, 0);
    if (kind == Kind::firstOrderHighPass)
        setFirstOrderHighPass (*c, radians, sampleRate);
    else if (kind == Kind::firstOrderLowPass)
        setFirstOrderLowPass (*c, radians, sampleRate);
    else
        setSecondOrderHighPass (*c, radians, sampleRate);
    return c;
}
} // namespace

// Prewarped bilinear designs are at -3 dB exactly at their cutoff, and pass or stop fully at 0
// Hz and at half the sample rate.
TEST (FilterDesigns, MagnitudeAtCutoffAndBandEdges)
{
    struct Case
    {
        Kind kind;
        double sampleRate;
        double cutoffHz;
        float atZero, atNyquist;
    };
    // The 20 kHz rows depend most on prewarping: at 44.1 kHz a plain bilinear design would put
    // that cutoff near 13.5 kHz.
    const Case cases[] = {
        {Kind::firstOrderHighPass, 44100.0, 20.0, 0.0f, 1.0f},
        {Kind::firstOrderHighPass, 96000.0, 20.0, 0.0f, 1.0f},
        {Kind::secondOrderHighPass, 48000.0, 35.0, 0.0f, 1.0f},
        {Kind::firstOrderLowPass, 44100.0, 20000.0, 1.0f, 0.0f},
        {Kind::firstOrderLowPass, 48000.0, 20000.0, 1.0f, 0.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.sampleRate);
        SCOPED_TRACE (c.cutoffHz);
        const float radians = c.kind == Kind::firstOrderLowPass     ? outputLowPassRadians
                              : c.kind == Kind::secondOrderHighPass ? postHighPassRadians
                                                                    : inputHighPassRadians;
        const auto coefficients = design (c.kind, radians, c.sampleRate);
        EXPECT_NEAR (coefficients->getMagnitudeForFrequency (c.cutoffHz, c.sampleRate), std::sqrt (0.5),
                     2e-3);
        EXPECT_NEAR (coefficients->getMagnitudeForFrequency (0.0, c.sampleRate), c.atZero, 1e-4);
        EXPECT_NEAR (coefficients->getMagnitudeForFrequency (c.sampleRate / 2.0, c.sampleRate), c.atNyquist,
                     1e-3);
    }
}
