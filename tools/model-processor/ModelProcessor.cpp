/*
 * Wraps the LSTM engine in a factory that loads a separate engine on each call, kept alive by the
 * processor it returns.
 */
#include "ModelProcessor.h"

#include "model/RT_LSTM.h"

#include <algorithm>
#include <memory>

namespace device
{
ProcessorFactory modelProcessorFactory (const std::string& path)
{
    return [path]
    {
        auto engine = std::make_shared<RT_LSTM>();
        engine->load_json (path.c_str());
        engine->reset();
        return Processor (
            [engine] (const float* in, float* out, long numSamples)
            {
                // The last block may be shorter: 10000 samples run as 4096, 4096 and 1808.
                constexpr long block = 4096;
                for (long k = 0; k < numSamples; k += block)
                    engine->process (in + k, out + k, static_cast<int> (std::min (block, numSamples - k)));
            });
    };
}
} // namespace device
