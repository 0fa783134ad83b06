#pragma once

#include "AudioUIBackgroundTask.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>

/** Turns the level before the model stage (channel 0) and after it (channel 1) into a
    gain-reduction reading in dB, with two RMS followers (attack 100 ms, release 1100 ms)
    over a 20 ms window analysed every 4 ms.

    Threads: prepareTask() and runTask() on the thread that prepares the owner and on the
    shared background thread, as AudioUIBackgroundTask says; getGainReductionDb() from any
    thread. */
class GainReductionMeterTask : public AudioUIBackgroundTask<background_task_detail::TimeSliceBackgroundTask>
{
public:
    /** Makes the task with the reading at 0 dB. Message thread. */
    GainReductionMeterTask();
    /** Leaves the background thread before the followers go. Message thread. */
    ~GainReductionMeterTask() override;

    /** The latest reading in dB: 0 at rest, negative under compression, -100 at the least;
        never a non-number. Any thread; an atomic load. */
    float getGainReductionDb() const noexcept { return gainReductionDb.load(); }

    /** Stores the rate, resets the followers, sets their coefficients and asks for a 20 ms
        window (sample rate / 50, truncated) every 4 ms. */
    void prepareTask (double sampleRate, int samplesPerBlock, int& requestedDataSize, int& waitMs) override;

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

    JUCE_DECLARE_NON_COPYABLE (GainReductionMeterTask)
};
