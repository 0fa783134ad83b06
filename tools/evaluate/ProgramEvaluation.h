#pragma once

#include "EvaluationMaterial.h"
#include "Measurements.h"
#include "ProgramMeasures.h"
#include "RecoveryMeasurement.h"

#include <array>
#include <vector>

/** The model-against-device measures on held-out recorded program, for one position. */
namespace evaluate
{
constexpr std::array<double, 4> evaluationPredrives{0.1, 0.32, 1.0, 2.0};
/** Samples at the start of each program that are run but not scored. */
constexpr long warmupSamples = 4096;
constexpr double preEmphasis = 0.85;
constexpr double toneAmplitude = 0.5; // -6 dBFS
constexpr std::array<double, 2> aliasingToneHz{7000.0, 11000.0};

/** Model against device at one predrive, over all programs. */
struct ProgramComparison
{
    double esr = 0.0, esrPreEmphasised = 0.0;
    TrajectoryDifference trajectory;
    /** Gain trajectories of the first program, device and model, for the plots. */
    std::vector<double> deviceGainDb, modelGainDb;
};

[[nodiscard]] ProgramComparison compareOnProgram (const device::ProcessorFactory& deviceFactory,
                                                  const device::ProcessorFactory& modelFactory,
                                                  const std::vector<std::vector<float>>& programs,
                                                  double predrive);

/** device::measureRecovery over several stimuli: every figure and the trace averaged. */
[[nodiscard]] device::Recovery measureEvents (const device::ProcessorFactory& factory,
                                              const std::vector<device::RecoveryStimulus>& stimuli);

/** The stimuli the evaluation uses: four hits of the material on each of its beds, and a
    loud passage of each bed. */
[[nodiscard]] std::vector<device::RecoveryStimulus> hitStimuli (const EvaluationMaterial& material);
[[nodiscard]] std::vector<device::RecoveryStimulus> loudPassageStimuli (const EvaluationMaterial& material);

/** nonHarmonicEnergyDb of a steady tone at toneAmplitude run through a fresh processor. */
[[nodiscard]] double toneNonHarmonicEnergyDb (const device::ProcessorFactory& factory, double toneHz);
} // namespace evaluate
