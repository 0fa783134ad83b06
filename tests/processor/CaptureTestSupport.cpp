/*
 * Makes the capture files that tests load. Each model text is run once through a fresh RT_LSTM,
 * and the input and output of that run are stored beside the model as its check vector, so the two
 * agree by construction. The result is JSON text, which is written to disk as a separate step.
 */
#include "CaptureTestSupport.h"

#include "model/RT_LSTM.h"
#include "processor/Positions.h"
#include "resources/Resources.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <memory>

namespace capturetest
{
std::string captureDocument (const std::vector<std::pair<int, std::string>>& models, const std::string& name)
{
    auto entries = nlohmann::json::array();
    for (const auto& [position, text] : models)
    {
        std::vector<float> input (256), output (256);
        // The amplitude climbs linearly from 0 at k = 0 through 0.4 at k = 128 and ends just below
        // 0.8 at k = 255.
        for (size_t k = 0; k < input.size(); ++k)
            input[k] = 0.8f * float (k) / 256.0f * std::sin (0.13f * float (k));
        auto engine = std::make_unique<RT_LSTM>();
        engine->load_json_text (text.data(), text.size(), "capture test");
        // The check output is taken from the reset state, so that it can be reproduced.
        engine->reset();
        engine->process (input.data(), output.data(), int (input.size()));
        entries.push_back ({{"position", position},
                            {"metadata", {{"sample_rate", 48000}}},
                            {"model", nlohmann::json::parse (text)},
                            {"check", {{"input", input}, {"output", output}}}});
    }
    return nlohmann::json{{"nvx30d_capture", 1}, {"name", name}, {"gear", "test"}, {"models", entries}}
        .dump();
}

juce::File writeFile (const juce::File& folder, const juce::String& name, const std::string& text)
{
    const auto file = folder.getChildFile (name);
    file.replaceWithData (text.data(), text.size());
    return file;
}

std::string shippedModelsCapture()
{
    std::vector<std::pair<int, std::string>> models;
    for (int position = 0; position < nvx30d::chain::numPositions; ++position)
    {
        const auto document = resources::modelDocument (nvx30d::chain::positionAt (position).modelIndex);
        models.emplace_back (position, std::string (document.data, size_t (document.size)));
    }
    return captureDocument (models, "Shipped");
}
} // namespace capturetest
