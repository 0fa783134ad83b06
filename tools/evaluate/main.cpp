// nvx30d-evaluate: measures how close the shipped model documents come to the reference
// device, through the plug-in's own engine, and draws the curves.

#include "LinePlot.h"

#include "AudioFile.h"
#include "LevelingAmplifier.h"
#include "Measurements.h"
#include "model/RT_LSTM.h"
#include "Positions.h"
#include "StaticCurve.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr const char* usage =
    "usage: nvx30d-evaluate [--models DIR] [--data DIR] [--out DIR] [--report FILE] [--reference-only]\n"
    "\n"
    "Runs the six model documents DIR/nvx01.json .. nvx06.json (default resources/models)\n"
    "through the plug-in's LSTM engine and compares them with the reference device:\n"
    "error-to-signal ratio on the held-out test set of the dataset in --data (default\n"
    "/work/nvx-train/data, made by tools/dataset/make_dataset.py), attack and recovery\n"
    "from tone bursts, the static curve, harmonic distortion at 1 kHz and the loudness of\n"
    "the positions through the plug-in's chain at its default settings. Prints a table,\n"
    "writes PNG plots into --out (default docs/figures) and, with --report, the tables\n"
    "as Markdown. --reference-only measures and draws the reference device alone.\n";

constexpr double defaultPredrive = 0.32;
constexpr long warmupSamples = 4096;
constexpr double preEmphasis = 0.85;
constexpr double burstAmplitude = 1.0;
constexpr double distortionAmplitudes[] = {0.1, 0.5, 2.0};
constexpr double staticLowDb = -40.0, staticHighDb = 14.0, staticStepDb = 2.0;

const char* positionName (int position)
{
    static const char* names[] = {"0 SLOW", "1", "2", "3", "4", "5 FAST"};
    return names[position];
}

double quietSeconds (int position)
{
    return position <= 1 ? 30.0 : 14.0;
}
double settleSeconds (int position)
{
    return position <= 1 ? 12.0 : 6.0;
}

std::string modelPath (const std::string& dir, int position)
{
    return dir + "/nvx0" + std::to_string (device::modelIndexForPosition (position) + 1) + ".json";
}

device::ProcessorFactory modelFactory (const std::string& path)
{
    return [path]
    {
        auto engine = std::make_shared<RT_LSTM>();
        engine->load_json (path.c_str());
        engine->reset();
        return device::Processor (
            [engine] (const float* in, float* out, long numSamples)
            {
                constexpr long block = 4096;
                for (long k = 0; k < numSamples; k += block)
                    engine->process (in + k, out + k, static_cast<int> (std::min (block, numSamples - k)));
            });
    };
}

struct Curves
{
    device::Timings longBurst, shortBurst;
    std::vector<double> staticGainDb; // output level minus input level, per static level
    double smallSignalGainDb = 0.0;
    device::Distortion distortion[3];
    double loudnessDb = 0.0; // through the plug-in chain, relative to the input
};

Curves measure (const device::ProcessorFactory& factory, int position, const std::vector<float>& program)
{
    Curves c;
    c.longBurst = device::measureTimings (factory, burstAmplitude, 4.0, quietSeconds (position),
                                          settleSeconds (position));
    c.shortBurst = device::measureTimings (factory, burstAmplitude, 0.3, quietSeconds (position),
                                           settleSeconds (position));
    c.smallSignalGainDb = device::measureToneGainDb (factory, 1e-3);
    for (double l = staticLowDb; l <= staticHighDb + 1e-9; l += staticStepDb)
        c.staticGainDb.push_back (device::measureToneGainDb (factory, std::pow (10.0, l / 20.0)));
    for (int i = 0; i < 3; ++i)
        c.distortion[i] = device::measureDistortion (factory, distortionAmplitudes[i]);
    auto processor = factory();
    const auto out = device::runPluginChain (program, defaultPredrive, position, processor);
    c.loudnessDb = device::loudnessDb (out) - device::loudnessDb (program);
    return c;
}

struct TestSequence
{
    std::vector<float> input, target;
};

std::vector<TestSequence> readTestSet (const std::string& dataDir, int position)
{
    const std::string list = dataDir + "/lists/test_p" + std::to_string (position) + ".txt";
    std::ifstream in (list);
    if (!in)
        throw std::runtime_error (list +
                                  ": cannot open; make the dataset first (tools/dataset/make_dataset.py)");
    std::vector<TestSequence> sequences;
    std::string inputPath, targetPath;
    const std::string base = dataDir + "/lists/";
    while (in >> inputPath >> targetPath)
        sequences.push_back ({device::readAudioFile (base + inputPath).samples,
                              device::readAudioFile (base + targetPath).samples});
    return sequences;
}

struct PositionResult
{
    Curves reference, model;
    bool hasModel = false;
    double esr = 0.0, esrPreEmphasised = 0.0;
    std::string error;
};

void evaluateModelOnTestSet (PositionResult& r, const std::string& dataDir, int position,
                             const device::ProcessorFactory& factory)
{
    double e = 0.0, t = 0.0, ep = 0.0, tp = 0.0;
    for (const auto& s : readTestSet (dataDir, position))
    {
        std::vector<float> out (s.input.size());
        auto processor = factory();
        processor (s.input.data(), out.data(), static_cast<long> (out.size()));
        double pe = 0.0, pt = 0.0;
        for (std::size_t i = 0; i < out.size() && i < s.target.size(); ++i)
        {
            const double err = double (out[i]) - s.target[i], tar = s.target[i];
            if (static_cast<long> (i) >= warmupSamples)
            {
                e += err * err;
                t += tar * tar;
                ep += (err - preEmphasis * pe) * (err - preEmphasis * pe);
                tp += (tar - preEmphasis * pt) * (tar - preEmphasis * pt);
            }
            pe = err;
            pt = tar;
        }
    }
    r.esr = e / std::max (t, 1e-30);
    r.esrPreEmphasised = ep / std::max (tp, 1e-30);
}

std::string format (const char* pattern, double a)
{
    char buffer[64];
    std::snprintf (buffer, sizeof buffer, pattern, a);
    return buffer;
}

std::vector<std::pair<double, double>> trace (const device::Timings& t)
{
    std::vector<std::pair<double, double>> points;
    for (std::size_t k = 1; k < t.recoveryTraceDb.size(); ++k)
        points.emplace_back (double (k) * device::Timings::traceStepSeconds, t.recoveryTraceDb[k]);
    return points;
}

std::vector<std::pair<double, double>> staticPoints (const Curves& c, bool asReduction)
{
    std::vector<std::pair<double, double>> points;
    for (std::size_t k = 0; k < c.staticGainDb.size(); ++k)
    {
        const double level = staticLowDb + double (k) * staticStepDb;
        points.emplace_back (level, asReduction ? c.smallSignalGainDb - c.staticGainDb[k]
                                                : level + c.staticGainDb[k]);
    }
    return points;
}

void drawReferencePlots (const std::vector<PositionResult>& results, const std::string& outDir)
{
    using evaluate::LinePlot;
    {
        LinePlot plot ("Reference device: static curve (1 kHz tone)", "input level (dBFS peak)",
                       "gain reduction (dB)");
        plot.setXRange (staticLowDb, staticHighDb);
        plot.setYRange (0.0, 26.0);
        plot.addSeries (
            {"gain reduction", staticPoints (results[5].reference, true), LinePlot::colourFor (0), false});
        plot.writePng (outDir + "/device_static_curve.png");
    }
    {
        LinePlot plot ("Reference device: ratio of the static law", "gain reduction (dB)",
                       "ratio (input dB per output dB)");
        std::vector<std::pair<double, double>> points;
        for (double o = -8.0; o <= 9.0; o += 0.1)
            points.emplace_back (device::staticGainReductionDb (o), device::staticRatio (o));
        plot.setXRange (0.0, 25.0);
        plot.setYRange (1.0, 7.0);
        plot.addSeries ({"ratio", points, LinePlot::colourFor (1), false});
        plot.writePng (outDir + "/device_ratio.png");
    }
    for (int isShort = 0; isShort < 2; ++isShort)
    {
        LinePlot plot (isShort ? "Reference device: recovery after a 0.3 s burst, 10 dB step down"
                               : "Reference device: recovery after a 4 s passage, 10 dB step down",
                       "time after the step (s)", "gain reduction (dB)");
        plot.setLogX (true);
        plot.setXRange (0.01, 30.0);
        plot.setYRange (0.0, 14.0);
        for (int p = 0; p < device::numPositions; ++p)
            plot.addSeries (
                {std::string ("position ") + positionName (p),
                 trace (isShort ? results[p].reference.shortBurst : results[p].reference.longBurst),
                 LinePlot::colourFor (p), false});
        plot.writePng (outDir + (isShort ? "/device_recovery_short.png" : "/device_recovery.png"));
    }
    {
        LinePlot plot ("Reference device: harmonics of a 1 kHz tone (position 0)", "input level (dBFS peak)",
                       "level relative to the fundamental (dB)");
        plot.setXRange (-40.0, 14.0);
        plot.setYRange (-100.0, -10.0);
        std::vector<std::pair<double, double>> h2, h3, thd;
        const auto factory = device::referenceDevice (0);
        for (double l = -40.0; l <= 14.0 + 1e-9; l += 3.0)
        {
            const auto d = device::measureDistortion (factory, std::pow (10.0, l / 20.0));
            h2.emplace_back (l, d.secondDb);
            h3.emplace_back (l, d.thirdDb);
            thd.emplace_back (l, 20.0 * std::log10 (d.thdPercent / 100.0));
        }
        plot.addSeries ({"2nd harmonic", h2, LinePlot::colourFor (0), false});
        plot.addSeries ({"3rd harmonic", h3, LinePlot::colourFor (1), false});
        plot.addSeries ({"THD (2nd..10th)", thd, LinePlot::colourFor (6), true});
        plot.writePng (outDir + "/device_distortion.png");
    }
}

void drawModelPlots (const std::vector<PositionResult>& results, const std::string& outDir)
{
    using evaluate::LinePlot;
    {
        LinePlot plot ("Models against the reference: static curve", "input level (dBFS peak)",
                       "gain reduction (dB)");
        plot.setXRange (staticLowDb, staticHighDb);
        plot.setYRange (-2.0, 26.0);
        plot.addSeries ({"reference (position 5)", staticPoints (results[5].reference, true),
                         juce::Colours::black, false});
        for (int p = 0; p < device::numPositions; ++p)
            if (results[p].hasModel)
                plot.addSeries ({std::string ("model ") + positionName (p),
                                 staticPoints (results[p].model, true), LinePlot::colourFor (p), true});
        plot.writePng (outDir + "/models_static_curve.png");
    }
    {
        LinePlot plot ("Models (dashed) against the reference (solid): recovery after a 4 s passage",
                       "time after the 10 dB step down (s)", "gain reduction (dB)");
        plot.setLogX (true);
        plot.setXRange (0.01, 30.0);
        plot.setYRange (-2.0, 14.0);
        for (int p = 0; p < device::numPositions; ++p)
        {
            plot.addSeries ({std::string ("reference ") + positionName (p),
                             trace (results[p].reference.longBurst), LinePlot::colourFor (p), false});
            if (results[p].hasModel)
                plot.addSeries ({"", trace (results[p].model.longBurst), LinePlot::colourFor (p), true});
        }
        plot.writePng (outDir + "/models_recovery.png");
    }
}

struct Check
{
    std::string name;
    bool isMet;
    std::string detail;
};
} // namespace

int main (int argc, char** argv)
{
    std::string modelsDir = "resources/models", dataDir = "/work/nvx-train/data", outDir = "docs/figures",
                reportPath;
    bool isReferenceOnly = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string
        {
            if (i + 1 >= argc)
            {
                std::fprintf (stderr, "nvx30d-evaluate: option %s needs a value\n%s", arg.c_str(), usage);
                std::exit (2);
            }
            return argv[++i];
        };
        if (arg == "--help" || arg == "-h")
        {
            std::fputs (usage, stdout);
            return 0;
        }
        else if (arg == "--models")
            modelsDir = value();
        else if (arg == "--data")
            dataDir = value();
        else if (arg == "--out")
            outDir = value();
        else if (arg == "--report")
            reportPath = value();
        else if (arg == "--reference-only")
            isReferenceOnly = true;
        else
        {
            std::fprintf (stderr, "nvx30d-evaluate: unknown option %s\n%s", arg.c_str(), usage);
            return 2;
        }
    }
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    juce::File (juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (outDir)))
        .createDirectory();

    const auto program = device::makeProgramSignal (30.0, 11, -18.0);
    std::vector<PositionResult> results (device::numPositions);
    std::vector<std::thread> workers;
    for (int p = 0; p < device::numPositions; ++p)
        workers.emplace_back (
            [&, p]
            {
                auto& r = results[static_cast<std::size_t> (p)];
                try
                {
                    r.reference = measure (device::referenceDevice (p), p, program);
                    if (!isReferenceOnly)
                    {
                        const auto factory = modelFactory (modelPath (modelsDir, p));
                        r.model = measure (factory, p, program);
                        r.hasModel = true;
                        evaluateModelOnTestSet (r, dataDir, p, factory);
                    }
                }
                catch (const std::exception& e)
                {
                    r.error = e.what();
                }
            });
    for (auto& w : workers)
        w.join();
    for (const auto& r : results)
        if (!r.error.empty())
        {
            std::fprintf (stderr, "nvx30d-evaluate: %s\n", r.error.c_str());
            return 1;
        }

    std::ostringstream table;
    std::vector<Check> checks;
    const auto& distortionLevels = distortionAmplitudes;
    if (isReferenceOnly)
    {
        table
            << "| position | attack (ms) | recovery, 4 s passage (s) | recovery, 0.3 s burst (s) | reduction "
               "at 0 dBFS (dB) | "
               "small-signal gain (dB) | loudness through the chain (dB) |\n|---|---|---|---|---|---|---|\n";
        for (int p = 0; p < device::numPositions; ++p)
        {
            const auto& c = results[p].reference;
            table << "| " << positionName (p) << " | " << format ("%.1f", 1000.0 * c.longBurst.attackSeconds)
                  << " | " << format ("%.3f", c.longBurst.recoverySeconds) << " | "
                  << format ("%.3f", c.shortBurst.recoverySeconds) << " | "
                  << format ("%.1f", c.longBurst.loudReductionDb) << " | "
                  << format ("%.2f", c.smallSignalGainDb) << " | " << format ("%+.2f", c.loudnessDb)
                  << " |\n";
        }
        table << "\nHarmonics of a 1 kHz tone (2nd / 3rd relative to the fundamental, THD of 2nd..10th):\n\n"
                 "| position | -20 dBFS | -6 dBFS | +6 dBFS |\n|---|---|---|---|\n";
        for (int p = 0; p < device::numPositions; ++p)
        {
            table << "| " << positionName (p);
            for (const auto& d : results[p].reference.distortion)
                table << " | " << format ("%.1f", d.secondDb) << " / " << format ("%.1f", d.thirdDb)
                      << " dB, " << format ("%.2f", d.thdPercent) << " %";
            table << " |\n";
        }
        drawReferencePlots (results, outDir);
    }
    else
    {
        table << "| position | ESR | ESR pre-emph. | attack ref / model (ms) | recovery ref / model (s) | "
                 "deviation | "
                 "0.3 s burst recovery ref / model (s) | static curve max. diff. (dB) | loudness ref / model "
                 "(dB) |\n"
                 "|---|---|---|---|---|---|---|---|---|\n";
        double worstEsr = 0.0, worstRecovery = 0.0, worstStatic = 0.0, loudMin = 1e9, loudMax = -1e9;
        bool isMonotonic = true;
        for (int p = 0; p < device::numPositions; ++p)
        {
            const auto& r = results[p];
            double staticDiff = 0.0;
            for (std::size_t k = 0; k < r.reference.staticGainDb.size(); ++k)
                staticDiff =
                    std::max (staticDiff, std::abs (r.model.staticGainDb[k] - r.reference.staticGainDb[k]));
            const double deviation =
                r.model.longBurst.recoverySeconds / r.reference.longBurst.recoverySeconds - 1.0;
            worstEsr = std::max (worstEsr, r.esr);
            worstRecovery = std::max (worstRecovery, std::abs (deviation));
            worstStatic = std::max (worstStatic, staticDiff);
            loudMin = std::min (loudMin, r.model.loudnessDb);
            loudMax = std::max (loudMax, r.model.loudnessDb);
            if (p > 0 && r.model.longBurst.recoverySeconds >= results[p - 1].model.longBurst.recoverySeconds)
                isMonotonic = false;
            table << "| " << positionName (p) << " | " << format ("%.2f %%", 100.0 * r.esr) << " | "
                  << format ("%.2f %%", 100.0 * r.esrPreEmphasised) << " | "
                  << format ("%.1f", 1000.0 * r.reference.longBurst.attackSeconds) << " / "
                  << format ("%.1f", 1000.0 * r.model.longBurst.attackSeconds) << " | "
                  << format ("%.3f", r.reference.longBurst.recoverySeconds) << " / "
                  << format ("%.3f", r.model.longBurst.recoverySeconds) << " | "
                  << format ("%+.0f %%", 100.0 * deviation) << " | "
                  << format ("%.3f", r.reference.shortBurst.recoverySeconds) << " / "
                  << format ("%.3f", r.model.shortBurst.recoverySeconds) << " | "
                  << format ("%.2f", staticDiff) << " | " << format ("%+.2f", r.reference.loudnessDb) << " / "
                  << format ("%+.2f", r.model.loudnessDb) << " |\n";
        }
        table << "\nHarmonics of a 1 kHz tone, reference / model (2nd harmonic relative to the fundamental; "
                 "THD of 2nd..10th):\n\n"
                 "| position | -20 dBFS | -6 dBFS | +6 dBFS |\n|---|---|---|---|\n";
        for (int p = 0; p < device::numPositions; ++p)
        {
            table << "| " << positionName (p);
            for (int i = 0; i < 3; ++i)
            {
                const auto& a = results[p].reference.distortion[i];
                const auto& b = results[p].model.distortion[i];
                table << " | " << format ("%.1f", a.secondDb) << " / " << format ("%.1f", b.secondDb)
                      << " dB, " << format ("%.2f", a.thdPercent) << " / " << format ("%.2f", b.thdPercent)
                      << " %";
            }
            table << " |\n";
        }
        (void)distortionLevels;
        const double loudSpread = (loudMax - loudMin) / 2.0;
        checks = {
            {"ESR <= 3 % at every position (goal 1 %)", worstEsr <= 0.03,
             format ("worst %.2f %%", 100.0 * worstEsr)},
            {"recovery within +-30 % (goal +-15 %)", worstRecovery <= 0.30,
             format ("worst %.0f %%", 100.0 * worstRecovery)},
            {"recovery monotonic from FAST to SLOW", isMonotonic, isMonotonic ? "yes" : "no"},
            {"static curve within +-1 dB", worstStatic <= 1.0, format ("worst %.2f dB", worstStatic)},
            {"loudness of the positions within +-0.5 dB", loudSpread <= 0.5,
             format ("+-%.2f dB", loudSpread)},
        };
        table << "\n| target | met | measured |\n|---|---|---|\n";
        for (const auto& c : checks)
            table << "| " << c.name << " | " << (c.isMet ? "yes" : "no") << " | " << c.detail << " |\n";
        drawModelPlots (results, outDir);
    }

    std::fputs (table.str().c_str(), stdout);
    if (!reportPath.empty())
    {
        std::ofstream report (reportPath);
        report << table.str();
    }
    return 0;
}
