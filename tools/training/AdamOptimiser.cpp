/*
 * Bounds a gradient's length, turns it into a parameter step through running moments, and keeps a
 * separate learning rate that falls when the validation loss stalls.
 */
#include "AdamOptimiser.h"

#include <algorithm>
#include <cmath>

namespace nvx30d::training
{

void AdamOptimiser::step (ParameterVector& parameters, const ParameterVector& gradient,
                          double learningRate) noexcept
{
    // Counted before use, since a count of 0 would make both corrections 0 and divide by them. At
    // step 1 correction1 is 0.1, which cancels the 0.1 weight of the first gradient.
    ++numSteps;
    const double correction1 = 1.0 - std::pow (beta1, static_cast<double> (numSteps));
    const double correction2 = 1.0 - std::pow (beta2, static_cast<double> (numSteps));
    for (size_t i = 0; i < parameters.size(); ++i)
    {
        firstMoment[i] = beta1 * firstMoment[i] + (1.0 - beta1) * gradient[i];
        secondMoment[i] = beta2 * secondMoment[i] + (1.0 - beta2) * gradient[i] * gradient[i];
        const double denominator = std::sqrt (secondMoment[i] / correction2) + epsilon;
        parameters[i] -= learningRate * (firstMoment[i] / correction1) / denominator;
    }
}

double clipGradientNorm (ParameterVector& gradient, double maxNorm) noexcept
{
    double sumOfSquares = 0.0;
    for (const double g : gradient)
        sumOfSquares += g * g;
    const double norm = std::sqrt (sumOfSquares);
    if (maxNorm > 0.0 && norm > maxNorm)
    {
        // The small addend leaves the scaled norm just under maxNorm.
        const double scale = maxNorm / (norm + 1.0e-6);
        for (double& g : gradient)
            g *= scale;
    }
    return norm;
}

void PlateauSchedule::update (double validationLoss, int patience, double factor,
                              double minimumLearningRate) noexcept
{
    // With a best loss of 0.02, a new one must fall below 0.019998 to count.
    if (std::isfinite (validationLoss) &&
        (bestLoss < 0.0 || validationLoss < bestLoss * (1.0 - relativeThreshold)))
    {
        bestLoss = validationLoss;
        numBadEpochs = 0;
        return;
    }
    // With a patience of 2 the third bad epoch lowers the rate, and counting restarts.
    if (++numBadEpochs > patience)
    {
        learningRate = std::max (minimumLearningRate, learningRate * factor);
        numBadEpochs = 0;
    }
}

} // namespace nvx30d::training
