/*
 * Draws a decibel reading as one frame of a vertical filmstrip. The timer only requests repaints;
 * paint() fetches the task's latest reading, advances the smoothing and picks the frame, so needle
 * speed follows the number of paints. The background task is switched on for the component's
 * lifetime.
 */
#include "GainReductionMeter.h"

#include "resources/Resources.h"

#include <algorithm>

namespace
{
constexpr int smoothingSteps = 25;
constexpr int repaintIntervalMs = 20;
constexpr float fullScaleDb = 20.0f;
constexpr float framesOnScale = 60.0f;
} // namespace

GainReductionMeter::GainReductionMeter (BackgroundTask& taskToShow)
    : task (taskToShow)
{
    displayedDb.reset (smoothingSteps);
    displayedDb.setCurrentAndTargetValue (0.0f);

    task.setShouldBeRunning (true);
    startTimer (repaintIntervalMs);
}

GainReductionMeter::~GainReductionMeter()
{
    task.setShouldBeRunning (false);
    stopTimer();
}

int GainReductionMeter::frameForReading (float gainDb) noexcept
{
    // Float arithmetic and truncation toward zero, so that the frames of a smoothed sweep
    // land exactly where the artwork expects them.
    const float fraction = std::min (1.0f, std::max (0.0f, gainDb + fullScaleDb) / fullScaleDb);
    // At -10 dB the fraction is 0.5, which gives 30 steps and frame 46.
    const int stepsFromRest = static_cast<int> ((1.0f - fraction) * framesOnScale);
    return restFrame - stepsFromRest;
}

int GainReductionMeter::sourceYForFrame (int frame, int pictureHeight) noexcept
{
    return (pictureHeight - heightUnits) - heightUnits * (restFrame - frame);
}

void GainReductionMeter::paint (juce::Graphics& g)
{
    // A changed target restarts the 25-step ramp from the current value; an unchanged one lets it
    // continue.
    displayedDb.setTargetValue (task.getGainReductionDb());

    const auto strip = resources::loadImage (resources::meterStrip());
    const float shownDb = displayedDb.getNextValue();
    displayedFrame = frameForReading (shownDb);

    // The smoothing and displayedFrame have already advanced, so getDisplayedFrame() stays current
    // without a picture.
    if (!strip.isValid())
        return;

    g.setOpacity (1.0f);
    g.drawImage (strip, 0, 0, widthUnits, heightUnits, 0, sourceYForFrame (displayedFrame, strip.getHeight()),
                 sourceWidth, heightUnits);
}

void GainReductionMeter::timerCallback()
{
    repaint();
}
