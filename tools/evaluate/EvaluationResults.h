#pragma once

#include "Measurements.h"
#include "ProgramEvaluation.h"

#include <array>
#include <string>
#include <vector>

/** What nvx30d-evaluate measures per position, for the device and for the model. */
namespace evaluate
{
struct Curves
{
    device::Timings longBurst, shortBurst;
    std::vector<double> staticGainDb; // output level minus input level, per static level
    double smallSignalGainDb = 0.0;
    device::Distortion distortion[3];
    double loudnessDb = 0.0; // through the plug-in chain, relative to the input
    device::Recovery hits, loudPassages;
    std::array<double, aliasingToneHz.size()> nonHarmonicDb{};
};

struct PositionResult
{
    Curves reference, model;
    bool hasModel = false;
    std::array<ProgramComparison, evaluationPredrives.size()> program;
    std::string error;
};

inline const char* positionName (int position)
{
    static const char* names[] = {"0 SLOW", "1", "2", "3", "4", "5 FAST"};
    return names[position];
}
} // namespace evaluate
