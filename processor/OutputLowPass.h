#pragma once

#include <juce_dsp/juce_dsp.h>

namespace nvx30d::processor
{
/** Designs the output low-pass for sampleRate into an existing coefficient set. At 48 kHz, the
    rate the models were trained at, it is the first-order 20 kHz design. At other rates that
    design would sound different (its response bends towards its zero at 24 kHz only at
    48 kHz), so there the design is fitted to the 48 kHz response up to 20 kHz (or 0.45 times
    the sample rate, below 44.4 kHz): a first-order section with a free zero below 48 kHz, a
    second-order low-pass above. Within 0.3 dB of the 48 kHz response at every rate.

    Allocates when the set's order changes: call it from prepare, then reset the filter. */
void setOutputLowPass (juce::dsp::IIR::Coefficients<float>& coefficients, double sampleRate);
} // namespace nvx30d::processor
