/*
 * Exercises the training code from the optimiser loop to the exported model, mostly on the small
 * task from TrainingTestSupport.h. One test runs warm-up, window gradients, clipping and Adam
 * steps and wants the loss to fall, another pins which bias entries a gate's spread may touch, and
 * the last saves parameters as JSON, loads them into RT_LSTM and compares its output with the
 * trainer's own forward pass. The last one ties the parameter layout and the file format to what
 * the engine computes.
 */
#include "AdamOptimiser.h"
#include "BatchTrainer.h"
#include "model/RT_LSTM.h"
#include "ModelDocument.h"
#include "TrainingSession.h"
#include "TrainingTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>

namespace nvx30d::training
{
namespace
{

TEST (TrainerTrainingTest, AdamStepsLowerTheLossOnASmallTask)
{
    // Each signal is 128 + 4 * 256 = 1152 samples long, so the windows start at 128, 384, 640 and
    // 896 and the last one stops exactly at the end.
    constexpr int warmup = 128, window = 256, numWindows = 4, numPasses = 75;
    std::vector<std::vector<float>> inputs (8), targets (8);
    // The views hold bare pointers into inputs and targets, so each pair is filled before its view
    // is made and left alone afterwards.
    std::vector<SequenceView> views;
    for (int s = 0; s < 8; ++s)
    {
        testing::makeLevelerTask (warmup + numWindows * window, s, inputs[s], targets[s]);
        views.push_back ({inputs[s].data(), targets[s].data(), static_cast<int> (inputs[s].size())});
    }

    LossSettings loss;
    loss.dcWeight = 1.0;
    loss.envelopeWeight = 0.1;
    auto parameters = makeInitialParameters (11);
    AdamOptimiser adam;
    BatchTrainer trainer (window, 2);
    ParameterVector gradient{};
    // The later passes keep overwriting lastPassLoss, so it ends as the mean window loss of the
    // 75th pass.
    double firstPassLoss = 0.0, lastPassLoss = 0.0;
    for (int pass = 0; pass < numPasses; ++pass)
    {
        double passLoss = 0.0;
        trainer.setParameters (parameters);
        trainer.startBatch (views);
        trainer.warmUp (warmup, loss);
        for (int w = 0; w < numWindows; ++w)
        {
            passLoss += trainer.trainWindow (warmup + w * window, window, loss, gradient).total;
            clipGradientNorm (gradient, 1.0);
            adam.step (parameters, gradient, 0.01);
            // Hands the stepped values back before the next window, so that its gradient belongs
            // to the parameters the next step will change.
            trainer.setParameters (parameters);
        }
        (pass == 0 ? firstPassLoss : lastPassLoss) = passLoss / numWindows;
    }
    // 75 passes of 4 windows make 300 steps.
    EXPECT_EQ (adam.numSteps, numPasses * numWindows);
    EXPECT_LT (lastPassLoss, 0.1 * firstPassLoss) << "first " << firstPassLoss << ", last " << lastPassLoss;
}

TEST (TrainerTrainingTest, GateBiasSpreadsSetOnlyTheirGatesRows)
{
    for (const Gate gate : {Gate::input, Gate::forget})
    {
        const auto before = makeInitialParameters (3);
        auto parameters = before;
        spreadGateBiases (parameters, gate, 0.0, -7.8);
        const int firstRow = static_cast<int> (gate) * numUnits;
        for (int row = 0; row < numGateRows; ++row)
        {
            const auto ih = static_cast<size_t> (layout::biasIh + row);
            const auto hh = static_cast<size_t> (layout::biasHh + row);
            if (row >= firstRow && row < firstRow + numUnits)
            {
                // The spread is linear over the gate's rows: with 40 units, -7.8 / 39 gives -0.2
                // per row. The whole bias is expected in the biasIh entry, with biasHh at zero.
                EXPECT_DOUBLE_EQ (parameters[ih], -0.2 * (row - firstRow)) << row;
                EXPECT_EQ (parameters[hh], 0.0) << row;
            }
            else
            {
                // Exact equality, because rows of the other gates must be left untouched, not
                // merely close.
                EXPECT_EQ (parameters[ih], before[ih]) << row;
                EXPECT_EQ (parameters[hh], before[hh]) << row;
            }
        }
    }
}

TEST (TrainerTrainingTest, ExportedDocumentRunsTheSameInThePluginEngine)
{
    auto parameters = makeInitialParameters (5);
    spreadGateBiases (parameters, Gate::forget, 1.0, 5.0);
    // 0.03 has no exact float value, so the reload check below also covers the rounding to float.
    parameters[layout::linBias] = 0.03;

    testing::TemporaryFolder folder;
    const auto path = folder.file ("model.json");
    modeldocument::save (path, parameters);

    // The document holds exactly the float values of the parameters, and its text starts with the
    // same keys, in the same order and spacing, as the model documents the plug-in embeds.
    const auto reloaded = modeldocument::load (path);
    for (size_t i = 0; i < parameters.size(); ++i)
        ASSERT_EQ (reloaded[i], static_cast<double> (static_cast<float> (parameters[i])))
            << "parameter " << i;
    std::ifstream file (path);
    const std::string text ((std::istreambuf_iterator<char> (file)), std::istreambuf_iterator<char>());
    // With a start position of 0, rfind can match only at the very beginning, which makes this a
    // prefix test.
    EXPECT_EQ (
        text.rfind ("{\"model_data\": {\"model\": \"SimpleRNN\", \"input_size\": 1, \"skip\": 1, "
                    "\"output_size\": 1, \"unit_type\": \"LSTM\", \"num_layers\": 1, \"hidden_size\": 40, "
                    "\"bias_fl\": true}, \"state_dict\": {\"rec.weight_ih_l0\": [[",
                    0),
        0u);

    std::vector<float> input, target;
    testing::makeLevelerTask (2000, 1, input, target);
    RT_LSTM engine;
    engine.load_json (path.c_str());
    std::vector<float> engineOutput (input.size());
    engine.process (input.data(), engineOutput.data(), static_cast<int> (input.size()));

    NetworkWeights weights;
    weights.setFrom (parameters);
    LaneBlock block (16);
    block.setLane (0, input.data(), target.data(), static_cast<int> (input.size()));
    block.resetState();
    double largestDifference = 0.0;
    for (int n = 0; n < static_cast<int> (input.size()); ++n)
    {
        // One sample per call, so that every output can be read; the state is reset only once,
        // before the loop, as the engine also runs the signal in one go.
        block.runForward (weights, n, 1, LossSettings{});
        largestDifference =
            std::max (largestDifference, std::abs (static_cast<double> (block.getLastOutput (0)) -
                                                   engineOutput[static_cast<size_t> (n)]));
    }
    EXPECT_LT (largestDifference, 1.0e-5);
}

} // namespace
} // namespace nvx30d::training
