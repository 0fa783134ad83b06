#pragma once

#include "Measurements.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace capture
{
/** Runs a model document through the plug-in's LSTM engine from a cleared state over
    input[start, start + length) and returns the output. Throws what the engine's loader throws. */
[[nodiscard]] std::vector<float> runModel (const nlohmann::json& document, const std::vector<float>& input,
                                           long start, long length);
/** Makes processors that run the model document text through the plug-in's LSTM engine, each
    from a cleared state. */
[[nodiscard]] device::ProcessorFactory engineFactory (const std::string& documentText);
} // namespace capture
