#pragma once

#include "LaneBlock.h"
#include "WorkerPool.h"

#include <memory>
#include <vector>

namespace nvx30d::training
{

/** One training or validation sequence: an input and a target of the same length. The arrays are owned
    elsewhere and must outlive every call that uses them. */
struct SequenceView
{
    const float* input = nullptr;
    const float* target = nullptr;
    int length = 0;
    bool hasHighFrequencyTerm = true; ///< false: the loss's high-frequency term skips this sequence
};

/** Pooled validation figures over a set of sequences. */
struct Evaluation
{
    double loss = 0.0; ///< same terms and weights as the training loss, over whole sequences
    double esr = 0.0;  ///< plain error-to-signal ratio
    double preEmphasisedEsr = 0.0;
    long long numScored = 0;
};

/** Runs a batch of sequences through the network in blocks of numLanes, the blocks spread over a worker
    pool. Gradients and losses are summed over the blocks in block order, so the results are identical
    for every thread count. Used from one thread. */
class BatchTrainer
{
public:
    /** maxWindow: the longest window trainWindow will be given. numThreads: 1 or more. segmentLength:
        windows longer than this keep the activations of one segment at a time and run each segment
        forward twice (see LaneBlock); 0: never. Allocates. */
    BatchTrainer (int maxWindow, int numThreads, int segmentLength = 0);

    /** Sets the weights used by every following call. */
    void setParameters (const ParameterVector& parameters) noexcept;

    /** Assigns the sequences of a new batch to lanes and clears all states. */
    void startBatch (const std::vector<SequenceView>& sequences);

    /** Runs samples [0, numSamples) of the batch forward without scoring (the warm-up); loss gives the
        level envelopes' time constant. */
    void warmUp (int numSamples, const LossSettings& loss);

    /** Runs the window [start, start + numSamples) forward and backward and writes the gradient of the
        window's loss to gradient; returns the loss. States carry on to the next window. */
    WindowLoss trainWindow (int start, int numSamples, const LossSettings& loss, ParameterVector& gradient);

    /** Runs every sequence whole from cleared states, scoring the samples after warmupSamples. Replaces
        the current batch. */
    Evaluation evaluate (const std::vector<SequenceView>& sequences, int warmupSamples,
                         const LossSettings& loss);

    [[nodiscard]] int getNumThreads() const noexcept { return pool.getNumThreads(); }

private:
    void ensureBlocks (int numBlocks);

    int maxWindow;
    int segmentLength;
    NetworkWeights weights;
    std::vector<std::unique_ptr<LaneBlock>> blocks;
    std::vector<ParameterVector> blockGradients;
    int numActiveBlocks = 0;
    int batchLength = 0;
    WorkerPool pool;
};

} // namespace nvx30d::training
