#include "ModelRun.h"

#include "model/RT_LSTM.h"

#include <algorithm>
#include <memory>
#include <string>

namespace capture
{
std::vector<float> runModel (const nlohmann::json& document, const std::vector<float>& input, long start,
                             long length)
{
    const std::string text = document.dump();
    auto engine = std::make_unique<RT_LSTM>();
    engine->load_json_text (text.data(), text.size(), "model");
    engine->reset();
    std::vector<float> output (static_cast<size_t> (length));
    constexpr long block = 4096;
    for (long k = 0; k < length; k += block)
        engine->process (input.data() + start + k, output.data() + k, int (std::min (block, length - k)));
    return output;
}
device::ProcessorFactory engineFactory (const std::string& documentText)
{
    return [documentText]
    {
        auto engine = std::make_shared<RT_LSTM>();
        engine->load_json_text (documentText.data(), documentText.size(), "model");
        engine->reset();
        return device::Processor (
            [engine] (const float* in, float* out, long n)
            {
                for (long k = 0; k < n; k += 4096)
                    engine->process (in + k, out + k, int (std::min (4096L, n - k)));
            });
    };
}
} // namespace capture
