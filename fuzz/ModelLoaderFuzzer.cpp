// Model document loader: arbitrary bytes as a model file, loaded into an engine that already
// holds a model, then a short block through both process variants. The loader may only throw
// its documented exceptions, and a load that throws must leave the engine exactly as it was.
#include "model/RT_LSTM.h"

#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <type_traits>

namespace
{
static_assert (std::is_trivially_copyable_v<RT_LSTM>, "the check below compares engines byte by byte");

constexpr int numSamples = 32;
constexpr float conditioning = 0.7f;

[[noreturn]] void failure (const char* what)
{
    std::cerr << "fuzz check failed: " << what << std::endl;
    std::abort();
}

struct ModelFuzzState
{
    ModelFuzzState()
    {
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getChildFile ("nvx30d-fuzz-model-" + juce::String (juce::Time::currentTimeMillis()));
        folder.createDirectory();
        file = folder.getChildFile ("model.json");

        // Every slot starts from a model, so a partial write by a failing load would show.
        const auto seed = folder.getChildFile ("seed.json");
        for (const int inputSize : {1, 2, 3})
        {
            nlohmann::json json;
            json["model_data"]["input_size"] = inputSize;
            json["state_dict"]["rec.weight_ih_l0"] = std::vector<std::vector<float>> (
                160, std::vector<float> (static_cast<size_t> (inputSize), 0.05f));
            json["state_dict"]["rec.weight_hh_l0"] =
                std::vector<std::vector<float>> (160, std::vector<float> (40, -0.02f));
            json["state_dict"]["rec.bias_ih_l0"] = std::vector<float> (160, 0.1f);
            json["state_dict"]["rec.bias_hh_l0"] = std::vector<float> (160, -0.03f);
            json["state_dict"]["lin.weight"] =
                std::vector<std::vector<float>> (1, std::vector<float> (40, 0.25f));
            json["state_dict"]["lin.bias"] = std::vector<float> (1, 0.01f);
            seed.replaceWithText (json.dump());
            engine->load_json (seed.getFullPathName().toRawUTF8());
        }
        for (int i = 0; i < numSamples; ++i)
            input[static_cast<size_t> (i)] = std::sin (0.3f * static_cast<float> (i));
    }

    ~ModelFuzzState() { folder.deleteRecursively(); }

    juce::File folder;
    juce::File file;
    // Engines are large; they live on the heap rather than on the fuzzer's stack.
    std::unique_ptr<RT_LSTM> engine = std::make_unique<RT_LSTM>();
    std::unique_ptr<RT_LSTM> before = std::make_unique<RT_LSTM>();
    std::array<float, numSamples> input{};
    std::array<float, numSamples> output{};
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static ModelFuzzState state;
    if (!state.file.replaceWithData (data, size))
        failure ("cannot write the model file");

    std::memcpy (static_cast<void*> (state.before.get()), state.engine.get(), sizeof (RT_LSTM));
    bool hasThrown = false;
    try
    {
        state.engine->load_json (state.file.getFullPathName().toRawUTF8());
    }
    catch (const nlohmann::json::exception&)
    {
        hasThrown = true;
    }
    catch (const nvx30d::model::ModelFormatError&)
    {
        hasThrown = true;
    }

    if (hasThrown && std::memcmp (state.before.get(), state.engine.get(), sizeof (RT_LSTM)) != 0)
        failure ("a load that threw changed the engine");

    state.engine->reset();
    state.engine->process (state.input.data(), state.output.data(), numSamples);
    state.engine->process (state.input.data(), conditioning, state.output.data(), numSamples);
    state.engine->reset();
    return 0;
}
