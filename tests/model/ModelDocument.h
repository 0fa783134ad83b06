#pragma once

#include "model/RT_LSTM.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace nvx30d::model::test
{

/** A model document in the shipped format, built in memory with the weights a test chooses. */
nlohmann::json
makeModelDocument (int numInputs,
                   const std::function<float (const std::string& key, int row, int column)>& value);

/** A document with weights drawn uniformly from [-scale, scale] (recurrent weights scaled down
    so the network stays stable) with a fixed seed. */
nlohmann::json makeRandomModelDocument (int numInputs, std::uint32_t seed, float scale = 0.5f);

/** A file in a fresh temporary folder, removed with the folder when the object goes. */
class TemporaryModelFile
{
public:
    explicit TemporaryModelFile (const std::string& contents);
    explicit TemporaryModelFile (const nlohmann::json& document);
    ~TemporaryModelFile();

    [[nodiscard]] const char* path() const noexcept { return filePath.c_str(); }

    TemporaryModelFile (const TemporaryModelFile&) = delete;
    TemporaryModelFile& operator= (const TemporaryModelFile&) = delete;

private:
    std::filesystem::path folder;
    std::string filePath;
};

/** Loads a document through a temporary file. */
void loadDocument (RT_LSTM& engine, const nlohmann::json& document);

/** Every weight of the three slots, in a fixed order, to see whether a load changed any. */
std::vector<float> snapshotWeights (const RT_LSTM& engine);

} // namespace nvx30d::model::test
