#include "processor/ModelSet.h"

#include <exception>
#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <vector>

namespace nvx30d::processor
{
namespace
{
// A quarter of a second per level: the levels are settled from the lowest up, each continuing
// from the state of the one below, so each only has to follow a rise of one step.
constexpr int samplesPerLevel = 12000;

// Runs the model on uniform noise of the given RMS level.
void runNoise (RT_LSTM& model, float rms, juce::Random& random)
{
    // Uniform noise of peak p has an RMS of p / sqrt 3.
    const float peak = rms * std::sqrt (3.0f);
    std::vector<float> block (1000);
    for (int done = 0; done < samplesPerLevel; done += static_cast<int> (block.size()))
    {
        for (auto& sample : block)
            sample = (random.nextFloat() * 2.0f - 1.0f) * peak;
        if (model.getInputSize() == 1)
            model.process (block.data(), block.data(), static_cast<int> (block.size()));
        else
            model.process (block.data(), 0.0f, block.data(), static_cast<int> (block.size()));
    }
}
} // namespace

SettledModel::SettledModel (const RT_LSTM& model)
{
    // A model taking over during playback starts from one of these states instead of from
    // all-zero states, which it never saw in training.
    auto engine = std::make_unique<RT_LSTM>();
    engine->copyModelFrom (model);
    engine->reset();
    juce::Random random (1);
    for (int level = 0; level < numLevels; ++level)
    {
        runNoise (*engine,
                  juce::Decibels::decibelsToGain (lowestLevelDb + static_cast<float> (level) * levelStepDb),
                  random);
        auto& state = states[static_cast<size_t> (level)];
        state = std::make_unique<RT_LSTM>();
        state->copyModelFrom (*engine);
    }
}

const RT_LSTM& SettledModel::nearest (float rms) const noexcept
{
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
    auto set = std::make_shared<ModelSet>();
    for (int modelIndex = 0; modelIndex < resources::numModels; ++modelIndex)
    {
        const auto& document = documents[static_cast<size_t> (modelIndex)];
        // Settling costs a quarter of a second of model time per level, so a document that an
        // earlier index already holds is not settled again.
        if (auto same = set->findSameDocument (documents, modelIndex))
        {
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
            set->settledModels[static_cast<size_t> (modelIndex)] =
                std::make_shared<const SettledModel> (*model);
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
        if (settledModels[static_cast<size_t> (earlier)] != nullptr && other.size == document.size &&
            std::memcmp (other.data, document.data, static_cast<size_t> (document.size)) == 0)
            return settledModels[static_cast<size_t> (earlier)];
    }
    return nullptr;
}

const RT_LSTM* ModelSet::find (int modelIndex) const noexcept
{
    // A model that starts without having heard anything (a new instance's first model) starts
    // nearest to a device at rest: from the copy settled at the lowest level, barely compressed,
    // so a quiet start is not held down for as long as a slow model remembers a louder level.
    const auto* settled = findSettled (modelIndex);
    return settled != nullptr ? &settled->nearest (0.0f) : nullptr;
}

const SettledModel* ModelSet::findSettled (int modelIndex) const noexcept
{
    if (modelIndex < 0 || modelIndex >= resources::numModels)
        return nullptr;
    return settledModels[static_cast<size_t> (modelIndex)].get();
}
} // namespace nvx30d::processor
