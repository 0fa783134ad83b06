#pragma once

#include "Measurements.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace capture
{
/** Runs a model document through the plug-in's LSTM engine over input[start, start + length)
    and returns the output. It starts from the model's rest state, where the plug-in starts a
    captured model (processor::captureRestState), or with fromZero from all-zero states, as the
    check of a capture document runs it. Throws what the engine's loader throws. */
[[nodiscard]] std::vector<float> runModel (const nlohmann::json& document, const std::vector<float>& input,
                                           long start, long length, bool fromZero = false);
/** Moves the model's output bias so that it plays silence as silence from its rest state. A
    trained model can hold a small constant offset there (up to -57 dBFS measured), which no
    device has and which the plug-in's neutral capture chain has no high-pass to take out; the
    states, and so everything else the model does, stay as they were. Throws what the engine's
    loader throws. */
void removeRestOffset (nlohmann::json& document);

/** Makes processors that run the model document text through the plug-in's LSTM engine, each
    from the model's rest state. */
[[nodiscard]] device::ProcessorFactory engineFactory (const std::string& documentText);
} // namespace capture
