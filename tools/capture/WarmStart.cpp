#include "WarmStart.h"

#include "CaptureMeasures.h"
#include "ModelRun.h"
#include "resources/Resources.h"
#include "SignalLayout.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace capture
{
namespace
{
constexpr int units = 40;
// Small enough that both tanh stay linear within about 1.5 % at full scale, large enough that the
// unit's dense weight, (gain - 1) / w, does not make it hypersensitive to what training changes.
constexpr double linearInputWeight = 0.15;
constexpr double openGateBias = 12.0;

struct Fit
{
    double gain = 1.0, esr = 1.0;
};

Fit fitGain (const std::vector<float>& model, const std::vector<float>& recording, long start)
{
    double mm = 0.0, mw = 0.0, ww = 0.0;
    for (size_t k = 0; k < model.size(); ++k)
    {
        const double m = model[k], w = recording[size_t (start) + k];
        mm += m * m;
        mw += m * w;
        ww += w * w;
    }
    Fit f;
    f.gain = mm > 0.0 ? mw / mm : 1.0;
    double error = 0.0;
    for (size_t k = 0; k < model.size(); ++k)
    {
        const double d = f.gain * model[k] - recording[size_t (start) + k];
        error += d * d;
    }
    f.esr = ww > 0.0 ? error / ww : 1.0;
    return f;
}

/** The largest gain-reduction difference over the staircase, for a model output that starts at `start`. */
double staticCurveError (const std::vector<float>& signal, const std::vector<float>& recording,
                         const std::vector<float>& output, long start)
{
    std::vector<float> placed (signal.size(), 0.0f);
    std::copy (output.begin(), output.end(), placed.begin() + start);
    const auto device = gainReductionsDb (staircaseGainsDb (signal, recording));
    const auto model = gainReductionsDb (staircaseGainsDb (signal, placed));
    double worst = 0.0;
    for (size_t k = 0; k < device.size(); ++k)
        worst = std::max (worst, std::abs (model[k] - device[k]));
    return worst;
}

/** Runs jobs 0..count-1 on up to `threads` threads. */
template <typename Job> void runInParallel (int count, unsigned threads, Job job)
{
    std::vector<std::thread> workers;
    for (unsigned w = 0; w < threads; ++w)
        workers.emplace_back (
            [&, w]
            {
                for (int k = int (w); k < count; k += int (threads))
                    job (k);
            });
    for (auto& worker : workers)
        worker.join();
}

nlohmann::json shippedModel (int index)
{
    const auto resource = resources::modelDocument (index);
    return nlohmann::json::parse (resource.data, resource.data + resource.size);
}
} // namespace

nlohmann::json scaleModelOutput (const nlohmann::json& document, double gain, int unit)
{
    auto d = document;
    auto& state = d["state_dict"];
    auto& dense = state["lin.weight"][0];
    for (int j = 0; j < units; ++j)
        dense[size_t (j)] = dense[size_t (j)].get<double>() * gain;
    state["lin.bias"][0] = state["lin.bias"][0].get<double>() * gain;
    if (unit < 0)
        return d;

    auto& kernel = state["rec.weight_ih_l0"];
    auto& recurrent = state["rec.weight_hh_l0"];
    auto& biasIh = state["rec.bias_ih_l0"];
    auto& biasHh = state["rec.bias_hh_l0"];
    // Gates in the order input, forget, cell, output: input and output wide open, forget shut,
    // the cell taking a small multiple of the input, so h = o * tanh (i * tanh (w * x)) ~ w * x.
    const double biases[4] = {openGateBias, -openGateBias, 0.0, openGateBias};
    for (int gate = 0; gate < 4; ++gate)
    {
        const auto row = size_t (gate * units + unit);
        kernel[row][0] = gate == 2 ? linearInputWeight : 0.0;
        for (int j = 0; j < units; ++j)
            recurrent[row][size_t (j)] = 0.0;
        biasIh[row] = biases[gate];
        biasHh[row] = 0.0;
    }
    for (int row = 0; row < 4 * units; ++row)
        recurrent[size_t (row)][size_t (unit)] = 0.0;
    const double open = 1.0 / (1.0 + std::exp (-openGateBias));
    dense[size_t (unit)] = (gain - 1.0) / (linearInputWeight * open * open);
    return d;
}

WarmStart chooseWarmStart (const std::vector<float>& signal, const std::vector<float>& recording,
                           unsigned threads)
{
    const auto& layout = signalLayout();
    // From rest before the staircase to the end of the bursts.
    const long start = layout.staircase.front().span.start - samplesFor (1.0);
    const long length = layout.bursts.back().after.end() - start;

    std::vector<nlohmann::json> models (6);
    std::vector<Fit> fits (6);
    runInParallel (6, threads,
                   [&] (int k)
                   {
                       models[size_t (k)] = shippedModel (k);
                       fits[size_t (k)] =
                           fitGain (runModel (models[size_t (k)], signal, start, length), recording, start);
                   });
    WarmStart best;
    for (int k = 0; k < 6; ++k)
        if (k == 0 || fits[size_t (k)].esr < best.esr)
        {
            best.modelIndex = k;
            best.gain = fits[size_t (k)].gain;
            best.esr = fits[size_t (k)].esr;
        }
    const auto& model = models[size_t (best.modelIndex)];
    if (std::abs (best.gain - 1.0) < 0.01)
    {
        best.document = scaleModelOutput (model, best.gain, -1);
        return best;
    }

    // The unit to give up: the one whose rewiring leaves the least error on the staircase and the
    // validation passage, the error of the static curve weighed as much as that of the waveform.
    const long unitLength = layout.validationStart.span.end() - start;
    std::vector<double> esr (units);
    runInParallel (units, threads,
                   [&] (int u)
                   {
                       const auto scaled = scaleModelOutput (model, best.gain, u);
                       const auto output = runModel (scaled, signal, start, unitLength);
                       esr[size_t (u)] = fitGain (output, recording, start).esr / 0.02 +
                                         staticCurveError (signal, recording, output, start);
                   });
    int unit = 0;
    for (int u = 1; u < units; ++u)
        if (esr[size_t (u)] < esr[size_t (unit)])
            unit = u;
    best.document = scaleModelOutput (model, best.gain, unit);
    best.esr = fitGain (runModel (best.document, signal, start, length), recording, start).esr;
    return best;
}
} // namespace capture
