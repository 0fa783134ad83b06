/*
 * Builds model documents in memory, passes them to the engine through temporary files and reads
 * the engine's weights back as one flat list. The random builder only supplies a value callback to
 * the general one, so both produce the same keys and shapes. Loading ties the parts together: the
 * document is dumped to a file, the engine reads it by path, and the file is removed on return.
 */
#include "ModelDocument.h"

#include <atomic>
#include <fstream>
#include <random>
#include <stdexcept>

namespace nvx30d::model::test
{

// The callback is called once per weight, in the order the keys are assigned below and row by row
// within a matrix. A callback with state, such as a random generator, depends on that order. Bias
// entries arrive as rows with column 0.
nlohmann::json
makeModelDocument (int numInputs,
                   const std::function<float (const std::string& key, int row, int column)>& value)
{
    auto matrix = [&value] (const std::string& key, int rows, int columns)
    {
        nlohmann::json result = nlohmann::json::array();
        for (int row = 0; row < rows; ++row)
        {
            nlohmann::json line = nlohmann::json::array();
            for (int column = 0; column < columns; ++column)
                line.push_back (value (key, row, column));
            result.push_back (line);
        }
        return result;
    };
    auto vector = [&value] (const std::string& key, int size)
    {
        nlohmann::json result = nlohmann::json::array();
        for (int entry = 0; entry < size; ++entry)
            result.push_back (value (key, entry, 0));
        return result;
    };

    nlohmann::json document;
    document["model_data"] = {{"model", "SimpleRNN"}, {"input_size", numInputs}, {"skip", 1},
                              {"output_size", 1},     {"unit_type", "LSTM"},     {"num_layers", 1},
                              {"hidden_size", 40},    {"bias_fl", true}};
    // This member starts as null and turns into an object at the first keyed assignment.
    auto& state = document["state_dict"];
    state["rec.weight_ih_l0"] = matrix ("rec.weight_ih_l0", lstmGateRows, numInputs);
    state["rec.weight_hh_l0"] = matrix ("rec.weight_hh_l0", lstmGateRows, lstmHiddenSize);
    state["rec.bias_ih_l0"] = vector ("rec.bias_ih_l0", lstmGateRows);
    state["rec.bias_hh_l0"] = vector ("rec.bias_hh_l0", lstmGateRows);
    state["lin.weight"] = matrix ("lin.weight", 1, lstmHiddenSize);
    state["lin.bias"] = vector ("lin.bias", 1);
    return document;
}

// A seed reproduces the weights only for the same numInputs, as the kernel is drawn first and its
// size shifts all later draws.
nlohmann::json makeRandomModelDocument (int numInputs, std::uint32_t seed, float scale)
{
    std::mt19937 generator (seed);
    std::uniform_real_distribution<float> uniform (-scale, scale);
    return makeModelDocument (numInputs,
                              [&] (const std::string& key, int, int)
                              {
                                  // With the default scale of 0.5, recurrent weights fall within
                                  // 0.2 of zero and the others within 0.5.
                                  const float factor = key == "rec.weight_hh_l0" ? 0.4f : 1.0f;
                                  return factor * uniform (generator);
                              });
}

TemporaryModelFile::TemporaryModelFile (const std::string& contents)
{
    static std::atomic<int> counter{0};
    std::random_device entropy;
    // The counter keeps folders within one process apart even if the random device repeats a
    // number; the random part separates processes.
    folder = std::filesystem::temp_directory_path() /
             ("nvx30d-model-test-" + std::to_string (entropy()) + "-" + std::to_string (counter++));
    std::filesystem::create_directories (folder);
    filePath = (folder / "model.json").string();
    // The unnamed stream is closed at the end of this statement, so the contents are written out
    // before the path is handed on.
    std::ofstream (filePath, std::ios::binary) << contents;
}

TemporaryModelFile::TemporaryModelFile (const nlohmann::json& document)
    : TemporaryModelFile (document.dump())
{
}

TemporaryModelFile::~TemporaryModelFile()
{
    std::error_code ignored;
    // The error_code overload reports failure without throwing, since an exception leaving a
    // destructor would end the program.
    std::filesystem::remove_all (folder, ignored);
}

void loadDocument (RT_LSTM& engine, const nlohmann::json& document)
{
    // Being a local object, the file outlives the load and is also removed when load_json throws.
    const TemporaryModelFile file (document);
    engine.load_json (file.path());
}

// With 40 units, slot n gives 160 * (n + 41) + 41 values, so the three slots give 20763. The input
// size is not among them and has to be compared separately.
std::vector<float> snapshotWeights (const RT_LSTM& engine)
{
    std::vector<float> values;
    const LstmGate gates[] = {LstmGate::input, LstmGate::forget, LstmGate::candidate, LstmGate::output};
    for (int numInputs = 1; numInputs <= 3; ++numInputs)
    {
        const LstmWeightsView weights = engine.getSlotWeights (numInputs);
        for (const LstmGate gate : gates)
            for (int unit = 0; unit < lstmHiddenSize; ++unit)
            {
                for (int input = 0; input < numInputs; ++input)
                    values.push_back (weights.getKernel (gate, input, unit));
                for (int hidden = 0; hidden < lstmHiddenSize; ++hidden)
                    values.push_back (weights.getRecurrent (gate, hidden, unit));
                values.push_back (weights.getBias (gate, unit));
            }
        for (int unit = 0; unit < lstmHiddenSize; ++unit)
            values.push_back (weights.getDense (unit));
        values.push_back (weights.getDenseBias());
    }
    return values;
}

} // namespace nvx30d::model::test
