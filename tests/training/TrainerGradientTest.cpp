/*
 * Checks the loss and gradient that BatchTrainer computes. loadGradientCase reads settings,
 * weights, audio and the expected results from a JSON file and a float blob, runCase drives the
 * trainer over the windows, and expectMatchesAutograd compares the outcome with the stored
 * reference. The remaining tests compare runs with one another: segmented against plain windows,
 * sequences with and without the high-frequency term, and one thread against four. Each run starts
 * from the same weights with a new trainer, so differences come from the setting under test.
 */
#include "BatchTrainer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace nvx30d::training
{
namespace
{

/** The reference case written by tools/training/make_gradient_fixtures.py from PyTorch's autograd. */
struct GradientCase
{
    int window = 0;
    int warmup = 0;
    LossSettings loss;
    std::vector<int> lengths;
    // One loss per window, in the order in which runCase visits them.
    std::vector<double> windowLosses;
    ParameterVector parameters{};
    std::vector<std::vector<float>> inputs, targets;
    // The expected gradient, summed over the windows and laid out like parameters.
    ParameterVector gradient{};

    // May be empty or shorter than lengths; a sequence without an entry keeps the term.
    std::vector<bool> hasHighFrequencyTerm;

    // The views point into inputs and targets, so the case must outlive their use and those
    // vectors must not change meanwhile. The length comes from lengths and may be smaller than the
    // buffer, which the thread test relies on.
    std::vector<SequenceView> getSequences() const
    {
        std::vector<SequenceView> views;
        for (size_t i = 0; i < lengths.size(); ++i)
            views.push_back ({inputs[i].data(), targets[i].data(), lengths[i],
                              i >= hasHighFrequencyTerm.size() || hasHighFrequencyTerm[i]});
        return views;
    }
};

GradientCase loadGradientCase()
{
    const std::string base = std::string (NVX30D_TEST_DATA_DIR) + "/training/gradient_case";
    GradientCase c;
    std::ifstream jsonFile (base + ".json");
    // Both parse and at throw on bad input, so a missing file or key ends the test with an
    // exception instead of running on default settings.
    const auto settings = nlohmann::json::parse (jsonFile);
    c.window = settings.at ("window").get<int>();
    c.warmup = settings.at ("warmup").get<int>();
    c.loss.preEmphasis = settings.at ("pre_emphasis").get<double>();
    c.loss.dcWeight = settings.at ("dc_weight").get<double>();
    c.loss.envelopeWeight = settings.at ("envelope_weight").get<double>();
    c.loss.envelopeMs = settings.at ("envelope_ms").get<double>();
    c.loss.envelopeFloorDb = settings.at ("envelope_floor_db").get<double>();
    c.loss.cellWeight = settings.at ("cell_weight").get<double>();
    c.loss.cellLimit = settings.at ("cell_limit").get<double>();
    c.loss.highFrequencyWeight = settings.at ("hf_weight").get<double>();
    c.lengths = settings.at ("lengths").get<std::vector<int>>();
    c.windowLosses = settings.at ("window_losses").get<std::vector<double>>();

    std::ifstream blobFile (base + ".f32", std::ios::binary);
    const std::vector<char> bytes ((std::istreambuf_iterator<char> (blobFile)),
                                   std::istreambuf_iterator<char>());
    std::vector<float> blob (bytes.size() / sizeof (float));
    std::memcpy (blob.data(), bytes.data(), blob.size() * sizeof (float));
    // The blob has no header. It holds the parameters, then for each sequence its input followed
    // by its target, and last the gradient; position walks through it in that order.
    size_t position = 0;
    for (auto& p : c.parameters)
        p = blob.at (position++);
    for (const int length : c.lengths)
    {
        c.inputs.emplace_back (blob.begin() + static_cast<long> (position),
                               blob.begin() + static_cast<long> (position) + length);
        position += static_cast<size_t> (length);
        c.targets.emplace_back (blob.begin() + static_cast<long> (position),
                                blob.begin() + static_cast<long> (position) + length);
        position += static_cast<size_t> (length);
    }
    for (auto& g : c.gradient)
        g = blob.at (position++);
    // Floats left over here mean that the lengths in the JSON file and the blob do not belong
    // together.
    EXPECT_EQ (position, blob.size());
    return c;
}

/** Runs the case's windows at fixed weights, as the reference does, and returns the summed gradient. */
ParameterVector runCase (const GradientCase& c, int numThreads, std::vector<double>& windowLosses,
                         int segmentLength = 0)
{
    // The calls build on each other: weights first, then the batch, then the warm-up that brings
    // the state to the first window. A segment length of 0 runs plain windows.
    BatchTrainer trainer (c.window, numThreads, segmentLength);
    trainer.setParameters (c.parameters);
    trainer.startBatch (c.getSequences());
    trainer.warmUp (c.warmup, c.loss);
    ParameterVector sum{}, gradient{};
    int longest = 0;
    for (const int length : c.lengths)
        longest = std::max (longest, length);
    // The longest sequence sets the number of windows, and the last one may reach past its end.
    // With a warm-up of 16, a window of 128 and a longest length of 300, the starts are 16, 144
    // and 272.
    for (int start = c.warmup; start < longest; start += c.window)
    {
        windowLosses.push_back (trainer.trainWindow (start, c.window, c.loss, gradient).total);
        // Adding up after each call relies on trainWindow leaving the gradient of that one window,
        // not a running total.
        for (size_t p = 0; p < sum.size(); ++p)
            sum[p] += gradient[p];
    }
    return sum;
}

// Each bound is the start of the following tensor, so the tests must stay in the order of the
// layout.
const char* getTensorName (size_t index)
{
    if (index < static_cast<size_t> (layout::weightHh))
        return "rec.weight_ih_l0";
    if (index < static_cast<size_t> (layout::biasIh))
        return "rec.weight_hh_l0";
    if (index < static_cast<size_t> (layout::biasHh))
        return "rec.bias_ih_l0";
    if (index < static_cast<size_t> (layout::linWeight))
        return "rec.bias_hh_l0";
    if (index < static_cast<size_t> (layout::linBias))
        return "lin.weight";
    return "lin.bias";
}

void expectMatchesAutograd (const GradientCase& c, const std::vector<double>& losses,
                            const ParameterVector& gradient)
{
    // A fatal assertion leaves this helper only; the calling test goes on.
    ASSERT_EQ (losses.size(), c.windowLosses.size());
    for (size_t w = 0; w < losses.size(); ++w)
        EXPECT_NEAR (losses[w], c.windowLosses[w], 1.0e-5 * std::abs (c.windowLosses[w])) << "window " << w;

    int numFailures = 0;
    for (size_t p = 0; p < gradient.size() && numFailures < 10; ++p)
    {
        const double expected = c.gradient[p];
        // Relative, with a floor for tiny entries: 0.5 may be off by 5e-5, while 1e-5 gets 1e-7
        // instead of 1e-9. The floor takes over below 1e-3.
        const double tolerance = std::max (1.0e-4 * std::abs (expected), 1.0e-7);
        if (std::abs (gradient[p] - expected) > tolerance)
        {
            ++numFailures;
            ADD_FAILURE() << getTensorName (p) << " entry " << p << ": " << gradient[p] << ", expected "
                          << expected;
        }
    }
}

TEST (TrainerGradientTest, LossAndEveryGradientMatchAutograd)
{
    const auto c = loadGradientCase();
    std::vector<double> losses;
    const auto gradient = runCase (c, 1, losses);
    expectMatchesAutograd (c, losses, gradient);
}

TEST (TrainerGradientTest, SegmentedWindowsGiveThePlainWindowsGradient)
{
    // Each window of 128 samples is run in segments, recomputed from their saved states in the backward
    // pass: segments that divide the window, one that does not (24: a short last segment), single steps.
    const auto c = loadGradientCase();
    std::vector<double> plainLosses;
    const auto plain = runCase (c, 1, plainLosses);
    // A segment of 24 goes into 128 five times and leaves 8 samples for the last one.
    for (const int segment : {32, 64, 24, 1})
    {
        SCOPED_TRACE ("segment " + std::to_string (segment));
        std::vector<double> losses;
        const auto gradient = runCase (c, 1, losses, segment);
        expectMatchesAutograd (c, losses, gradient);
        // Segmenting must not touch the forward pass, so the losses have to be identical even
        // where the gradient may differ by rounding.
        EXPECT_EQ (losses, plainLosses);
        // True for 32 and 64. For 24 and 1 the sums are grouped differently, so they are compared
        // with a tolerance below.
        if (segment % 32 == 0)
        {
            EXPECT_EQ (gradient, plain); // the same sums in the same order
            continue;
        }
        for (size_t p = 0; p < plain.size(); ++p)
            ASSERT_NEAR (gradient[p], plain[p], 1.0e-6 * std::abs (plain[p]) + 1.0e-9) << getTensorName (p);
    }
}

TEST (TrainerGradientTest, SequencesLeftOutOfTheHighFrequencyTermCountAsWithoutIt)
{
    // At fixed weights the backward pass is linear in the output gradients, so the term's share adds up
    // over sequences: (term on 0 and 2) + (term on 1) = (term on all) + (term on none).
    const auto withTerm = [] (std::vector<bool> flags)
    {
        auto c = loadGradientCase();
        c.hasHighFrequencyTerm = std::move (flags);
        std::vector<double> ignored;
        return runCase (c, 1, ignored);
    };
    const auto mixed = withTerm ({true, false, true});
    const auto middle = withTerm ({false, true, false});
    const auto all = withTerm ({true, true, true});
    const auto none = withTerm ({false, false, false});
    auto noTermCase = loadGradientCase();
    noTermCase.loss.highFrequencyWeight = 0.0;
    std::vector<double> ignored;
    // Clearing each flag must equal a weight of zero, bit for bit.
    EXPECT_EQ (none, runCase (noTermCase, 1, ignored));
    // Guards the check below, which would hold trivially if the term contributed nothing.
    EXPECT_NE (mixed, all);
    for (size_t p = 0; p < mixed.size(); ++p)
    {
        // With a base of 10 and shares of 1, 2 and 3, all is 16, none 10 and middle 12, which
        // gives 16 + 10 - 12 = 14, the same as 10 + 1 + 3 for mixed.
        const double expected = all[p] + none[p] - middle[p];
        ASSERT_NEAR (mixed[p], expected, 1.0e-5 * std::abs (all[p]) + 1.0e-9) << getTensorName (p);
    }
}

TEST (TrainerGradientTest, ResultsDoNotDependOnTheThreadCount)
{
    // Twenty sequences fill three blocks, so several threads really share the work.
    auto c = loadGradientCase();
    for (int copy = 0; copy < 17; ++copy)
    {
        const size_t from = static_cast<size_t> (copy) % 3;
        // The source is one of the first three sequences, and the copies get shorter by up to 7 *
        // 16 = 112 samples, so sequences drop out at different times. Input and target are swapped
        // for variety. The stored reference no longer fits this case, so the two runs are compared
        // with each other.
        c.lengths.push_back (c.lengths[from] - 7 * copy);
        c.inputs.push_back (c.targets[from]);
        c.targets.push_back (c.inputs[from]);
    }
    std::vector<double> lossesOne, lossesFour;
    const auto one = runCase (c, 1, lossesOne);
    const auto four = runCase (c, 4, lossesFour);
    // Exact equality requires the blocks to be summed in a fixed order, whichever thread finishes
    // first.
    EXPECT_EQ (lossesOne, lossesFour);
    EXPECT_EQ (one, four);
}

} // namespace
} // namespace nvx30d::training
