#include "processor/OutputLowPass.h"
#include "processor/FilterDesigns.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace
{
using namespace nvx30d::processor;

juce::dsp::IIR::Coefficients<float>::Ptr design (double sampleRate)
{
    auto coefficients =
        juce::dsp::IIR::Coefficients<float>::Ptr (new juce::dsp::IIR::Coefficients<float> (1, 0, 1, 0));
    setOutputLowPass (*coefficients, sampleRate);
    return coefficients;
}

// At every rate the output low-pass sounds as the 20 kHz first-order design does at 48 kHz,
// up to 20 kHz or, at low rates, up to 0.45 times the rate; at 48 kHz it is that design.
TEST (OutputLowPass, MatchesThe48kHzResponseAtEveryRate)
{
    const auto reference = design (48000.0);
    juce::dsp::IIR::Coefficients<float> firstOrder (1, 0, 1, 0);
    setFirstOrderLowPass (firstOrder, outputLowPassRadians, 48000.0);
    EXPECT_EQ (reference->coefficients, firstOrder.coefficients);

    for (const double rate : {22050.0, 32000.0, 44100.0, 88200.0, 96000.0, 176400.0, 192000.0, 384000.0})
    {
        SCOPED_TRACE (rate);
        const auto lowPass = design (rate);
        EXPECT_EQ (lowPass->getFilterOrder(), rate < 48000.0 ? 1u : 2u);
        const double top = std::min (20000.0, 0.45 * rate);
        double largest = 0.0;
        for (double hz = 20.0; hz <= top; hz *= 1.02)
            largest = std::max (largest, std::abs (juce::Decibels::gainToDecibels (
                                             lowPass->getMagnitudeForFrequency (hz, rate) /
                                             reference->getMagnitudeForFrequency (hz, 48000.0))));
        EXPECT_LT (largest, 0.3);
    }
}
} // namespace
