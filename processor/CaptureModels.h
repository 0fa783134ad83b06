#pragma once

#include "processor/ModelSet.h"

#include <memory>
#include <string>

namespace nvx30d::processor
{
/** A verified capture, ready to play: its name, the document's text as it was verified (what a
    session keeps) and the models its recovery positions play. */
struct CaptureModels
{
    std::string name;
    std::string documentText;
    std::shared_ptr<const ModelSet> models;
};

/** Verifies text as a capture document (model::parseCaptureDocument: every model loads and
    reproduces its stored output) and makes the set its positions play: each position its own
    captured model, a position without one the nearest captured position's. fallbackName names
    a capture whose document has no name; sourceName stands for the document in messages.
    Throws model::CaptureDocumentError. Message thread; allocates, and settles each distinct
    model (some 15 ms each). */
[[nodiscard]] CaptureModels makeCaptureModels (std::string text, const std::string& sourceName,
                                               const std::string& fallbackName);
} // namespace nvx30d::processor
