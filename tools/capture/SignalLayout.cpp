/*
 * Decides where each section of the test signal lies, counted in samples, without making any
 * audio. makeLayout() calls a LayoutBuilder in playing order, and the builder's cursor turns
 * durations into spans that follow one another with no gap or overlap. signalLayout() hands out
 * the one finished layout, so the synthesis and the cutting of training sequences work from the
 * same positions. Changing one duration or the order of the calls moves everything behind it.
 */
#include "SignalLayout.h"

namespace capture
{
namespace
{
// Long enough for five times the slowest release the bursts' probes can measure (about 6 s),
// so both validation passages start from rest.
constexpr double restSeconds = 30.0;

struct BurstPlan
{
    double seconds, levelDb, probeAfterSeconds;
};
// The first four keep -6 dB while the length grows from 0.05 to 5 s; the last repeats the 0.3 s
// length at 0 dB, so length and level can be told apart.
constexpr BurstPlan burstPlan[] = {
    {0.05, -6.0, 5.0}, {0.3, -6.0, 8.0}, {1.0, -6.0, 10.0}, {5.0, -6.0, 15.0}, {0.3, 0.0, 10.0},
};

struct PassagePlan
{
    const char* kind;
    double rmsDb, rideDb;
};
// Levels from quiet to loud, so the knee is crossed at every send level that can be captured.
constexpr PassagePlan passagePlan[] = {
    {"song", -24.0, 6.0},   {"drums", -20.0, 4.0}, {"song", -14.0, 6.0},
    {"bass", -18.0, 6.0},   {"song", -30.0, 8.0},  {"pad", -16.0, 6.0},
    {"plucks", -20.0, 6.0}, {"song", -10.0, 4.0},  {"chords", -22.0, 8.0},
};
constexpr double passageSeconds = 24.0, passageGapSeconds = 2.0;

class LayoutBuilder
{
public:
    void silence (double seconds, bool isLong = false)
    {
        const Span s{cursor, samplesFor (seconds)};
        if (isLong)
            layout.longSilences.push_back (s);
        cursor = s.end();
    }

    Span sound (double seconds)
    {
        const Span s{cursor, samplesFor (seconds)};
        // Appended in call order, so soundingParts follows the timeline. A sync block, the
        // staircase or a burst is one part, because each calls sound() once and divides the span
        // itself.
        layout.soundingParts.push_back (s);
        cursor = s.end();
        return s;
    }

    SyncBlock sync()
    {
        SyncBlock block;
        const long start = cursor;
        sound (3.25);
        // The blips fall 0, 12000 and 24000 samples into the block; the sweep runs from 36000 to
        // the block's end at 156000.
        for (double t : {0.0, 0.25, 0.5})
            block.blips.push_back (start + samplesFor (t));
        block.sweep = {start + samplesFor (0.75), samplesFor (2.5)};
        return block;
    }

    void staircase()
    {
        constexpr double stepSeconds = 1.25;
        const Span all = sound (21 * stepSeconds);
        for (int k = 0; k < 21; ++k)
            layout.staircase.push_back (
                {{all.start + k * samplesFor (stepSeconds), samplesFor (stepSeconds)}, -60.0 + 3.0 * k});
    }

    void burst (const BurstPlan& plan)
    {
        const Span all = sound (3.0 + plan.seconds + plan.probeAfterSeconds);
        Burst b;
        b.before = {all.start, samplesFor (3.0)};
        b.burst = {b.before.end(), samplesFor (plan.seconds)};
        // Takes whatever the part has left, so rounding the durations separately cannot open a
        // gap: for the 0.05 s burst, 144000 + 2400 + 240000 = 386400 samples.
        b.after = {b.burst.end(), all.end() - b.burst.end()};
        b.burstDb = plan.levelDb;
        layout.bursts.push_back (b);
    }

    ProgramPassage passage (const char* kind, double seconds, double rmsDb, double rideDb, unsigned seed)
    {
        return {sound (seconds), kind, rmsDb, rideDb, seed};
    }

    SignalLayout finish()
    {
        layout.totalLength = cursor;
        return layout;
    }

    SignalLayout layout;

private:
    long cursor = 0;
};

SignalLayout makeLayout()
{
    LayoutBuilder b;
    b.silence (1.0);
    b.layout.syncStart = b.sync();
    b.silence (1.5);
    b.layout.calibration = b.sound (4.0);
    // The staircase starts from rest, so its quiet steps show the device's gain at rest, which is
    // also where a model starts from.
    b.silence (restSeconds, true);
    b.staircase();
    b.silence (restSeconds, true);
    constexpr unsigned validationSeed = 2901;
    b.layout.validationStart = b.passage ("song", 20.0, -18.0, 8.0, validationSeed);
    b.silence (3.0);
    for (const auto& plan : burstPlan)
    {
        b.burst (plan);
        b.silence (2.0);
    }
    unsigned seed = 2911;
    for (const auto& plan : passagePlan)
    {
        // The first passage needs no gap, as the last burst is already followed by 2 s of silence.
        if (!b.layout.program.empty())
            b.silence (passageGapSeconds);
        b.layout.program.push_back (b.passage (plan.kind, passageSeconds, plan.rmsDb, plan.rideDb, seed++));
    }
    b.silence (restSeconds, true);
    // Must keep the length of validationStart, whose samples makeCaptureSignal() copies into this
    // span.
    b.layout.validationEnd = b.passage ("song", 20.0, -18.0, 8.0, validationSeed);
    b.silence (1.5);
    b.layout.syncEnd = b.sync();
    b.silence (1.0);
    return b.finish();
}
} // namespace

const SignalLayout& signalLayout()
{
    static const SignalLayout layout = makeLayout();
    return layout;
}
} // namespace capture
