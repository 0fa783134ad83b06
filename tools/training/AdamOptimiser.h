#pragma once

#include "TrainerTypes.h"

namespace nvx30d::training
{

/** The Adam optimiser over the flat parameter vector, with the bias correction of the usual formulation:
    p -= lr * m_hat / (sqrt(v_hat) + eps). */
class AdamOptimiser
{
public:
    static constexpr double beta1 = 0.9;
    static constexpr double beta2 = 0.999;
    static constexpr double epsilon = 1.0e-8;

    /** Applies one step with learning rate learningRate to parameters. */
    void step (ParameterVector& parameters, const ParameterVector& gradient, double learningRate) noexcept;

    ParameterVector firstMoment{};
    ParameterVector secondMoment{};
    long long numSteps = 0;
};

/** Scales gradient so that its L2 norm is at most maxNorm (no change for maxNorm <= 0); returns the norm
    before clipping. */
double clipGradientNorm (ParameterVector& gradient, double maxNorm) noexcept;

/** Lowers the learning rate by a factor when the validation loss has not improved, relative to its best,
    by more than 1e-4 for more than `patience` epochs in a row. */
class PlateauSchedule
{
public:
    static constexpr double relativeThreshold = 1.0e-4;

    /** Records one epoch's validation loss; a non-finite loss counts as no improvement. */
    void update (double validationLoss, int patience, double factor, double minimumLearningRate) noexcept;

    double learningRate = 0.005;
    double bestLoss = -1.0; ///< negative until the first epoch
    int numBadEpochs = 0;
};

} // namespace nvx30d::training
