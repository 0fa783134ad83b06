#include "processor/CaptureModels.h"

#include "model/CaptureDocument.h"
#include "processor/Positions.h"

#include <utility>

namespace nvx30d::processor
{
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
    result.models = ModelSet::parse (documents);
    result.documentText = std::move (text);
    return result;
}
} // namespace nvx30d::processor
