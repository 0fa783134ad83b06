#pragma once

#include "DoubleBuffer.h"
#include "TimeSliceBackgroundTask.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <atomic>
#include <vector>

/** Hands audio from the audio thread to an analysis that runs on a background thread.

    The audio thread copies every block into one DoubleBuffer per channel and publishes the
    write position with an atomic store; the background thread, every getWaitIntervalMs(),
    copies the most recent getRequestedDataSize() samples of each channel into an analysis
    buffer and hands it to runTask(). The audio thread never waits for the analysis.

    A concrete task supplies three hooks: prepareTask() (window length and wait interval),
    resetTask() and runTask(). Its destructor must call detachFromBackgroundThread() first, so
    that the thread never runs a task whose derived part is already destroyed.

    Threads:
    - audio thread: pushSamples() only;
    - the thread that prepares the owner: prepare(), reset() (not while pushSamples() runs);
    - message thread: construction, destruction, setShouldBeRunning();
    - the shared background thread: runTask() only.
    The scheduling calls share one lock with every other task; the audio thread never takes it.

    When the reader falls behind the writer by more than the ring can hold beyond the window
    (pushes longer than the prepared block, or a run delayed over several blocks), the window
    it copies mixes older and newer audio; nothing else goes wrong.

    @tparam Flavour how the task is scheduled; background_task_detail::TimeSliceBackgroundTask
                    runs it on the one thread shared by all tasks of the process. */
template <typename Flavour> class AudioUIBackgroundTask : private Flavour
{
public:
    /** Makes an unprepared task that is not running. The time-slice flavour ignores the name
        (every task runs on the shared thread). Message thread. */
    explicit AudioUIBackgroundTask (const juce::String& name) { juce::ignoreUnused (name); }

    /** Takes the task off the background thread (stopping the thread when no task remains on
        it), then frees the rings and the analysis buffer. Message thread. */
    ~AudioUIBackgroundTask() override { detachFromBackgroundThread(); }

    /** Sizes the rings and the analysis buffer for blocks of up to samplesPerBlock samples on
        numChannels channels, then restarts the task if it was switched on. Takes the task off
        the background thread while it works and waits for a run in progress. Allocates; not
        real-time safe. sampleRate > 0. */
    void prepare (double sampleRate, int samplesPerBlock, int numChannels)
    {
        jassert (sampleRate > 0.0);

        {
            const juce::ScopedLock lock (this->getSchedulingLock());
            isPreparedFlag.exchange (false);
            this->removeFromBackgroundThread();
        }

        windowLength = 0;
        waitIntervalMs = -1;
        prepareTask (sampleRate, samplesPerBlock, windowLength, waitIntervalMs);
        windowLength = std::max (0, windowLength);

        // Twice the longer of window and block: a push of one block then never reaches the
        // window that the background thread is copying behind the published position.
        const int halfLength = std::max (1, 2 * std::max (windowLength, samplesPerBlock));

        rings.clear();
        rings.reserve (static_cast<size_t> (std::max (0, numChannels)));
        for (int channel = 0; channel < numChannels; ++channel)
            rings.emplace_back (halfLength);

        analysisBuffer.setSize (std::max (0, numChannels), windowLength);
        analysisBuffer.clear();

        if (waitIntervalMs < 0)
            waitIntervalMs = static_cast<int> (halfLength / sampleRate * 1000.0);

        writePosition.store (0);

        const juce::ScopedLock lock (this->getSchedulingLock());
        isPreparedFlag.exchange (true);
        if (shouldBeRunning.load())
            this->addToBackgroundThread();
    }

    /** Zeros the rings, moves the write position to 0 and calls resetTask(). Allocates
        nothing and takes no lock. Not while pushSamples() runs. The task may be running
        meanwhile: a run may then see a window that is partly cleared, and a task that
        overrides resetTask() must make it safe against a concurrent runTask(). */
    void reset()
    {
        for (auto& ring : rings)
            ring.reset();
        writePosition.store (0);
        resetTask();
    }

    /** Appends the block to the rings, channel by channel (channels beyond the prepared count
        are ignored), then publishes the write position. A block longer than the ring half
        length keeps its last getRingHalfLength() samples. Does nothing before prepare().
        Audio thread; real-time safe: copies memory and stores one atomic. */
    void pushSamples (const juce::AudioBuffer<float>& buffer) noexcept
    {
        if (rings.empty())
            return;

        const int numChannels = std::min (buffer.getNumChannels(), static_cast<int> (rings.size()));
        for (int channel = 0; channel < numChannels; ++channel)
            rings[static_cast<size_t> (channel)].push (buffer.getReadPointer (channel),
                                                       buffer.getNumSamples());

        // Stored after the samples are in the rings, so a reader that loads the position also
        // sees the samples before it (release ordering would be enough for that).
        writePosition.store (rings.front().getWritePointer());
    }

    /** Switches the background analysis on or off. On: the task joins the shared thread at
        once if it is prepared (starting the thread if needed); before prepare() only the wish is
        kept and prepare() starts it. Off: the task leaves the thread, waiting for a run in
        progress, and the thread stops when no task remains. Message thread. */
    void setShouldBeRunning (bool shouldRun)
    {
        const juce::ScopedLock lock (this->getSchedulingLock());
        shouldBeRunning.exchange (shouldRun);

        if (!shouldRun)
            this->removeFromBackgroundThread();
        else if (isPreparedFlag.load())
            this->addToBackgroundThread();
    }

    /** What the owner last asked for with setShouldBeRunning(). Any thread. */
    bool getShouldBeRunning() const noexcept { return shouldBeRunning.load(); }

    /** True once prepare() has finished. Any thread. */
    bool isPrepared() const noexcept { return isPreparedFlag.load(); }

    /** Samples per channel handed to each runTask(), as prepareTask() asked. Not during prepare(). */
    int getRequestedDataSize() const noexcept { return windowLength; }

    /** Milliseconds between runs: prepareTask()'s choice, or the ring's length in time when it
        left the interval negative. Not during prepare(). */
    int getWaitIntervalMs() const noexcept { return waitIntervalMs; }

    /** The half length L of each ring; 0 before prepare(). Not during prepare(). */
    int getRingHalfLength() const noexcept { return rings.empty() ? 0 : rings.front().getHalfLength(); }

    using Flavour::isBackgroundThreadRunning;
    using Flavour::isOnBackgroundThread;

protected:
    /** Takes the task off the background thread and waits for a run in progress, keeping the
        wish to run. Concrete tasks call it first in their destructor. Message thread. */
    void detachFromBackgroundThread()
    {
        const juce::ScopedLock lock (this->getSchedulingLock());
        this->removeFromBackgroundThread();
    }

    /** Called by prepare() while the task is off the thread: sets requestedDataSize (window
        length in samples, 0 or more) and waitMs (milliseconds between runs; leave it negative
        for the ring's length in time). Both arrive as 0 and -1. */
    virtual void prepareTask (double sampleRate, int samplesPerBlock, int& requestedDataSize,
                              int& waitMs) = 0;

    /** Called at the end of reset(); does nothing unless overridden. */
    virtual void resetTask() {}

    /** Analyses one window: the prepared number of channels, each holding the most recent
        getRequestedDataSize() samples, oldest first. Background thread. */
    virtual void runTask (const juce::AudioBuffer<float>& data) = 0;

private:
    int runTaskOnBackgroundThread() override
    {
        analysisBuffer.clear();

        const int numSamples = analysisBuffer.getNumSamples();
        const int position = writePosition.load();

        for (int channel = 0; channel < analysisBuffer.getNumChannels(); ++channel)
        {
            const auto& ring = rings[static_cast<size_t> (channel)];
            const int halfLength = ring.getHalfLength();
            const int start = ((position - numSamples) % halfLength + halfLength) % halfLength;

            // The doubled storage makes [start, start + numSamples) one contiguous run.
            ring.copyOut (start, numSamples, analysisBuffer.getWritePointer (channel));
        }

        runTask (analysisBuffer);
        return waitIntervalMs;
    }

    std::vector<DoubleBuffer> rings;
    std::atomic<int> writePosition{0};
    std::atomic<bool> shouldBeRunning{false};
    std::atomic<bool> isPreparedFlag{false};
    int windowLength = 0;
    int waitIntervalMs = -1;
    juce::AudioBuffer<float> analysisBuffer;

    JUCE_DECLARE_NON_COPYABLE (AudioUIBackgroundTask)
};
