#pragma once

#include "Measurements.h"

#include <string>
#include <vector>

namespace device
{
/** A stimulus for measuring how the gain recovers after a loud event: a bed, and one or
    more copies of it with an event added, each with the sample where its event has ended.
    After that sample a copy and the bed are identical, so the ratio of their outputs is
    the extra gain reduction that the event left behind. Several copies place the event at
    different points of a rhythmic bed, whose own beats would otherwise decide the result. */
struct RecoveryStimulus
{
    struct Event
    {
        std::vector<float> withEvent;
        long end = 0;
    };
    std::string name;
    std::vector<float> bed;
    std::vector<Event> events;
};

/** How the extra gain reduction left by an event decays, read from 10 ms RMS windows of the
    output with and without the event; the mean over the stimulus' events. */
struct Recovery
{
    double extraReductionDb = 0.0;  ///< largest extra reduction of the first 50 ms after the event
    double recoverySeconds = 0.0;   ///< until it stays below 37 % of that (63 % recovered)
    double belowOneDbSeconds = 0.0; ///< until it stays below 1 dB
    /** Mean extra reduction (dB) every traceStepSeconds from the end of the events on. */
    std::vector<double> traceDb;
    static constexpr double traceStepSeconds = 0.005;
};

/** Runs the bed and every copy with an event through fresh processors from `factory` and
    measures the recovery from each event's end to the end of the signals. */
[[nodiscard]] Recovery measureRecovery (const ProcessorFactory& factory, const RecoveryStimulus& stimulus);

/** Seeded pink-ish noise (about -3 dB per octave from 30 Hz to 15 kHz) at rmsDb dBFS RMS. */
[[nodiscard]] std::vector<float> makePinkNoise (double seconds, unsigned seed, double rmsDb);

/** A drum-like hit (a falling-pitch thump under a noise crack, 150 ms) with the given peak. */
[[nodiscard]] std::vector<float> makeHit (unsigned seed, double peak);

/** The stimulus kinds the recovery is compared over, every one from a settled bed with
    `tailSeconds` of bed after the event:
    - "hit on quiet bed": a +6 dBFS hit on a steady program bed at -30 dBFS RMS, at eight
      points of a bar;
    - "hit on music": the same on a bed at -18 dBFS RMS, which compresses itself;
    - "tone burst 50 ms", "tone burst 300 ms", "held tone 4 s": a 1 kHz tone stepped from
      -10 to 0 dBFS and back;
    - "noise passage 2 s", "noise passage 10 s": pink noise at +6 dBFS RMS over the same
      noise 20 dB lower. */
[[nodiscard]] std::vector<RecoveryStimulus> makeRecoveryStimuli (double tailSeconds = 10.0);
} // namespace device
