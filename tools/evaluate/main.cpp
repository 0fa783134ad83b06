// nvx30d-evaluate: measures how close the shipped model documents come to the reference
// device, through the plug-in's own engine, and draws the curves.

#include "EvaluationMaterial.h"
#include "EvaluationReport.h"
#include "EvaluationResults.h"
#include "LinePlot.h"
#include "ProgramEvaluation.h"

#include "AudioFile.h"
#include "LevelingAmplifier.h"
#include "Measurements.h"
#include "ModelProcessor.h"
#include "PluginChain.h"
#include "Positions.h"
#include "StaticCurve.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using evaluate::Curves;
using evaluate::format;
using evaluate::positionName;
using evaluate::PositionResult;

namespace
{
// The predrives, tone frequencies and default folders are written out by hand, so a change to
// evaluationPredrives, aliasingToneHz or the defaults in main needs the same change here.
constexpr const char* usage =
    "usage: nvx30d-evaluate [--models DIR] [--data DIR] [--out DIR] [--report FILE] [--reference-only]\n"
    "\n"
    "Runs the six model documents DIR/nvx01.json .. nvx06.json (default resources/models)\n"
    "through the plug-in's LSTM engine and compares them with the reference device on the\n"
    "held-out recorded material of the dataset in --data (default ../nvx-train/data, made\n"
    "by tools/dataset/make_dataset.py): error-to-signal ratio and gain-trajectory difference\n"
    "at predrive 0.1, 0.32, 1.0 and 2.0, the extra reduction after isolated hits on a quiet\n"
    "bed and after 2 s loud passages and its recovery, non-harmonic energy above 16 kHz of\n"
    "7 and 11 kHz tones, attack and recovery from tone bursts, the static curve, harmonic\n"
    "distortion at 1 kHz and the loudness of the positions through the plug-in's chain at\n"
    "its default settings. Prints the tables, writes PNG plots into --out (default\n"
    "docs/figures) and, with --report, the tables as Markdown. --reference-only measures\n"
    "and draws the reference device alone.\n";

// Used for the loudness run through the chain; the comparisons on program take their predrives
// from evaluationPredrives instead.
constexpr double defaultPredrive = 0.32;
constexpr double burstAmplitude = 1.0;
// These are -20, -6 and +6 dBFS peak, as the headings of the harmonics table say. The count must
// match the three entries of Curves::distortion.
constexpr double distortionAmplitudes[] = {0.1, 0.5, 2.0};
// Gives 28 levels from -40 to 14 dB. The measuring loop and staticPoints both rely on these
// values, so the level of a stored gain is known from its index alone.
constexpr double staticLowDb = -40.0, staticHighDb = 14.0, staticStepDb = 2.0;

// Positions 0 and 1 get 30 s, which is also where the time axis of the recovery plots ends.
double quietSeconds (int position)
{
    return position <= 1 ? 30.0 : 14.0;
}
/** How long a tone is held from a cleared state before it is measured: the slow positions'
    networks take seconds to settle on a level. */
double settleSeconds (int position)
{
    return position <= 1 ? 12.0 : 6.0;
}

// The document name comes from the plug-in's own position table, so the tool and the plug-in agree
// on which model belongs to a position.
std::string modelPath (const std::string& dir, int position)
{
    return dir + "/" + nvx30d::chain::positionAt (position).documentName;
}

// Runs the same steps for the device and for a model, so their figures can be compared field by
// field. It takes a factory because the separate measurements need processors of their own.
// Several threads call it at once with the same program and material, which it only reads.
Curves measure (const device::ProcessorFactory& factory, int position, const std::vector<float>& program,
                const evaluate::EvaluationMaterial& material)
{
    Curves c;
    c.longBurst = device::measureTimings (factory, burstAmplitude, 4.0, quietSeconds (position),
                                          settleSeconds (position));
    c.shortBurst = device::measureTimings (factory, burstAmplitude, 0.3, quietSeconds (position),
                                           settleSeconds (position));
    c.smallSignalGainDb = device::measureToneGainDb (factory, 1e-3, settleSeconds (position));
    // The 1e-9 keeps the last level in the loop should the sum of the steps land just above it.
    // Each level becomes a peak amplitude: -40 dB is 0.01 and 14 dB is about 5.01.
    for (double l = staticLowDb; l <= staticHighDb + 1e-9; l += staticStepDb)
        c.staticGainDb.push_back (
            device::measureToneGainDb (factory, std::pow (10.0, l / 20.0), settleSeconds (position)));
    for (int i = 0; i < 3; ++i)
        c.distortion[i] = device::measureDistortion (factory, distortionAmplitudes[i]);
    auto processor = factory();
    const auto out = device::runPluginChain (program, defaultPredrive, position, processor);
    // Subtracting the loudness of the untreated program leaves the change made by the chain; a
    // positive figure means louder than the input.
    c.loudnessDb = device::loudnessDb (out) - device::loudnessDb (program);
    c.hits = evaluate::measureEvents (factory, evaluate::hitStimuli (material));
    c.loudPassages = evaluate::measureEvents (factory, evaluate::loudPassageStimuli (material));
    for (std::size_t k = 0; k < evaluate::aliasingToneHz.size(); ++k)
        c.nonHarmonicDb[k] = evaluate::toneNonHarmonicEnergyDb (factory, evaluate::aliasingToneHz[k]);
    return c;
}

/** The recorded programs joined, at program level: what the loudness is read on. */
std::vector<float> joined (const std::vector<std::vector<float>>& programs)
{
    // The programs follow each other without a gap or a change of level.
    std::vector<float> all;
    for (const auto& p : programs)
        all.insert (all.end(), p.begin(), p.end());
    return all;
}

// Starts at index 1 because the first point lies at time 0, which a logarithmic time axis cannot
// show.
std::vector<std::pair<double, double>> trace (const device::Timings& t)
{
    std::vector<std::pair<double, double>> points;
    for (std::size_t k = 1; k < t.recoveryTraceDb.size(); ++k)
        points.emplace_back (double (k) * device::Timings::traceStepSeconds, t.recoveryTraceDb[k]);
    return points;
}

// Reduction is measured from the small-signal gain, so make-up gain does not count. With a
// small-signal gain of 3 dB and a gain of -7 dB at 0 dBFS, the reduction is 10 dB and the output
// level -7 dBFS.
std::vector<std::pair<double, double>> staticPoints (const Curves& c, bool asReduction)
{
    std::vector<std::pair<double, double>> points;
    for (std::size_t k = 0; k < c.staticGainDb.size(); ++k)
    {
        // The level is rebuilt from the index and must follow the same start and step as the loop
        // in measure that filled staticGainDb.
        const double level = staticLowDb + double (k) * staticStepDb;
        points.emplace_back (level, asReduction ? c.smallSignalGainDb - c.staticGainDb[k]
                                                : level + c.staticGainDb[k]);
    }
    return points;
}

// Uses only the reference curves of the results, so it also works when no model was run. The
// results must hold all six positions, since position 5 is read by its index.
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
        // Both coordinates are functions of the swept value o, so the chart shows ratio against
        // reduction and o itself appears on neither axis.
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
        // The logarithmic axis needs a lower end above zero, which is why the range set next
        // starts at 0.01 s and not at 0.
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
        // The stored results hold distortion at three amplitudes only, so this finer sweep is
        // measured here, on the calling thread: 19 levels from -40 to 14 dB in steps of 3.
        const auto factory = device::referenceDevice (0);
        for (double l = -40.0; l <= 14.0 + 1e-9; l += 3.0)
        {
            const auto d = device::measureDistortion (factory, std::pow (10.0, l / 20.0));
            h2.emplace_back (l, d.secondDb);
            h3.emplace_back (l, d.thirdDb);
            // Turns percent into dB so that the total shares an axis with the single harmonics: 1
            // % becomes -40 dB.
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
        // Starts below zero to leave room for a model whose gain at some level exceeds its own
        // small-signal gain, which gives a negative reduction.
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
            // The model's line has no name of its own: it takes the colour of the reference line
            // of the same position and differs by its dashes.
            if (results[p].hasModel)
                plot.addSeries ({"", trace (results[p].model.longBurst), LinePlot::colourFor (p), true});
        }
        plot.writePng (outDir + "/models_recovery.png");
    }
}

// Keeps the point at time 0, unlike trace, as its plots have linear axes. A sign of -1 turns gain
// into reduction: -6 dB is drawn as 6.
std::vector<std::pair<double, double>> timeSeries (const std::vector<double>& values, double stepSeconds,
                                                   double sign = 1.0)
{
    std::vector<std::pair<double, double>> points;
    for (std::size_t k = 0; k < values.size(); ++k)
        points.emplace_back (double (k) * stepSeconds, sign * values[k]);
    return points;
}

// Draws one chart for hits and one for loud passages. The flag withModel adds the dashed lines and
// also picks the title and the file name, such as device_hit_recovery.png or
// models_loud_passage_recovery.png, so the two modes do not overwrite each other's files.
void drawEventPlots (const std::vector<PositionResult>& results, const std::string& outDir, bool withModel)
{
    using evaluate::LinePlot;
    for (int kind = 0; kind < 2; ++kind)
    {
        const std::string what =
            kind == 0 ? "after an isolated hit on a quiet bed" : "after a 2 s loud passage";
        LinePlot plot (withModel ? "Models (dashed) against the device (solid): extra reduction " + what
                                 : "Reference device: extra reduction " + what,
                       kind == 0 ? "time after the hit (s)" : "time after the loud passage (s)",
                       "extra gain reduction (dB)");
        plot.setXRange (0.0, 16.0);
        plot.setYRange (-2.0, kind == 0 ? 24.0 : 20.0);
        for (int p = 0; p < device::numPositions; ++p)
        {
            const auto& r = results[static_cast<std::size_t> (p)];
            const auto& d = kind == 0 ? r.reference.hits : r.reference.loudPassages;
            plot.addSeries ({std::string ("position ") + positionName (p),
                             timeSeries (d.traceDb, device::Recovery::traceStepSeconds),
                             LinePlot::colourFor (p), false});
            if (withModel)
            {
                const auto& m = kind == 0 ? r.model.hits : r.model.loudPassages;
                plot.addSeries ({"", timeSeries (m.traceDb, device::Recovery::traceStepSeconds),
                                 LinePlot::colourFor (p), true});
            }
        }
        plot.writePng (outDir + (withModel ? "/models_" : "/device_") + (kind == 0 ? "hit" : "loud_passage") +
                       "_recovery.png");
    }
}

/** Gain reduction on the first held-out program at predrive 1.0, one plot per position. */
void drawTrajectoryPlots (const std::vector<PositionResult>& results, const std::string& outDir)
{
    using evaluate::LinePlot;
    // The index is fixed and the plot title names the predrive in words, so both must change if
    // evaluationPredrives is reordered.
    const std::size_t k = 2; // evaluationPredrives[2] == 1.0
    for (int p = 0; p < device::numPositions; ++p)
    {
        const auto& c = results[static_cast<std::size_t> (p)].program[k];
        LinePlot plot (std::string ("Gain reduction on recorded program, predrive 1.0, position ") +
                           positionName (p) + ": device (solid), model (dashed)",
                       "time (s)", "gain reduction, 10 ms RMS in/out (dB)");
        // At 10 ms per frame, 60 s take in the first 6000 values of a trajectory.
        plot.setXRange (0.0, 60.0);
        plot.setYRange (-4.0, 24.0);
        // The gains are only negated here; smallSignalGainDb is not subtracted as it is for the
        // static curves, so a net gain appears below zero.
        plot.addSeries ({"device", timeSeries (c.deviceGainDb, evaluate::frameSeconds, -1.0),
                         juce::Colours::black, false});
        plot.addSeries ({"model", timeSeries (c.modelGainDb, evaluate::frameSeconds, -1.0),
                         LinePlot::colourFor (p), true});
        plot.writePng (outDir + "/models_gain_reduction_p" + std::to_string (p) + ".png", 1400, 600);
    }
}
} // namespace

// Reads the options, loads the material, measures the positions in parallel, then builds the
// tables and plots on the main thread. Returns 2 for a wrong command line and 1 when loading or
// measuring fails.
int main (int argc, char** argv)
{
    std::string modelsDir = "resources/models", dataDir = "../nvx-train/data", outDir = "docs/figures",
                reportPath;
    bool isReferenceOnly = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        // Moves i on to the value it returns, so the option loop does not take that value for an
        // option. When nothing follows the option, it ends the program.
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
    // Lives until main returns, so JUCE is set up for all the drawing below.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    // A relative folder is resolved against the working directory, an absolute one is kept. The
    // folder has to exist before the plots are written into it.
    juce::File (juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (outDir)))
        .createDirectory();

    evaluate::EvaluationMaterial material;
    try
    {
        // Loaded once before any thread starts, so a wrong data folder ends the run before the
        // long measurements begin.
        material = evaluate::loadEvaluationMaterial (dataDir);
    }
    catch (const std::exception& e)
    {
        std::fprintf (stderr, "nvx30d-evaluate: %s\n", e.what());
        return 1;
    }
    const auto program = joined (material.programs);
    // Given its full size up front: each worker writes only its own element and the vector never
    // grows meanwhile, so no lock is needed.
    std::vector<PositionResult> results (device::numPositions);
    std::vector<std::thread> workers;
    // One thread per position. The position is captured by value because the loop variable changes
    // while the threads run; the rest is captured by reference and stays alive until the join.
    for (int p = 0; p < device::numPositions; ++p)
        workers.emplace_back (
            [&, p]
            {
                auto& r = results[static_cast<std::size_t> (p)];
                // An exception that left the thread's function would terminate the whole program,
                // so its text is stored and reported after the join.
                try
                {
                    const auto deviceFactory = device::referenceDevice (p);
                    r.reference = measure (deviceFactory, p, program, material);
                    if (!isReferenceOnly)
                    {
                        const auto factory = device::modelProcessorFactory (modelPath (modelsDir, p));
                        r.model = measure (factory, p, program, material);
                        // Set only once the model's curves are complete, since the static and
                        // recovery plots use this flag to decide whether to draw them.
                        r.hasModel = true;
                        // The entry k of program belongs to the predrive at the same index, which
                        // readers of the results depend on.
                        for (std::size_t k = 0; k < evaluate::evaluationPredrives.size(); ++k)
                            r.program[k] = evaluate::compareOnProgram (
                                deviceFactory, factory, material.programs, evaluate::evaluationPredrives[k]);
                    }
                }
                catch (const std::exception& e)
                {
                    r.error = e.what();
                }
            });
    // The results may be read only after every worker has finished.
    for (auto& w : workers)
        w.join();
    // One failed position ends the run before any table or plot is made; with several failures,
    // the lowest position's message is shown.
    for (const auto& r : results)
        if (!r.error.empty())
        {
            std::fprintf (stderr, "nvx30d-evaluate: %s\n", r.error.c_str());
            return 1;
        }

    // The tables are collected in memory so that the console and the report file get the same
    // text.
    std::ostringstream table;
    if (isReferenceOnly)
    {
        table
            << "| position | attack (ms) | recovery, 4 s passage (s) | recovery, 0.3 s burst (s) | reduction "
               "at 0 dBFS (dB) | "
               "small-signal gain (dB) | loudness through the chain (dB) |\n|---|---|---|---|---|---|---|\n";
        // Attack times are stored in seconds and shown in milliseconds: 0.012 becomes 12.0. The
        // order of the columns must follow the heading above.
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
        // Each row walks through the distortion array in order, so the columns match the headings
        // only while distortionAmplitudes keeps its order.
        for (int p = 0; p < device::numPositions; ++p)
        {
            table << "| " << positionName (p);
            for (const auto& d : results[p].reference.distortion)
                table << " | " << format ("%.1f", d.secondDb) << " / " << format ("%.1f", d.thirdDb)
                      << " dB, " << format ("%.2f", d.thdPercent) << " %";
            table << " |\n";
        }
        writeEventTable (table, results, false);
        drawReferencePlots (results, outDir);
        drawEventPlots (results, outDir, false);
    }
    else
    {
        // Here the tables rely on the model curves and comparisons, which are filled in for every
        // position once the error check has passed.
        writeProgramTables (table, results);
        writeEventTable (table, results, true);
        writeToneTable (table, results);
        writeTargets (table, results);
        drawModelPlots (results, outDir);
        drawEventPlots (results, outDir, true);
        drawTrajectoryPlots (results, outDir);
    }

    std::fputs (table.str().c_str(), stdout);
    if (!reportPath.empty())
    {
        // Opening the file this way replaces an earlier report of the same name.
        std::ofstream report (reportPath);
        report << table.str();
    }
    return 0;
}
