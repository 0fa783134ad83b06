/*
 * Spreads a batch of sequences over lane blocks, numLanes sequences to a block, runs the blocks on
 * the worker pool and merges what they return. Training needs setParameters, then startBatch, then
 * an optional warmUp, then trainWindow with windows in time order, because the blocks carry their
 * network state from call to call. Each pool task touches its own block and its own result slot
 * and shares just the weights, which it reads. evaluate starts batches of its own, so a training
 * batch must be started again after it.
 */
#include "BatchTrainer.h"

#include <algorithm>

namespace nvx30d::training
{

BatchTrainer::BatchTrainer (int maxWindowToUse, int numThreads, int segmentLengthToUse)
    : maxWindow (std::max (1, maxWindowToUse))
    , segmentLength (segmentLengthToUse)
    , pool (std::max (1, numThreads))
{
}

void BatchTrainer::setParameters (const ParameterVector& parameters) noexcept
{
    weights.setFrom (parameters);
}

void BatchTrainer::ensureBlocks (int numBlocks)
{
    // Blocks are added and kept, so a smaller batch later reuses the first ones without
    // allocating. Each block gets a gradient vector at the same index.
    while (static_cast<int> (blocks.size()) < numBlocks)
    {
        blocks.push_back (std::make_unique<LaneBlock> (maxWindow, segmentLength));
        blockGradients.emplace_back();
    }
}

void BatchTrainer::startBatch (const std::vector<SequenceView>& sequences)
{
    const int numSequences = static_cast<int> (sequences.size());
    // Rounds up, so numLanes sequences fill one block and numLanes + 1 open a second.
    numActiveBlocks = (numSequences + numLanes - 1) / numLanes;
    ensureBlocks (numActiveBlocks);
    batchLength = 0;
    for (int b = 0; b < numActiveBlocks; ++b)
    {
        LaneBlock& block = *blocks[static_cast<size_t> (b)];
        for (int l = 0; l < numLanes; ++l)
        {
            const int index = b * numLanes + l;
            if (index < numSequences)
            {
                const auto& s = sequences[static_cast<size_t> (index)];
                block.setLane (l, s.input, s.target, s.length, s.hasHighFrequencyTerm);
                batchLength = std::max (batchLength, s.length);
            }
            else
            {
                // A spare lane of the last block gets length 0, which replaces the sequence it
                // held in an earlier batch and keeps it out of every score.
                block.setLane (l, nullptr, nullptr, 0);
            }
        }
        block.resetState();
    }
}

void BatchTrainer::warmUp (int numSamples, const LossSettings& loss)
{
    pool.run (numActiveBlocks,
              [&] (int b) { blocks[static_cast<size_t> (b)]->runForward (weights, 0, numSamples, loss); });
}

WindowLoss BatchTrainer::trainWindow (int start, int numSamples, const LossSettings& loss,
                                      ParameterVector& gradient)
{
    // A longer window is cut to maxWindow, so a caller must not advance by more than that or it
    // skips samples.
    numSamples = std::min (numSamples, maxWindow);
    WindowNormalisers normalisers;
    // The divisors of the loss are pooled over the whole batch before a block trains. Each block
    // then divides by the same figures, and the block losses and gradients can simply be added.
    for (int b = 0; b < numActiveBlocks; ++b)
        blocks[static_cast<size_t> (b)]->addNormalisers (start, numSamples, loss.preEmphasis, normalisers);

    std::vector<WindowLoss> losses (static_cast<size_t> (numActiveBlocks));
    pool.run (numActiveBlocks,
              [&] (int b)
              {
                  const auto i = static_cast<size_t> (b);
                  losses[i] = blocks[i]->trainWindow (weights, start, numSamples, loss, normalisers,
                                                      blockGradients[i]);
              });

    // Added on the calling thread in block order, since floating-point sums depend on their order
    // and the workers may finish in a different one.
    WindowLoss total;
    gradient.fill (0.0);
    for (int b = 0; b < numActiveBlocks; ++b)
    {
        const auto i = static_cast<size_t> (b);
        total.total += losses[i].total;
        total.esr += losses[i].esr;
        total.dc += losses[i].dc;
        total.envelope += losses[i].envelope;
        total.cell += losses[i].cell;
        total.highFrequency += losses[i].highFrequency;
        for (size_t p = 0; p < gradient.size(); ++p)
            gradient[p] += blockGradients[i][p];
    }
    return total;
}

Evaluation BatchTrainer::evaluate (const std::vector<SequenceView>& sequences, int warmupSamples,
                                   const LossSettings& loss)
{
    // Sequences go through in groups that keep every thread busy without allocating more blocks than the
    // training batches need.
    const size_t groupSize =
        static_cast<size_t> (std::max (pool.getNumThreads(), numActiveBlocks)) * numLanes;
    EvaluationSums sums;
    for (size_t first = 0; first < sequences.size(); first += groupSize)
    {
        const std::vector<SequenceView> group (
            sequences.begin() + static_cast<long> (first),
            sequences.begin() + static_cast<long> (std::min (sequences.size(), first + groupSize)));
        startBatch (group);
        // Each group needs fresh sums, because LaneBlock::evaluate rewrites dcTerm in place at the
        // end of its run.
        std::vector<EvaluationSums> laneSums (static_cast<size_t> (numActiveBlocks) * numLanes);
        // A group shorter than the warm-up is run but scores nothing, and the length passed on
        // below does not go negative.
        const int warmup = std::min (warmupSamples, batchLength);
        pool.run (numActiveBlocks,
                  [&] (int b)
                  {
                      LaneBlock& block = *blocks[static_cast<size_t> (b)];
                      block.runForward (weights, 0, warmup, loss);
                      block.evaluate (weights, warmup, batchLength - warmup, loss,
                                      &laneSums[static_cast<size_t> (b) * numLanes]);
                  });
        for (const auto& laneSum : laneSums)
            sums.add (laneSum);
    }

    Evaluation result;
    result.numScored = static_cast<long long> (sums.numScored);
    if (sums.numScored > 0.0)
    {
        // The ratios are taken of the pooled sums, not averaged over sequences, so a long or loud
        // sequence weighs more than a short or quiet one.
        result.esr = sums.errorEnergy / (sums.targetEnergy + ratioEpsilon);
        result.preEmphasisedEsr =
            sums.preEmphasisedErrorEnergy / (sums.preEmphasisedTargetEnergy + ratioEpsilon);
        result.loss = result.preEmphasisedEsr +
                      loss.dcWeight * sums.dcTerm / (sums.targetEnergy + ratioEpsilon) +
                      loss.envelopeWeight * sums.envelopeSquares / sums.numScored;
    }
    return result;
}

} // namespace nvx30d::training
