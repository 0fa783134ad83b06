#include "processor/CaptureModels.h"

#include "model/CaptureDocument.h"
#include "processor/Positions.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace nvx30d::processor
{
model::LstmState captureRestState (const RT_LSTM& model)
{
    auto engine = std::make_unique<RT_LSTM>();
    engine->copyModelFrom (model);
    engine->reset();
    std::vector<float> block (4800);
    for (int done = 0; done < captureRestSamples; done += static_cast<int> (block.size()))
    {
        std::fill (block.begin(), block.end(), 0.0f);
        engine->process (block.data(), block.data(), static_cast<int> (block.size()));
    }
    return engine->getState();
}

model::SettledStates settleCapturedModel (const RT_LSTM& model)
{
    return model::settleModelFrom (model, captureRestState (model));
}

CaptureModels makeCaptureModels (std::string text, const std::string& sourceName,
                                 const std::string& fallbackName)
{
    const auto capture = model::parseCaptureDocument (text, sourceName);
    // Positions that play the same captured model get the same bytes, which the set parses
    // and settles once.
    ModelSet::Documents documents;
    for (int position = 0; position < chain::numPositions; ++position)
    {
        const auto& modelText = capture.models[capture.modelForPosition (position)].modelText;
        documents[static_cast<size_t> (chain::positionAt (position).modelIndex)] = {
            modelText.data(), static_cast<int> (modelText.size())};
    }
    CaptureModels result;
    result.name = capture.name.empty() ? fallbackName : capture.name;
    result.models = ModelSet::parse (documents, settleCapturedModel);
    result.documentText = std::move (text);
    return result;
}
} // namespace nvx30d::processor
