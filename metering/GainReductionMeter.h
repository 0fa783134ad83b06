#pragma once

#include "AudioUIBackgroundTask.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>

/** The VU-style needle that shows the gain reduction of the model stage, drawn as one frame of
    the meter filmstrip. It polls its task's reading from a 20 ms timer and moves the needle
    toward it in 25 equal steps, one per paint. Switches its task on while it exists.

    Message thread only. */
class GainReductionMeter : public juce::Component, private juce::Timer
{
public:
    /** Turns the level before the model stage (channel 0) and after it (channel 1) into a
        gain-reduction reading in dB, with two RMS followers (attack 100 ms, release 1100 ms)
        over a 20 ms window analysed every 4 ms.

        Threads: prepareTask() and runTask() on the thread that prepares the owner and on the
        shared background thread, as AudioUIBackgroundTask says; getGainReductionDb() from any
        thread. */
    class BackgroundTask : public AudioUIBackgroundTask<background_task_detail::TimeSliceBackgroundTask>
    {
    public:
        /** Makes the task with the reading at 0 dB. Message thread. */
        BackgroundTask();
        /** Leaves the background thread before the followers go. Message thread. */
        ~BackgroundTask() override;

        /** The latest reading in dB: 0 at rest, negative under compression, -100 at the least;
            never a non-number. Any thread; an atomic load. */
        float getGainReductionDb() const noexcept { return gainReductionDb.load(); }

        /** Stores the rate, resets the followers, sets their coefficients and asks for a 20 ms
            window (sample rate / 50, truncated) every 4 ms. */
        void prepareTask (double sampleRate, int samplesPerBlock, int& requestedDataSize,
                          int& waitMs) override;

        /** Feeds the window through the followers (channel 0 input, channel 1 output) and
            publishes 20 * log10 (out / in^1.3) dB, at least -100; 0 dB when the input level is
            exactly 0 or the window is empty; -100 dB when the output level is 0. A non-finite
            level reads -100 dB and restarts both followers from 0. */
        void runTask (const juce::AudioBuffer<float>& data) override;

    protected:
        /** Publishes a reading with a sequentially consistent store. */
        void setGainReductionDb (float gainDb) noexcept { gainReductionDb.store (gainDb); }

    private:
        float coefficientForTime (float timeMs) const noexcept;

        std::atomic<float> gainReductionDb{0.0f};
        std::array<float, 2> levels{};
        double sampleRate = 0.0;
        double timeFactor = 0.0;
        float attackMs = 100.0f;
        float releaseMs = 1100.0f;
        float attackCoefficient = 0.0f;
        float releaseCoefficient = 0.0f;
        int detectorMode = 1;

        JUCE_DECLARE_NON_COPYABLE (BackgroundTask)
    };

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
