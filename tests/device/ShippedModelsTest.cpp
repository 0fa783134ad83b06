// Every model document that ships with the plug-in loads into the engine and has the
// network's shapes.

#include "model/RT_LSTM.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

namespace
{
// Takes the number in the file name, 1 to 6, not a model index. The file is read from the source
// tree, not from the embedded resources.
std::string shippedModelPath (int number)
{
    return std::string (NVX30D_SOURCE_DIR) + "/resources/models/nvx0" + std::to_string (number) + ".json";
}

// The assertions return from this helper only, so the calling test goes on to the next matrix
// after a failure.
void expectMatrix (const nlohmann::json& value, std::size_t rows, std::size_t columns, const char* key)
{
    SCOPED_TRACE (key);
    ASSERT_TRUE (value.is_array());
    ASSERT_EQ (value.size(), rows);
    for (const auto& row : value)
    {
        ASSERT_TRUE (row.is_array());
        ASSERT_EQ (row.size(), columns);
        // is_number comes first because get would throw on a string or null.
        for (const auto& v : row)
            ASSERT_TRUE (v.is_number() && std::isfinite (v.get<double>()));
    }
}
} // namespace

TEST (ShippedModels, EveryDocumentHasTheNetworkShapesAndRunsInTheEngine)
{
    for (int number = 1; number <= 6; ++number)
    {
        const auto path = shippedModelPath (number);
        SCOPED_TRACE (path);
        std::ifstream in (path);
        ASSERT_TRUE (in.good());
        // Malformed text throws here, and at() throws on a missing key; either one fails the test.
        const auto doc = nlohmann::json::parse (in);
        EXPECT_EQ (doc.at ("model_data").at ("input_size"), 1);
        EXPECT_EQ (doc.at ("model_data").at ("hidden_size"), 40);
        EXPECT_EQ (doc.at ("model_data").at ("num_layers"), 1);
        EXPECT_EQ (doc.at ("model_data").at ("unit_type"), "LSTM");
        const auto& weights = doc.at ("state_dict");
        // 160 is 4 × 40: an LSTM stacks the weights of its three gates and its cell input, 40 rows
        // each.
        expectMatrix (weights.at ("rec.weight_ih_l0"), 160, 1, "rec.weight_ih_l0");
        expectMatrix (weights.at ("rec.weight_hh_l0"), 160, 40, "rec.weight_hh_l0");
        // A bias is a flat list, so it is wrapped in an outer array to pass as a matrix of one
        // row.
        expectMatrix (nlohmann::json::array ({weights.at ("rec.bias_ih_l0")}), 1, 160, "rec.bias_ih_l0");
        expectMatrix (nlohmann::json::array ({weights.at ("rec.bias_hh_l0")}), 1, 160, "rec.bias_hh_l0");
        expectMatrix (weights.at ("lin.weight"), 1, 40, "lin.weight");
        expectMatrix (nlohmann::json::array ({weights.at ("lin.bias")}), 1, 1, "lin.bias");

        // A new engine for each document, so neither weights nor state carry over.
        RT_LSTM engine;
        ASSERT_NO_THROW (engine.load_json (path.c_str()));
        EXPECT_EQ (engine.getInputSize(), 1);
        // A loud 1 kHz tone for 0.2 s stays finite and bounded.
        std::vector<float> buffer (9600);
        // 48 samples make one period, so the buffer holds 200 periods.
        for (std::size_t i = 0; i < buffer.size(); ++i)
            buffer[i] =
                static_cast<float> (std::sin (2.0 * 3.141592653589793 * 1000.0 * double (i) / 48000.0));
        // Input and output are the same buffer, so this also runs the engine in place.
        engine.process (buffer.data(), buffer.data(), static_cast<int> (buffer.size()));
        for (float s : buffer)
            ASSERT_TRUE (std::isfinite (s) && std::abs (s) < 100.0f);
    }
}
