#pragma once

#include <nlohmann/json.hpp>

#include <vector>

namespace capture
{
/** Runs a model document through the plug-in's LSTM engine from a cleared state over
    input[start, start + length) and returns the output. Throws what the engine's loader throws. */
[[nodiscard]] std::vector<float> runModel (const nlohmann::json& document, const std::vector<float>& input,
                                           long start, long length);
} // namespace capture
