#pragma once

#include "GainReductionMeterTask.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The VU-style needle that shows the gain reduction of the model stage, drawn as one frame of
    the meter filmstrip. It polls its task's reading from a 20 ms timer and moves the needle
    toward it in 25 equal steps, one per paint. Switches its task on while it exists.

    Message thread only. */
class GainReductionMeter : public juce::Component, private juce::Timer
{
public:
    /** The analysis task whose reading the needle shows; it lives in its own header so that
        the processor, which owns it, needs no GUI code. */
    using BackgroundTask = GainReductionMeterTask;

    /** Size of the component and of one strip frame, in design units. */
    static constexpr int widthUnits = 539;
    static constexpr int heightUnits = 261;
    /** The leftmost columns of a frame that are stretched over the component's width. */
    static constexpr int sourceWidth = 531;
    /** Strip frames: the needle at rest (no compression) and on the 20 dB mark. */
    static constexpr int restFrame = 76;
    static constexpr int fullScaleFrame = 16;

    /** Switches the task on and starts the repaint timer. The task must outlive the component. */
    explicit GainReductionMeter (BackgroundTask& task);
    /** Switches the task off (the shared thread stops when no task needs it). */
    ~GainReductionMeter() override;

    /** Advances the needle one smoothing step toward the task's reading and draws its frame. */
    void paint (juce::Graphics& g) override;

    /** The strip frame (0 at the top) for a smoothed reading in dB: 76 at 0 dB or above, 16 at
        -20 dB or below, three frames per dB in between. */
    [[nodiscard]] static int frameForReading (float gainDb) noexcept;

    /** The top row of a frame in a strip of pictureHeight pixels, counted from its last frame. */
    [[nodiscard]] static int sourceYForFrame (int frame, int pictureHeight) noexcept;

    /** The frame the last paint drew; the rest frame before the first paint. */
    int getDisplayedFrame() const noexcept { return displayedFrame; }

private:
    void timerCallback() override;

    BackgroundTask& task;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> displayedDb;
    int displayedFrame = restFrame;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GainReductionMeter)
};
