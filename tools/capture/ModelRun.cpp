/*
 * Runs model documents through the LSTM engine, either once over a stretch of input or as a
 * factory of independent processors. Both ways load the text through one helper and feed the
 * engine in bounded blocks. The rest state goes in before the first sample, unless the caller asks
 * for zeros.
 */
#include "ModelRun.h"

#include "model/RT_LSTM.h"
#include "processor/CaptureModels.h"

#include <algorithm>
#include <memory>
#include <string>

namespace capture
{
namespace
{
std::unique_ptr<RT_LSTM> loadEngine (const std::string& text)
{
    auto engine = std::make_unique<RT_LSTM>();
    engine->load_json_text (text.data(), text.size(), "model");
    engine->reset();
    return engine;
}

void runBlocks (RT_LSTM& engine, const float* in, float* out, long n)
{
    constexpr long block = 4096;
    // The engine takes its count as an int while n is a long. 10000 samples go in as 4096, 4096
    // and 1808, and the state carries over between them.
    for (long k = 0; k < n; k += block)
        engine.process (in + k, out + k, int (std::min (block, n - k)));
}
} // namespace

std::vector<float> runModel (const nlohmann::json& document, const std::vector<float>& input, long start,
                             long length, bool fromZero)
{
    const auto engine = loadEngine (document.dump());
    if (!fromZero)
        engine->setState (nvx30d::processor::captureRestState (*engine));
    std::vector<float> output (static_cast<size_t> (length));
    // The caller must keep start + length within the input, as the pointer carries no bounds.
    runBlocks (*engine, input.data() + start, output.data(), length);
    return output;
}

void removeRestOffset (nlohmann::json& document)
{
    // The output at rest is the dense layer's bias plus its weights times a hidden state that
    // silence leaves constant, so one sample of it is the offset.
    const std::vector<float> silence (1, 0.0f);
    const float offset = runModel (document, silence, 0, 1).front();
    auto& bias = document["state_dict"]["lin.bias"][0];
    // The document itself changes, so later loads play the corrected model: a bias of 0.25 with an
    // offset of 0.001 becomes 0.249.
    bias = bias.get<double>() - double (offset);
}

device::ProcessorFactory engineFactory (const std::string& documentText)
{
    // The text is parsed and the rest state found once. Each processor then copies the weights
    // from this shared engine, which the closure keeps alive and nothing modifies.
    const std::shared_ptr<const RT_LSTM> loaded = loadEngine (documentText);
    const auto rest = nvx30d::processor::captureRestState (*loaded);
    return [loaded, rest]
    {
        auto engine = std::make_shared<RT_LSTM>();
        engine->copyModelFrom (*loaded);
        engine->setState (rest);
        return device::Processor ([engine] (const float* in, float* out, long n)
                                  { runBlocks (*engine, in, out, n); });
    };
}
} // namespace capture
