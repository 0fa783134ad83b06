#pragma once

#include "processor/ModelSet.h"

#include <memory>
#include <string>

namespace nvx30d::processor
{
/** The silence, in samples at the training rate, that a captured model hears from all-zero
    states before it stands for its device at rest: the capture's training runs every sequence
    from that point, and a capture in the plug-in starts there. */
inline constexpr int captureRestSamples = 240000;

/** The state a captured model reaches on captureRestSamples of silence from all-zero states.
    Allocates; not real-time safe. */
[[nodiscard]] model::LstmState captureRestState (const RT_LSTM& model);

/** The settled states of a captured model: it starts from its rest state (captureRestState),
    and the noise levels a model taking over starts from are reached from there. Allocates. */
[[nodiscard]] model::SettledStates settleCapturedModel (const RT_LSTM& model);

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
    The set's meter gains make the meter read each captured model as it reads the built-in
    model of its position at rest.
    Throws model::CaptureDocumentError. Message thread; allocates, and settles each distinct
    model (some 100 ms each). */
[[nodiscard]] CaptureModels makeCaptureModels (std::string text, const std::string& sourceName,
                                               const std::string& fallbackName);
} // namespace nvx30d::processor
