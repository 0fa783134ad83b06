#pragma once

#include "BatchTrainer.h"
#include "Checkpoint.h"
#include "SequenceList.h"
#include "TrainingOptions.h"

#include <iosfwd>
#include <memory>

namespace nvx30d::training
{

/** Figures of one finished epoch. */
struct EpochReport
{
    long long epoch = 0;
    double trainLoss = 0.0;
    Evaluation validation;
    double learningRate = 0.0;
    double sampleStepsPerSecond = 0.0;
    double elapsedSeconds = 0.0;
    long long numSkippedSteps = 0; ///< windows whose loss or gradient was not finite
};

/** Random initial weights: every tensor uniform in +-1/sqrt(40), as PyTorch initialises LSTM and Linear
    layers, drawn in document order from a generator seeded with seed. */
[[nodiscard]] ParameterVector makeInitialParameters (unsigned long long seed);

/** The gates in the order of their rows. */
enum class Gate
{
    input = 0,
    forget = 1,
    candidate = 2,
    output = 3
};

/** Sets the biases of one gate of units 0..39 evenly from low to high ("rec.bias_ih_l0") and their
    "rec.bias_hh_l0" part to 0. */
void spreadGateBiases (ParameterVector& parameters, Gate gate, double low, double high) noexcept;

/** One training run: loads the data, starts fresh or resumes from the checkpoint, then trains epoch by
    epoch, writing the checkpoint and the documents after each. Used from one thread. */
class TrainingSession
{
public:
    /** Loads and checks every input; throws TrainingError for a bad one. Prints nothing yet. */
    TrainingSession (const TrainingOptions& options, std::ostream& log);

    /** Trains until the epoch or time limit; one line per epoch goes to the log stream. */
    void run();

    /** Runs one epoch and writes its files; exposed for tests. */
    EpochReport runEpoch();

    [[nodiscard]] const TrainingState& getState() const noexcept { return state; }
    [[nodiscard]] bool hasResumed() const noexcept { return resumed; }

private:
    void writeOutputs (const EpochReport& report);

    TrainingOptions options;
    std::ostream& log;
    std::vector<Sequence> trainSequences, validSequences;
    std::string checkpointPath, lastPath, csvPath;
    TrainingState state;
    bool resumed = false;
    std::unique_ptr<BatchTrainer> trainer;
};

} // namespace nvx30d::training
