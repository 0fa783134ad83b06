#include "processor/ModelSet.h"

#include <exception>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <iostream>
#include <vector>

namespace nvx30d::processor
{
namespace
{
constexpr int settleSamples = 48000;
constexpr float settleLevel = 0.3f;

// Runs the model for a second on noise at a moderate programme level. A model taking over
// during playback starts from that state, which lies between rest and heavy compression,
// instead of from all-zero states, which it never saw in training.
void settle (RT_LSTM& model)
{
    model.reset();
    std::vector<float> block (1024);
    juce::Random random (1);
    for (int done = 0; done < settleSamples; done += static_cast<int> (block.size()))
    {
        for (auto& sample : block)
            sample = (random.nextFloat() * 2.0f - 1.0f) * settleLevel;
        if (model.getInputSize() == 1)
            model.process (block.data(), block.data(), static_cast<int> (block.size()));
        else
            model.process (block.data(), 0.0f, block.data(), static_cast<int> (block.size()));
    }
}
} // namespace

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
            settle (*model);
            set->models[static_cast<size_t> (modelIndex)] = std::move (model);
        }
        else
            std::cerr << "Failed to read model " << name << ": " << failure << std::endl;
    }
    return set;
}

const RT_LSTM* ModelSet::find (int modelIndex) const noexcept
{
    if (modelIndex < 0 || modelIndex >= resources::numModels)
        return nullptr;
    return models[static_cast<size_t> (modelIndex)].get();
}
} // namespace nvx30d::processor
