#include "processor/ModelSet.h"

#include <exception>
#include <iostream>

namespace nvx30d::processor
{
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
            set->models[static_cast<size_t> (modelIndex)] = std::move (model);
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
