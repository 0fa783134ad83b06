#include "ModelRun.h"
#include "resources/Resources.h"
#include "WarmStart.h"

#include <gtest/gtest.h>

#include <cmath>

// A network whose dense layer is silent passes its input through; scaled by g with one unit
// rewired into a linear path, it must give g times its input, the input the network adds
// at its output included, up to the rewired unit's tanh curvature (0.2 % ESR at a gain of 0.15).
TEST (CaptureWarmStart, ScalingTheOutputScalesTheInputPathToo)
{
    const auto r = resources::modelDocument (2);
    auto silent = nlohmann::json::parse (r.data, r.data + r.size);
    for (auto& w : silent["state_dict"]["lin.weight"][0])
        w = 0.0;
    silent["state_dict"]["lin.bias"][0] = 0.0;

    std::vector<float> input (4800);
    for (size_t k = 0; k < input.size(); ++k)
        input[k] = float (0.9 * std::sin (0.05 * double (k)) * std::sin (0.0007 * double (k)));
    for (double gain : {0.5, 0.151, -1.0, 2.0})
    {
        const auto output =
            capture::runModel (capture::scaleModelOutput (silent, gain, 7), input, 0, long (input.size()));
        double error = 0.0, reference = 0.0;
        for (size_t k = 0; k < input.size(); ++k)
        {
            error += std::pow (double (output[k]) - gain * input[k], 2.0);
            reference += std::pow (gain * input[k], 2.0);
        }
        EXPECT_LT (error / reference, 0.005) << "gain " << gain;
    }
}

// A model that plays an offset at rest plays silence as silence once it is removed, and does
// everything else as before: its outputs differ by that offset and nothing more.
TEST (CaptureWarmStart, RemovingTheRestOffsetChangesNothingButTheOffset)
{
    const auto r = resources::modelDocument (0);
    auto model = nlohmann::json::parse (r.data, r.data + r.size);
    model["state_dict"]["lin.bias"][0] = model["state_dict"]["lin.bias"][0].get<double>() + 0.01;
    auto centred = model;
    capture::removeRestOffset (centred);

    std::vector<float> input (48000, 0.0f);
    for (size_t k = 24000; k < input.size(); ++k)
        input[k] = float (0.3 * std::sin (0.13 * double (k)));
    const auto before = capture::runModel (model, input, 0, long (input.size()));
    const auto after = capture::runModel (centred, input, 0, long (input.size()));
    const float offset = before.front();
    EXPECT_GT (std::abs (offset), 0.005f);
    for (size_t k = 0; k < input.size(); k += 97)
    {
        if (k < 24000)
        {
            ASSERT_NEAR (after[k], 0.0f, 1e-5f) << k;
        }
        ASSERT_NEAR (before[k] - after[k], offset, 1e-5f) << k;
    }
}
