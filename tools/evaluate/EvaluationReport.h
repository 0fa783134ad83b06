#pragma once

#include "EvaluationResults.h"

#include <ostream>
#include <string>
#include <vector>

/** The Markdown tables nvx30d-evaluate prints (docs/models.md takes its tables from them). */
namespace evaluate
{
/** printf-style formatting of one number. */
[[nodiscard]] std::string format (const char* pattern, double value);

/** ESR and gain-trajectory difference per position and predrive. */
void writeProgramTables (std::ostream& out, const std::vector<PositionResult>& results);
/** Extra reduction after hits and loud passages, and its recovery; device / model when
    withModel, else the device alone. */
void writeEventTable (std::ostream& out, const std::vector<PositionResult>& results, bool withModel);
/** Non-harmonic energy of the tones, static curve, loudness, tone-burst timings, harmonics. */
void writeToneTable (std::ostream& out, const std::vector<PositionResult>& results);
/** The targets, whether each is met and the worst measured value. */
void writeTargets (std::ostream& out, const std::vector<PositionResult>& results);

/** Span of the extra-reduction curves that eventCurveDifferenceDb compares, from the event's end. */
constexpr double curveDifferenceSeconds = 3.0;
/** Mean absolute difference (dB) of the model's extra-reduction curve from the device's over the
    first curveDifferenceSeconds after the events. */
[[nodiscard]] double eventCurveDifferenceDb (const device::Recovery& device, const device::Recovery& model);

/** Largest difference of the model's static curve from the device's, in dB. */
[[nodiscard]] double staticCurveDifferenceDb (const PositionResult& r);
/** True when `value(position)` grows strictly from position 5 (FAST) to 0 (SLOW). */
template <typename Value> bool isOrderedFastToSlow (Value&& value)
{
    for (int p = 0; p + 1 < 6; ++p)
        if (!(value (p) > value (p + 1)))
            return false;
    return true;
}
} // namespace evaluate
