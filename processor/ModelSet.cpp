/*
 * Turns model documents into an immutable set of ready engines, each kept in copies that differ in
 * the state they start from. parse() walks the indices in order, reuses the result of an identical
 * earlier document or loads a new engine through readModel(), and passes a good one to
 * makeSettledModel(), which chooses where the states come from. A refused document leaves a null
 * entry, which the lookups report as nullptr. Sets are shared as pointers to const, so
 * withMeterGains() derives a new set instead of changing one in use.
 */
#include "processor/ModelSet.h"

#include "processor/SettledStateTable.h"

#include <exception>
#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstring>
#include <iostream>

namespace nvx30d::processor
{
namespace
{
// A settle function from the caller wins even for a document the table knows. Next comes the
// table, looked up by the document's bytes, and only then the slow run that steps the model
// itself.
std::shared_ptr<const SettledModel>
makeSettledModel (const RT_LSTM& model, const resources::Resource& document, const ModelSet::Settle& settle)
{
    if (settle)
        return std::make_shared<const SettledModel> (model, settle (model));
    if (const auto* built = findBuiltSettledStates (document.data, document.size))
        return std::make_shared<const SettledModel> (model, *built);
    return std::make_shared<const SettledModel> (model);
}
} // namespace

SettledModel::SettledModel (const RT_LSTM& model, const model::SettledStates& settledStates)
{
    // A model taking over during playback starts from one of these states instead of from
    // all-zero states, which it never saw in training.
    const auto copyIn = [&model] (const model::LstmState& state)
    {
        auto copy = std::make_unique<RT_LSTM>();
        copy->copyModelFrom (model);
        // Set after the weights, so that the copy ends in the given state whatever state
        // copyModelFrom() brings along.
        copy->setState (state);
        return copy;
    };
    for (int level = 0; level < numLevels; ++level)
        states[static_cast<size_t> (level)] = copyIn (settledStates.levels[static_cast<size_t> (level)]);
    start = copyIn (settledStates.start);
}

SettledModel::SettledModel (const RT_LSTM& model)
    : SettledModel (model, model::settleModel (model))
{
}

const RT_LSTM& SettledModel::nearest (float rms) const noexcept
{
    // The floor lies one step below the lowest level, so silence gives (floor - lowest) / step =
    // -1 and clamps to index 0. A level 1.4 steps above the lowest rounds to index 1, and one
    // above the top clamps to numLevels - 1.
    const float levelDb = juce::Decibels::gainToDecibels (rms, lowestLevelDb - levelStepDb);
    const int level =
        juce::jlimit (0, numLevels - 1, juce::roundToInt ((levelDb - lowestLevelDb) / levelStepDb));
    return *states[static_cast<size_t> (level)];
}

std::string readModel (RT_LSTM& engine, const std::function<void (RT_LSTM&)>& read)
{
    try
    {
        read (engine);
        const int inputSize = engine.getInputSize();
        if (inputSize != 1 && inputSize != 2)
            return "the model has " + std::to_string (inputSize) + " inputs, expected 1 or 2";
        return {};
    }
    catch (const std::exception& e)
    {
        const std::string what = e.what();
        // Callers take an empty string as success, so an exception without a message needs a text
        // of its own.
        return what.empty() ? "the engine refused the document" : what;
    }
    catch (...)
    {
        return "the engine refused the document with an unknown error";
    }
}

std::shared_ptr<const ModelSet> ModelSet::embedded()
{
    // Built once, on the first processor's construction, and kept while the process lives, so
    // later instances neither parse again nor depend on their model files.
    static const std::shared_ptr<const ModelSet> set = []
    {
        Documents documents;
        for (int modelIndex = 0; modelIndex < resources::numModels; ++modelIndex)
            documents[static_cast<size_t> (modelIndex)] = resources::modelDocument (modelIndex);
        return parse (documents);
    }();
    return set;
}

std::shared_ptr<const ModelSet> ModelSet::parse (const Documents& documents)
{
    return parse (documents, nullptr);
}

std::shared_ptr<const ModelSet> ModelSet::parse (const Documents& documents, const Settle& settle)
{
    auto set = std::make_shared<ModelSet>();
    for (int modelIndex = 0; modelIndex < resources::numModels; ++modelIndex)
    {
        const auto& document = documents[static_cast<size_t> (modelIndex)];
        // A document that an earlier index already holds is neither parsed nor settled again.
        if (auto same = set->findSameDocument (documents, modelIndex))
        {
            // If documents 0 and 3 hold the same bytes, entry 3 points at the very object of entry
            // 0.
            set->settledModels[static_cast<size_t> (modelIndex)] = std::move (same);
            continue;
        }
        const auto name = resources::modelFileName (modelIndex).toStdString();
        auto model = std::make_unique<RT_LSTM>();
        auto failure =
            document.isEmpty()
                ? std::string ("the document is missing")
                : readModel (*model,
                             [&] (RT_LSTM& engine) {
                                 engine.load_json_text (document.data, static_cast<size_t> (document.size),
                                                        name.c_str());
                             });
        if (failure.empty())
        {
            // The engine parsed here is only a template: the settled model makes its own copies,
            // so this one may go at the end of the iteration.
            set->settledModels[static_cast<size_t> (modelIndex)] =
                makeSettledModel (*model, document, settle);
        }
        else
            std::cerr << "Failed to read model " << name << ": " << failure << std::endl;
    }
    return set;
}

std::shared_ptr<const SettledModel> ModelSet::findSameDocument (const Documents& documents,
                                                                int modelIndex) const
{
    const auto& document = documents[static_cast<size_t> (modelIndex)];
    for (int earlier = 0; earlier < modelIndex; ++earlier)
    {
        const auto& other = documents[static_cast<size_t> (earlier)];
        // A refused earlier document has a null entry and never matches, so its duplicate is read
        // again and reported under its own name. The sizes must agree before memcmp reads that
        // many bytes from both.
        if (settledModels[static_cast<size_t> (earlier)] != nullptr && other.size == document.size &&
            std::memcmp (other.data, document.data, static_cast<size_t> (document.size)) == 0)
            return settledModels[static_cast<size_t> (earlier)];
    }
    return nullptr;
}

const RT_LSTM* ModelSet::find (int modelIndex) const noexcept
{
    // A model that starts without having heard anything (a new instance's first model) starts
    // nearest to a device at rest, barely compressed, so a quiet start is not held down for as
    // long as a slow model remembers a louder level.
    const auto* settled = findSettled (modelIndex);
    return settled != nullptr ? &settled->atStart() : nullptr;
}

// The pointer is borrowed from the set, so the caller must keep the set alive while using it.
const SettledModel* ModelSet::findSettled (int modelIndex) const noexcept
{
    if (modelIndex < 0 || modelIndex >= resources::numModels)
        return nullptr;
    return settledModels[static_cast<size_t> (modelIndex)].get();
}

float ModelSet::getMeterGain (int modelIndex) const noexcept
{
    if (modelIndex < 0 || modelIndex >= resources::numModels)
        return 1.0f;
    return meterGains[static_cast<size_t> (modelIndex)];
}

std::shared_ptr<const ModelSet> ModelSet::withMeterGains (const MeterGains& gains) const
{
    // Copies the shared pointers and not the engines, so both sets use the same models.
    auto set = std::make_shared<ModelSet> (*this);
    set->meterGains = gains;
    return set;
}
} // namespace nvx30d::processor
