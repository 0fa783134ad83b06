#pragma once

#include "Measurements.h"

#include <string>

namespace device
{
/** Makes processors that run the model document at `path` through the plug-in's own LSTM
    engine (`RT_LSTM`), from a cleared state, in blocks of 4096 samples. The document is
    read every time a processor is made; a bad document throws from the load. */
[[nodiscard]] ProcessorFactory modelProcessorFactory (const std::string& path);
} // namespace device
