#pragma once

#include "NetworkWeights.h"
#include "TrainerTypes.h"

#include <vector>

namespace nvx30d::training
{

/** Batch-wide sums that every block needs to scale its loss: computed from the targets alone before the
    window is run, so that no block has to wait for another. */
struct WindowNormalisers
{
    double preEmphasisedTargetEnergy = 0.0; ///< sum of pre-emphasised target^2 over all scored samples
    double targetEnergy = 0.0;              ///< sum of target^2 over all scored samples
    double numScored = 0.0;                 ///< number of scored samples of the batch
};

/** A block's share of a window's loss; the window's loss is the sum over blocks. */
struct WindowLoss
{
    double total = 0.0;
    double esr = 0.0;
    double dc = 0.0;
    double envelope = 0.0;
    double cell = 0.0;
    double highFrequency = 0.0;
};

/** Per-lane sums over the scored samples of a forward-only run, pooled by the caller into ratios. */
struct EvaluationSums
{
    double errorEnergy = 0.0;
    double targetEnergy = 0.0;
    double preEmphasisedErrorEnergy = 0.0;
    double preEmphasisedTargetEnergy = 0.0;
    double dcTerm = 0.0;          ///< (sum of error)^2 / number of scored samples
    double envelopeSquares = 0.0; ///< sum of ((L_output - L_target) / 10)^2
    double numScored = 0.0;

    void add (const EvaluationSums& other) noexcept;
};

/** Up to numLanes sequences run side by side through the network, sample by sample, with every weight
    row applied to all lanes at once. Holds the lanes' states (carried from window to window), the
    activations of the current window and the gradient sums of one window.

    Not thread-safe; one thread uses a block at a time. Blocks never share mutable data, so the batch can
    give each block to any thread without changing a result. */
class LaneBlock
{
public:
    /** Sizes the storage for windows of up to maxWindow samples. A window longer than segmentLength is
        run forward once keeping only the states at every segmentLength-th sample; the backward pass then
        runs each segment forward again from its saved state, so that the activations of one segment are
        held at a time. The gradient is that of the whole window either way (bit for bit the same when
        segmentLength is a multiple of 32). 0 or more than maxWindow: one segment. Allocates. */
    explicit LaneBlock (int maxWindow, int segmentLength = 0);

    /** Assigns a sequence to a lane; the block keeps the pointers, which must outlive its use. A lane
        without a sequence (length 0) is computed on silence and never scored. hasHighFrequencyTerm false
        leaves the lane out of the loss's high-frequency term. */
    void setLane (int lane, const float* input, const float* target, int length,
                  bool hasHighFrequencyTerm = true) noexcept;

    /** Clears the hidden and cell states, the envelopes and the previous samples of every lane. */
    void resetState() noexcept;

    /** Runs samples [start, start + numSamples) of every lane forward without scoring them, advancing the
        states, the previous output and the level envelopes of loss (the warm-up). */
    void runForward (const NetworkWeights& weights, int start, int numSamples,
                     const LossSettings& loss) noexcept;

    /** Runs samples [start, start + numSamples) forward and adds the lanes' scored sums to sums[lane]. */
    void evaluate (const NetworkWeights& weights, int start, int numSamples, const LossSettings& loss,
                   EvaluationSums* sums) noexcept;

    /** Runs one window forward and backward: the states advance to the window's end and the gradient of
        this block's part of the window loss is written to gradient (overwritten, not added to).
        numSamples must not exceed the constructor's maxWindow. */
    WindowLoss trainWindow (const NetworkWeights& weights, int start, int numSamples,
                            const LossSettings& loss, const WindowNormalisers& normalisers,
                            ParameterVector& gradient);

    /** Adds this block's contribution to the normalisers of the window [start, start + numSamples). */
    void addNormalisers (int start, int numSamples, double preEmphasis,
                         WindowNormalisers& normalisers) const noexcept;

    /** Output of the network for the last sample run on a lane (for tests). */
    [[nodiscard]] float getLastOutput (int lane) const noexcept { return previousOutput[lane]; }

private:
    struct Lane
    {
        const float* input = nullptr;
        const float* target = nullptr;
        int length = 0;
        bool hasHighFrequencyTerm = true;
    };

    void step (const NetworkWeights& weights, const float* x, float* gates, float* cellTanh,
               float* y) noexcept;
    void runWindowForward (const NetworkWeights& weights, int numSteps) noexcept;
    void recomputeSegment (const NetworkWeights& weights, int segmentStart, int numSteps) noexcept;
    WindowLoss computeOutputGradients (int start, int numSteps, const LossSettings& loss,
                                       const WindowNormalisers& normalisers);
    void backwardSegment (const NetworkWeights& weights, int start, int segmentStart, int numSteps,
                          const LossSettings& loss, double sampleScale) noexcept;
    void clearGradientSums() noexcept;
    [[nodiscard]] double collectGradient (ParameterVector& gradient) const noexcept;
    void loadInputs (int start, int numSamples) noexcept;
    void accumulateRecurrentGradient (int firstStep, int numSteps) noexcept;
    [[nodiscard]] int getScoredLength (int lane, int start, int numSamples) const noexcept;

    int maxWindow;
    int segmentLength;
    Lane lanes[numLanes];

    // Current states, [unit][lane].
    alignas (32) float hidden[numUnits * numLanes]{};
    alignas (32) float cell[numUnits * numLanes]{};
    float previousOutput[numLanes]{};
    double outputEnvelope[numLanes]{};
    double targetEnvelope[numLanes]{};

    // Window storage, [step][lane], for every step of the window.
    std::vector<float> inputs, outputs, outputGradients;
    // Segment storage, [step][row][lane]; hiddens and cells keep the state before the segment at step 0.
    std::vector<float> gates, cellTanhs, hiddens, cells;
    // The states before every segment of the window, [segment][unit][lane].
    std::vector<float> segmentHiddens, segmentCells;

    // Backward pass scratch and per-lane gradient sums of the current window; the state gradients carry
    // from one segment into the one before it.
    alignas (32) float hiddenGradient[numUnits * numLanes]{};
    alignas (32) float cellGradient[numUnits * numLanes]{};
    alignas (32) float cellExcess[numUnits * numLanes]{};
    std::vector<float> gateGradientChunk;
    std::vector<float> hhGradientLanes;
    alignas (32) float ihGradientLanes[numGateRows * numLanes]{};
    alignas (32) float biasGradientLanes[numGateRows * numLanes]{};
    alignas (32) float linWeightGradientLanes[numUnits * numLanes]{};
    float linBiasGradientLanes[numLanes]{};
};

} // namespace nvx30d::training
