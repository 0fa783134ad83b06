/*
 * Turns the evaluated results of the six selector positions into Markdown tables on an output
 * stream, and judges the models against fixed limits. The table writers only format what they are
 * given and keep no state, so they can be called singly and in any order. They index the results
 * by position number, which therefore must hold at least six entries in the order 0 (SLOW) to 5
 * (FAST). The target summary works in two passes: it first collects the worst value and its place
 * over the positions, then compares each with its limit. Both the tables and the summary take
 * their differences from the same helpers, so their figures agree.
 */
#include "EvaluationReport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace evaluate
{
namespace
{
// Formats both numbers with the same pattern, device first. Note that deviation takes its
// arguments the other way round, model first.
std::string pair (const char* pattern, double device, double model)
{
    return format (pattern, device) + " / " + format (pattern, model);
}

double deviation (double model, double device)
{
    // Signed fraction of the device value: model 0.66 s against device 0.60 s gives 0.10, printed
    // as "+10 %". A device value of 0 yields 0 instead of a division by zero.
    return device != 0.0 ? model / device - 1.0 : 0.0;
}

// Keeps the largest value offered and the place it came from. Callers pass magnitudes, or levels
// in dB where higher is worse.
struct Worst
{
    double value = 0.0;
    std::string where;
    void offer (double v, const std::string& at)
    {
        // The empty place marks that nothing has been offered yet, so the first value is taken
        // even when it is below the initial 0. Levels in dB need this: of -75, -68 and -80 the
        // result is -68, not 0. Places must therefore be non-empty.
        if (v > value || where.empty())
        {
            value = v;
            where = at;
        }
    }
};
} // namespace

// The pattern must hold exactly one conversion for a double; a literal percent sign is written as
// %%. Text beyond 63 characters is cut off, so patterns have to stay short.
std::string format (const char* pattern, double value)
{
    char buffer[64];
    std::snprintf (buffer, sizeof buffer, pattern, value);
    return buffer;
}

double eventCurveDifferenceDb (const device::Recovery& device, const device::Recovery& model)
{
    // The parameter named device hides the namespace only in plain expressions: before a :: the
    // compiler looks up namespaces and types alone, so both uses on these lines resolve as meant.
    // At 0.005 s per step the 3 s span is 600 steps.
    return curveDifferenceDb (device.traceDb, model.traceDb, device::Recovery::traceStepSeconds, 0.0,
                              curveDifferenceSeconds);
}

double staticCurveDifferenceDb (const PositionResult& r)
{
    // Points are paired by index, so both curves must be sampled at the same input levels. The
    // comparison ends with the shorter curve, and an empty one gives 0.
    double worst = 0.0;
    for (std::size_t k = 0; k < r.reference.staticGainDb.size() && k < r.model.staticGainDb.size(); ++k)
        worst = std::max (worst, std::abs (r.model.staticGainDb[k] - r.reference.staticGainDb[k]));
    return worst;
}

namespace
{
/** A table of one cell per position and predrive. */
template <typename Cell>
void writePredriveTable (std::ostream& out, const std::string& title,
                         const std::vector<PositionResult>& results, Cell&& cell)
{
    out << title << "\n\n| position |";
    for (double q : evaluationPredrives)
        out << " " << format ("%.2f", q) << " |";
    // Five columns: the position and four predrives. The header loop follows evaluationPredrives
    // but this rule does not, so a change in their number must be made here too.
    out << "\n|---|---|---|---|---|\n";
    for (int p = 0; p < 6; ++p)
    {
        out << "| " << positionName (p);
        // The entries of program must be in the order of evaluationPredrives, since only the order
        // ties a cell to its column heading.
        for (const auto& c : results[static_cast<std::size_t> (p)].program)
            out << " | " << cell (c);
        out << " |\n";
    }
}
} // namespace

void writeProgramTables (std::ostream& out, const std::vector<PositionResult>& results)
{
    writePredriveTable (
        out,
        "Held-out recorded program, model against device: ESR / pre-emphasised ESR by predrive:", results,
        [] (const ProgramComparison& c)
        { return format ("%.2f", 100.0 * c.esr) + " / " + format ("%.2f %%", 100.0 * c.esrPreEmphasised); });
    // The title starts with a line break to leave the blank line that separates this table from
    // the one before.
    writePredriveTable (
        out,
        "\nGain-reduction trajectory difference (10 ms RMS out/in), mean abs / 95th percentile (dB), "
        "by predrive:",
        results,
        [] (const ProgramComparison& c) {
            return format ("%.2f", c.trajectory.meanAbsDb) + " / " +
                   format ("%.2f", c.trajectory.percentile95Db);
        });
}

void writeEventTable (std::ostream& out, const std::vector<PositionResult>& results, bool withModel)
{
    // The order matters: index 0 selects the hits and 1 the loud passages in the rows below.
    const char* kinds[] = {"Isolated hits (+6 dBFS peak) on a quiet bed (-30 dBFS RMS)",
                           "2 s loud passages (0 dBFS RMS), then 20 dB lower"};
    for (int kind = 0; kind < 2; ++kind)
    {
        // Four columns for the device alone, seven with the model. Header, rule and rows each
        // branch on withModel and have to be changed together.
        out << "\n"
            << kinds[kind] << (withModel ? ", device / model" : "") << ":\n\n"
            << "| position | extra reduction just after (dB) | 63 % recovery (s) |"
            << (withModel ? " deviation |" : "") << " until below 1 dB (s) |"
            << (withModel ? " deviation | curve difference over 3 s (dB) |" : "") << "\n|---|---|---|---|"
            << (withModel ? "---|---|---|" : "") << "\n";
        for (int p = 0; p < 6; ++p)
        {
            const auto& r = results[static_cast<std::size_t> (p)];
            const auto& d = (kind == 0 ? r.reference.hits : r.reference.loudPassages);
            const auto& m = (kind == 0 ? r.model.hits : r.model.loudPassages);
            out << "| " << positionName (p) << " | ";
            if (withModel)
                out << pair ("%.1f", d.extraReductionDb, m.extraReductionDb) << " | "
                    << pair ("%.2f", d.recoverySeconds, m.recoverySeconds) << " | "
                    << format ("%+.0f %%", 100.0 * deviation (m.recoverySeconds, d.recoverySeconds)) << " | "
                    << pair ("%.2f", d.belowOneDbSeconds, m.belowOneDbSeconds) << " | "
                    << format ("%+.0f %%", 100.0 * deviation (m.belowOneDbSeconds, d.belowOneDbSeconds))
                    << " | " << format ("%.2f", eventCurveDifferenceDb (d, m)) << " |\n";
            else
                out << format ("%.1f", d.extraReductionDb) << " | " << format ("%.2f", d.recoverySeconds)
                    << " | " << format ("%.2f", d.belowOneDbSeconds) << " |\n";
        }
    }
    // With a model these levels appear in the tone table instead, beside the model's.
    if (!withModel)
    {
        out << "\nNon-harmonic energy above 16 kHz of tones at -6 dBFS, re the tone (dB):\n\n"
               "| position | 7 kHz | 11 kHz |\n|---|---|---|\n";
        for (int p = 0; p < 6; ++p)
        {
            const auto& c = results[static_cast<std::size_t> (p)].reference;
            out << "| " << positionName (p) << " | " << format ("%.0f", c.nonHarmonicDb[0]) << " | "
                << format ("%.0f", c.nonHarmonicDb[1]) << " |\n";
        }
    }
}

void writeToneTable (std::ostream& out, const std::vector<PositionResult>& results)
{
    out << "\nTones and curves, device / model: non-harmonic energy above 16 kHz of tones at -6 dBFS (dB re "
           "the tone), static curve, loudness through the chain at the defaults (re the input), 1 kHz "
           "tone stepped by 10 dB:\n\n"
           "| position | 7 kHz (dB) | 11 kHz (dB) | static curve max. diff. (dB) | loudness (dB) | attack "
           "(ms) | "
           "recovery, 4 s passage (s) | recovery, 0.3 s burst (s) |\n|---|---|---|---|---|---|---|---|\n";
    for (int p = 0; p < 6; ++p)
    {
        const auto& r = results[static_cast<std::size_t> (p)];
        const auto &d = r.reference, &m = r.model;
        out << "| " << positionName (p) << " | " << pair ("%.0f", d.nonHarmonicDb[0], m.nonHarmonicDb[0])
            << " | " << pair ("%.0f", d.nonHarmonicDb[1], m.nonHarmonicDb[1]) << " | "
            << format ("%.2f", staticCurveDifferenceDb (r)) << " | "
            << pair ("%+.2f", d.loudnessDb, m.loudnessDb) << " | "
            << pair ("%.1f", 1000.0 * d.longBurst.attackSeconds, 1000.0 * m.longBurst.attackSeconds) << " | "
            << pair ("%.3f", d.longBurst.recoverySeconds, m.longBurst.recoverySeconds) << " | "
            << pair ("%.3f", d.shortBurst.recoverySeconds, m.shortBurst.recoverySeconds) << " |\n";
    }
    out << "\nHarmonics of a 1 kHz tone, device / model (2nd harmonic relative to the fundamental; THD of "
           "2nd..10th):\n\n| position | -20 dBFS | -6 dBFS | +6 dBFS |\n|---|---|---|---|\n";
    for (int p = 0; p < 6; ++p)
    {
        const auto& r = results[static_cast<std::size_t> (p)];
        out << "| " << positionName (p);
        // The three distortion entries must be in the order of the headings: -20, -6 and +6 dBFS.
        for (int i = 0; i < 3; ++i)
        {
            const auto &a = r.reference.distortion[i], &b = r.model.distortion[i];
            out << " | " << pair ("%.1f", a.secondDb, b.secondDb) << " dB, "
                << pair ("%.2f", a.thdPercent, b.thdPercent) << " %";
        }
        out << " |\n";
    }
}

void writeTargets (std::ostream& out, const std::vector<PositionResult>& results)
{
    Worst esrMid, esrHigh, recovery, belowOneDb, curve, peak, nonHarmonic, staticCurve;
    // Starting values far outside any real loudness, so the first position replaces both.
    double loudMin = 1e9, loudMax = -1e9;
    for (int p = 0; p < 6; ++p)
    {
        const auto& r = results[static_cast<std::size_t> (p)];
        const std::string at = std::string ("position ") + positionName (p);
        for (std::size_t k = 0; k < evaluationPredrives.size(); ++k)
        {
            const auto where = at + format (", predrive %.2f", evaluationPredrives[k]);
            // An exact comparison: it matches only while the list holds the same double values as
            // these literals. Other predrives enter neither ESR target.
            if (evaluationPredrives[k] == 0.32 || evaluationPredrives[k] == 1.0)
                esrMid.offer (r.program[k].esr, where);
            if (evaluationPredrives[k] == 2.0)
                esrHigh.offer (r.program[k].esr, where);
        }
        for (int kind = 0; kind < 2; ++kind)
        {
            const auto& d = (kind == 0 ? r.reference.hits : r.reference.loudPassages);
            const auto& m = (kind == 0 ? r.model.hits : r.model.loudPassages);
            const auto where = at + (kind == 0 ? ", hits" : ", loud passages");
            // The magnitude makes a recovery that is too fast count as much as one that is too
            // slow.
            recovery.offer (std::abs (deviation (m.recoverySeconds, d.recoverySeconds)), where);
            belowOneDb.offer (std::abs (deviation (m.belowOneDbSeconds, d.belowOneDbSeconds)), where);
            curve.offer (eventCurveDifferenceDb (d, m), where);
            if (kind == 0)
                peak.offer (std::abs (m.extraReductionDb - d.extraReductionDb), where);
        }
        for (std::size_t k = 0; k < aliasingToneHz.size(); ++k)
            nonHarmonic.offer (r.model.nonHarmonicDb[k], at + format (", %.0f Hz", aliasingToneHz[k]));
        staticCurve.offer (staticCurveDifferenceDb (r), at);
        loudMin = std::min (loudMin, r.model.loudnessDb);
        loudMax = std::max (loudMax, r.model.loudnessDb);
    }
    // Names the stimuli whose recovery does not grow strictly from FAST to SLOW; equal times at
    // neighbouring positions count as broken. An empty result means that all four are in order.
    const auto ordered = [&] (bool model)
    {
        // The return type is spelled out because a deduced one would drop the reference and copy
        // the whole Curves on each call.
        const auto curves = [&] (int p) -> const Curves&
        {
            return model ? results[static_cast<std::size_t> (p)].model
                         : results[static_cast<std::size_t> (p)].reference;
        };
        std::string broken;
        if (!isOrderedFastToSlow ([&] (int p) { return curves (p).hits.recoverySeconds; }))
            broken += " hits";
        if (!isOrderedFastToSlow ([&] (int p) { return curves (p).loudPassages.recoverySeconds; }))
            broken += " loud-passages";
        if (!isOrderedFastToSlow ([&] (int p) { return curves (p).longBurst.recoverySeconds; }))
            broken += " 4-s-tone";
        if (!isOrderedFastToSlow ([&] (int p) { return curves (p).shortBurst.recoverySeconds; }))
            broken += " 0.3-s-tone";
        return broken;
    };
    const auto modelOrder = ordered (true), deviceOrder = ordered (false);
    // Half the range between the loudest and quietest model: -0.3 and +0.5 dB give +-0.40 dB. It
    // judges how well positions match each other, not their common offset from the input.
    const double loudSpread = (loudMax - loudMin) / 2.0;
    struct Row
    {
        std::string name;
        bool isMet;
        std::string measured;
    };
    // Limits are tested on unrounded values, ESR and deviations as fractions: an ESR of 0.01004
    // prints as 1.00 % yet is not met. The goals in the names are text only and are not tested.
    // Names are printed as they are and take a single percent sign, unlike the patterns passed to
    // format.
    const Row rows[] = {
        {"ESR <= 1 % at predrive 0.32 and 1.0 (goal 0.5 %)", esrMid.value <= 0.01,
         format ("worst %.2f %%", 100.0 * esrMid.value) + " (" + esrMid.where + ")"},
        {"ESR <= 2 % at predrive 2.0", esrHigh.value <= 0.02,
         format ("worst %.2f %%", 100.0 * esrHigh.value) + " (" + esrHigh.where + ")"},
        {"63 % recovery after hits and loud passages within +-20 % (goal +-10 %)", recovery.value <= 0.20,
         format ("worst %.0f %%", 100.0 * recovery.value) + " (" + recovery.where + ")"},
        {"time until the extra reduction is below 1 dB within +-30 % (goal +-15 %)", belowOneDb.value <= 0.30,
         format ("worst %.0f %%", 100.0 * belowOneDb.value) + " (" + belowOneDb.where + ")"},
        {"mean difference of the extra-reduction curves over 3 s <= 1 dB (goal 0.5 dB)", curve.value <= 1.0,
         format ("worst %.2f dB", curve.value) + " (" + curve.where + ")"},
        {"extra reduction just after a hit within +-2 dB", peak.value <= 2.0,
         format ("worst %.1f dB", peak.value) + " (" + peak.where + ")"},
        {"non-harmonic energy above 16 kHz <= -60 dB (goal -70 dB)", nonHarmonic.value <= -60.0,
         format ("worst %.0f dB", nonHarmonic.value) + " (" + nonHarmonic.where + ")"},
        {"static curve within +-1 dB", staticCurve.value <= 1.0,
         format ("worst %.2f dB", staticCurve.value) + " (" + staticCurve.where + ")"},
        {"positions loudness-matched within +-0.5 dB", loudSpread <= 0.5, format ("+-%.2f dB", loudSpread)},
        {"models: recovery grows from FAST to SLOW on every stimulus", modelOrder.empty(),
         modelOrder.empty() ? "yes" : "no:" + modelOrder},
        {"(the device: recovery grows from FAST to SLOW)", deviceOrder.empty(),
         deviceOrder.empty() ? "yes" : "no:" + deviceOrder},
    };
    out << "\n| target | met | measured |\n|---|---|---|\n";
    for (const auto& row : rows)
        out << "| " << row.name << " | " << (row.isMet ? "yes" : "no") << " | " << row.measured << " |\n";
}
} // namespace evaluate
