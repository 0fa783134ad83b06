/*
 * Compares a model with the device by running the model over the whole capture signal and
 * measuring its output the way the aligned recording is measured. measureQuality fills a
 * CaptureQuality and labels it; scoring, labelling and plotting only read one. Both the score and
 * the label hold the same four measures against qualityLimits.
 */
#include "CaptureQuality.h"

#include "LinePlot.h"
#include "ModelRun.h"
#include "ProgramEvaluation.h"
#include "SignalLayout.h"

#include <algorithm>
#include <cmath>

namespace capture
{

CaptureQuality measureQuality (const nlohmann::json& model, const std::vector<float>& signal,
                               const std::vector<float>& aligned, double replicateEsr)
{
    const auto& layout = signalLayout();
    const auto output = runModel (model, signal, 0, long (signal.size()));
    CaptureQuality q;
    q.replicateEsr = replicateEsr;
    q.esr = 0.5 * (errorToSignalRatio (output, aligned, layout.validationStart.span.start,
                                       layout.validationStart.span.length) +
                   errorToSignalRatio (output, aligned, layout.validationEnd.span.start,
                                       layout.validationEnd.span.length));
    q.deviceReductionDb = gainReductionsDb (staircaseGainsDb (signal, aligned));
    q.modelReductionDb = gainReductionsDb (staircaseGainsDb (signal, output));
    for (size_t k = 0; k < q.deviceReductionDb.size(); ++k)
        q.staticErrorDb =
            std::max (q.staticErrorDb, std::abs (q.modelReductionDb[k] - q.deviceReductionDb[k]));
    // The device goes first because its bursts are the reference for timing the model's.
    q.deviceBursts = burstRecoveries (signal, aligned);
    q.modelBursts = burstRecoveries (signal, output, &q.deviceBursts);
    for (size_t k = 0; k < q.deviceBursts.size(); ++k)
        if (q.deviceBursts[k].extraReductionDb >= 1.0 && q.deviceBursts[k].recoverySeconds > 0.0)
            q.recoveryError = std::max (
                q.recoveryError,
                std::abs (q.modelBursts[k].recoverySeconds / q.deviceBursts[k].recoverySeconds - 1.0));
    const auto factory = engineFactory (model.dump());
    for (double hz : evaluate::aliasingToneHz)
        q.hfProductsDb = std::max (q.hfProductsDb, evaluate::toneNonHarmonicEnergyDb (factory, hz));
    // The label reads the measures set above, so it has to come last.
    q.label = qualityLabel (q);
    return q;
}

double qualityScore (const CaptureQuality& q)
{
    const auto& good = qualityLimits[1];
    // Each term stops at five times its limit: past that a measure says only "far off", and one
    // measure far off must not outweigh how close the others are.
    const auto term = [] (double ratio) { return std::min (ratio, 5.0); };
    // Lower is better, and the four capped terms add up to 20 at most. replicateEsr can raise the
    // ESR limit: with a limit of 0.01, a replicateEsr of 0.02 makes it 0.04. An hfProductsDb at or
    // under its limit adds nothing, and each 10 dB above it adds 1.
    return term (q.esr / std::max (good.esr, 2.0 * q.replicateEsr)) +
           term (q.staticErrorDb / good.staticErrorDb) + term (q.recoveryError / good.recoveryError) +
           term (std::max (0.0, q.hfProductsDb - good.hfProductsDb) / 10.0);
}

std::string qualityLabel (const CaptureQuality& q)
{
    // The first row whose four limits are all met wins, so the rows must run from strict to loose;
    // a row placed after a looser one could never be chosen.
    for (const auto& limits : qualityLimits)
        if (q.esr <= std::max (limits.esr, 2.0 * q.replicateEsr) && q.staticErrorDb <= limits.staticErrorDb &&
            q.recoveryError <= limits.recoveryError && q.hfProductsDb <= limits.hfProductsDb)
            return limits.label;
    return "failed";
}

void plotQuality (const CaptureQuality& q, const std::string& path)
{
    const auto& steps = signalLayout().staircase;
    evaluate::LinePlot plot ("Gain reduction over the staircase, device against model", "input level (dBFS)",
                             "gain reduction (dB)");
    evaluate::LinePlot::Series device{"device", {}, evaluate::LinePlot::colourFor (0), false};
    evaluate::LinePlot::Series model{"model", {}, evaluate::LinePlot::colourFor (3), true};
    double top = 1.0;
    for (size_t k = 0; k < steps.size(); ++k)
    {
        device.points.emplace_back (steps[k].levelDb, q.deviceReductionDb[k]);
        model.points.emplace_back (steps[k].levelDb, q.modelReductionDb[k]);
        top = std::max ({top, q.deviceReductionDb[k], q.modelReductionDb[k]});
    }
    plot.setXRange (-60.0, 0.0);
    // Only the top of the axis follows the data: a largest reduction of 7.3 dB gives 9.
    plot.setYRange (-1.0, std::ceil (top + 1.0));
    plot.addSeries (device);
    plot.addSeries (model);
    plot.writePng (path);
}
} // namespace capture
