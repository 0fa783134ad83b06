/*
 * Runs the LSTM engine over recorded input blocks on each supported path and compares its output
 * with reference values, sample by sample. Each fixture names its model file, its input size and
 * its blocks; the largest error over all blocks is checked and also recorded in the test report.
 */
#include "EveryLstmPath.h"
#include "model/RT_LSTM.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace
{
// The fixtures come from PyTorch (torch.nn.LSTM, torch.nn.Linear and the residual input, run in
// double precision) through tools/training/reference/make_lstm_fixtures.py.
constexpr float pytorchTolerance = 2e-5f;

// A pass-through engine must not pass: the networks move the signal by more than this.
constexpr float minimumNetworkEffect = 0.1f;

const std::string fixtureFolder = std::string (NVX30D_TEST_DATA_DIR) + "/model/";

class LstmFixtureOnEveryPath : public testing::TestWithParam<nvx30d::model::LstmPath>
{
};

NVX30D_INSTANTIATE_ON_EVERY_LSTM_PATH (LstmFixtureOnEveryPath);

TEST_P (LstmFixtureOnEveryPath, EngineMatchesPyTorchOnEverySample)
{
    const char* const pathName = nvx30d::model::lstmKernels (GetParam()).name;
    for (const char* fixtureName : {"lstm1_expected.json", "lstm2_expected.json"})
    {
        SCOPED_TRACE (fixtureName);
        std::ifstream stream (fixtureFolder + fixtureName);
        // A missing or damaged file makes parse throw, and at throws on a missing key, so a bad
        // fixture fails the test.
        const nlohmann::json fixture = nlohmann::json::parse (stream);
        const int inputSize = fixture.at ("input_size").get<int>();

        // Built once per fixture and not reset between blocks, so the blocks form one continuous
        // signal and their order matters.
        RT_LSTM engine (GetParam());
        engine.load_json ((fixtureFolder + fixture.at ("model").get<std::string>()).c_str());
        ASSERT_EQ (engine.getInputSize(), inputSize);

        float worstError = 0.0f;
        float largestEffect = 0.0f;
        size_t numSamples = 0;
        for (const nlohmann::json& block : fixture.at ("blocks"))
        {
            const auto input = block.at ("input").get<std::vector<float>>();
            const auto expected = block.at ("output").get<std::vector<float>>();
            ASSERT_EQ (input.size(), expected.size());

            std::vector<float> output (input.size());
            const int blockSize = static_cast<int> (input.size());
            // The input size picks the overload: 1 means audio alone, otherwise one conditioning
            // value holds for the whole block.
            if (inputSize == 1)
                engine.process (input.data(), output.data(), blockSize);
            else
                engine.process (input.data(), block.at ("conditioning").get<float>(), output.data(),
                                blockSize);

            for (size_t k = 0; k < input.size(); ++k)
            {
                worstError = std::max (worstError, std::fabs (output[k] - expected[k]));
                // Measured on the reference, not on the engine's output: if the reference differs
                // from the input by more than 0.1 somewhere, an engine that copied its input would
                // miss the 2e-5 tolerance.
                largestEffect = std::max (largestEffect, std::fabs (expected[k] - input[k]));
            }
            numSamples += input.size();
        }

        // Without samples worstError would stay 0 and meet the tolerance without testing anything.
        EXPECT_GT (numSamples, 2000u);
        EXPECT_GT (largestEffect, minimumNetworkEffect);
        EXPECT_LE (worstError, pytorchTolerance);
        char figure[32];
        std::snprintf (figure, sizeof (figure), "%.3g", static_cast<double> (worstError));
        RecordProperty (std::string (fixtureName) + " worst error on " + pathName, figure);
    }
}
} // namespace
