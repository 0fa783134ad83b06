#pragma once

#include "Measurements.h"

#include <vector>

namespace device
{
/** The plug-in's own signal chain (nvx30d::processor::SignalChain) at 48 kHz with mix 100 and
    the given predrive, position and postgain, with modelStage in place of the position's model:
    what a model or the reference device sounds like in the plug-in. Runs in blocks of 4096
    samples from a cleared chain, so its first 10 ms fade in as after a prepare. */
[[nodiscard]] std::vector<float> runPluginChain (const std::vector<float>& input, double predrive,
                                                 int position, const Processor& modelStage,
                                                 double postgainDb = 0.0);
} // namespace device
