/*
 * Runs a device and a model over the same signals and reduces their outputs to a few figures.
 * Processors come from factories, and run() makes a new one per signal, so no state carries over
 * between signals. The program comparison scores the joined outputs with the measures of
 * ProgramMeasures, while the two stimulus builders supply what measureEvents averages.
 */
#include "ProgramEvaluation.h"

#include <algorithm>
#include <cmath>

namespace evaluate
{
namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr std::size_t hitsPerBed = 4;

std::vector<float> run (const device::ProcessorFactory& factory, const std::vector<float>& input)
{
    std::vector<float> output (input.size());
    auto processor = factory();
    processor (input.data(), output.data(), static_cast<long> (input.size()));
    return output;
}

void appendScored (std::vector<float>& to, const std::vector<float>& from)
{
    // The min keeps the start iterator inside the vector: a program of 4096 samples or fewer adds
    // nothing. Inputs and both outputs get the same cut, so the joined signals stay aligned.
    to.insert (to.end(), from.begin() + std::min (warmupSamples, static_cast<long> (from.size())),
               from.end());
}
} // namespace

ProgramComparison compareOnProgram (const device::ProcessorFactory& deviceFactory,
                                    const device::ProcessorFactory& modelFactory,
                                    const std::vector<std::vector<float>>& programs, double predrive)
{
    // Each program runs from rest; the scored parts are joined, so every figure covers all of them.
    std::vector<float> inputs, deviceOutputs, modelOutputs;
    ProgramComparison result;
    for (const auto& program : programs)
    {
        const auto input = device::modelStageInput (program, predrive);
        const auto deviceOutput = run (deviceFactory, input);
        const auto modelOutput = run (modelFactory, input);
        // Still empty means no trajectory has been kept yet. These curves start at the program's
        // first sample, warm-up included, unlike the scored figures.
        if (result.deviceGainDb.empty())
        {
            result.deviceGainDb = gainTrajectoryDb (input, deviceOutput);
            result.modelGainDb = gainTrajectoryDb (input, modelOutput);
        }
        appendScored (inputs, input);
        appendScored (deviceOutputs, deviceOutput);
        appendScored (modelOutputs, modelOutput);
    }
    result.esr = device::errorToSignalRatio (modelOutputs, deviceOutputs);
    result.esrPreEmphasised = device::errorToSignalRatio (modelOutputs, deviceOutputs, preEmphasis);
    // No frames are skipped here because appendScored has already removed the warm-up of each
    // program.
    result.trajectory = trajectoryDifference (inputs, modelOutputs, deviceOutputs, 0);
    return result;
}

device::Recovery measureEvents (const device::ProcessorFactory& factory,
                                const std::vector<device::RecoveryStimulus>& stimuli)
{
    device::Recovery mean;
    const double share = 1.0 / double (stimuli.size());
    for (const auto& s : stimuli)
    {
        const auto r = device::measureRecovery (factory, s);
        mean.extraReductionDb += share * r.extraReductionDb;
        mean.recoverySeconds += share * r.recoverySeconds;
        mean.belowOneDbSeconds += share * r.belowOneDbSeconds;
        // The first trace sets the length. A shorter later trace adds its share just to the steps
        // it has, so the mean is true over the length common to the traces.
        if (mean.traceDb.empty())
            mean.traceDb.assign (r.traceDb.size(), 0.0);
        for (std::size_t k = 0; k < std::min (r.traceDb.size(), mean.traceDb.size()); ++k)
            mean.traceDb[k] += share * r.traceDb[k];
    }
    return mean;
}

std::vector<device::RecoveryStimulus> hitStimuli (const EvaluationMaterial& material)
{
    std::vector<device::RecoveryStimulus> stimuli;
    for (std::size_t b = 0; b < material.beds.size(); ++b)
    {
        std::vector<std::vector<float>> hits;
        // Hits are dealt out in order and wrap round. With 6 hits, bed 0 takes 0 to 3 and bed 1
        // takes 4, 5, 0 and 1.
        for (std::size_t k = 0; k < hitsPerBed; ++k)
            hits.push_back (material.hits[(b * hitsPerBed + k) % material.hits.size()]);
        stimuli.push_back (hitOnBed (material.beds[b], hits));
    }
    return stimuli;
}

std::vector<device::RecoveryStimulus> loudPassageStimuli (const EvaluationMaterial& material)
{
    std::vector<device::RecoveryStimulus> stimuli;
    for (const auto& bed : material.beds)
        stimuli.push_back (loudPassage (bed));
    return stimuli;
}

double toneNonHarmonicEnergyDb (const device::ProcessorFactory& factory, double toneHz)
{
    // Two seconds are 96000 samples, more than the 65536 that nonHarmonicEnergyDb demands.
    std::vector<float> tone (static_cast<std::size_t> (2.0 * sampleRate));
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<float> (toneAmplitude * std::sin (2.0 * pi * toneHz * double (i) / sampleRate));
    return nonHarmonicEnergyDb (run (factory, tone), toneHz);
}
} // namespace evaluate
