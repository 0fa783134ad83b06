/*
 * Drives a background task from the test thread through prepare, setShouldBeRunning, pushSamples
 * and reset, while a thread shared between tasks runs it, and checks what the runs saw.
 * RecordingTask stores a copy of its window, counts the run and signals; a test waits for a fresh
 * run and then compares the stored copy. Pushed blocks hold counting numbers, so a lost, repeated
 * or misplaced sample shows up as a wrong value. A task has to be both prepared and switched on
 * before runs can be awaited.
 */
#include "metering/AudioUIBackgroundTask.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <mutex>
#include <numeric>
#include <vector>

namespace
{
using TaskBase = AudioUIBackgroundTask<background_task_detail::TimeSliceBackgroundTask>;

constexpr int waitBoundMs = 5000;

// A task that records what its runs see and lets the test wait for them.
class RecordingTask : public TaskBase
{
public:
    RecordingTask (int samplesPerRun, int msBetweenRuns)
        : TaskBase ("Recording Task")
        , windowLengthToAsk (samplesPerRun)
        , waitMsToAsk (msBetweenRuns)
    {
    }

    // Detaching has to happen here and not in a base destructor: by then the mutex, event and
    // buffer that runTask uses would already be destroyed, and a run could still be touching them.
    ~RecordingTask() override { detachFromBackgroundThread(); }

    // Waits for a run that starts after this call (a run in progress may have copied its
    // window before it), so two more runs must finish; false when they did not within the bound.
    bool waitForFreshRun()
    {
        const int seen = getNumRuns();
        const auto deadline = juce::Time::getMillisecondCounter() + waitBoundMs;
        // With 7 runs seen, the loop ends at 9. The count decides, not the event, because a signal
        // left over from an earlier run also ends a wait.
        while (getNumRuns() <= seen + 1)
        {
            const auto now = juce::Time::getMillisecondCounter();
            if (now >= deadline)
                return false;
            // The check above keeps deadline - now positive; a negative timeout would make the
            // event wait without limit.
            ranEvent.wait (static_cast<int> (deadline - now));
        }
        return true;
    }

    int getNumRuns() const { return numRuns.load(); }
    int getNumResets() const { return numResets; }

    juce::AudioBuffer<float> getLastWindow()
    {
        // The returned copy is made before the lock is released, so a run cannot overwrite the
        // window halfway through it.
        const std::lock_guard<std::mutex> lock (windowMutex);
        return lastWindow;
    }

    juce::String getLastThreadName()
    {
        const std::lock_guard<std::mutex> lock (windowMutex);
        return lastThreadName;
    }

    juce::Thread::ThreadID getLastThreadId()
    {
        const std::lock_guard<std::mutex> lock (windowMutex);
        return lastThreadId;
    }

private:
    void prepareTask (double, int, int& requestedDataSize, int& waitMs) override
    {
        requestedDataSize = windowLengthToAsk;
        // Leaving waitMs untouched keeps whatever value the caller put there before the call.
        if (waitMsToAsk != keepDefault)
            waitMs = waitMsToAsk;
    }

    void resetTask() override { ++numResets; }

    void runTask (const juce::AudioBuffer<float>& data) override
    {
        {
            const std::lock_guard<std::mutex> lock (windowMutex);
            // The test thread reads the window later, while further runs may be under way, so it
            // needs a copy of its own and not a reference to data.
            lastWindow.makeCopyOf (data);
            auto* thread = juce::Thread::getCurrentThread();
            // getCurrentThread gives null on a thread that JUCE did not start, and the name is
            // then left empty.
            lastThreadName = thread != nullptr ? thread->getThreadName() : juce::String();
            lastThreadId = juce::Thread::getCurrentThreadId();
        }
        // Counted after the window is stored and before the signal: a waiter that sees the new
        // count finds that run's window in place, and one woken by the signal finds the count
        // already raised.
        ++numRuns;
        ranEvent.signal();
    }

public:
    // Marks "do not set waitMs" in prepareTask. Other negative values, such as the -5 in the table
    // below, are passed on as a real request.
    static constexpr int keepDefault = -1000;

private:
    const int windowLengthToAsk;
    const int waitMsToAsk;
    std::atomic<int> numRuns{0};
    int numResets = 0;
    juce::WaitableEvent ranEvent;
    std::mutex windowMutex;
    juce::AudioBuffer<float> lastWindow;
    juce::String lastThreadName;
    juce::Thread::ThreadID lastThreadId{};
};

// Two channels: channel 0 counts up from `first`, channel 1 is its negation.
juce::AudioBuffer<float> countingBlock (int numSamples, float first)
{
    juce::AudioBuffer<float> block (2, numSamples);
    for (int i = 0; i < numSamples; ++i)
    {
        block.setSample (0, i, first + static_cast<float> (i));
        block.setSample (1, i, -(first + static_cast<float> (i)));
    }
    return block;
}

void expectWindowCountsUpTo (const juce::AudioBuffer<float>& window, float last)
{
    // A failed ASSERT leaves only this helper; the calling test carries on.
    ASSERT_EQ (window.getNumChannels(), 2);
    const int n = window.getNumSamples();
    for (int i = 0; i < n; ++i)
    {
        // With last = 267 and n = 100 the window has to start at 267 - 99 = 168. Exact comparison
        // works because floats hold whole numbers of this size without rounding.
        const float expected = last - static_cast<float> (n - 1 - i);
        ASSERT_EQ (window.getSample (0, i), expected) << "sample " << i;
        ASSERT_EQ (window.getSample (1, i), -expected) << "sample " << i;
    }
}
} // namespace

TEST (AudioUIBackgroundTaskTest, AWishBeforePrepareStartsNothingUntilPrepare)
{
    RecordingTask task (32, 1);
    task.setShouldBeRunning (true);

    EXPECT_FALSE (task.isOnBackgroundThread());
    EXPECT_FALSE (task.isBackgroundThreadRunning());
    EXPECT_EQ (task.getNumRuns(), 0);

    // The wish made earlier is still in force, so prepare alone has to start the thread, with no
    // second setShouldBeRunning call.
    task.prepare (48000.0, 64, 2);
    EXPECT_TRUE (task.isOnBackgroundThread());
    EXPECT_TRUE (task.isBackgroundThreadRunning());
    ASSERT_TRUE (task.waitForFreshRun());
    EXPECT_EQ (task.getLastThreadName(), "Audio UI Background Thread");

    task.setShouldBeRunning (false);
    EXPECT_FALSE (task.isOnBackgroundThread());
    EXPECT_FALSE (task.isBackgroundThreadRunning());
}

TEST (AudioUIBackgroundTaskTest, TwoTasksShareOneThreadThatStopsWhenBothAreOff)
{
    RecordingTask first (16, 1);
    RecordingTask second (16, 1);
    first.prepare (48000.0, 32, 2);
    second.prepare (48000.0, 32, 2);

    first.setShouldBeRunning (true);
    second.setShouldBeRunning (true);
    ASSERT_TRUE (first.waitForFreshRun());
    ASSERT_TRUE (second.waitForFreshRun());
    EXPECT_EQ (first.getLastThreadId(), second.getLastThreadId());

    first.setShouldBeRunning (false);
    // Read after switching off. The comparison below holds only if no run of first finishes once
    // setShouldBeRunning (false) has returned.
    const int runsOfFirst = first.getNumRuns();
    EXPECT_TRUE (second.isBackgroundThreadRunning());
    // Two more runs of second give the shared thread time in which a task wrongly left on it would
    // have run too.
    ASSERT_TRUE (second.waitForFreshRun());
    EXPECT_EQ (first.getNumRuns(), runsOfFirst);

    second.setShouldBeRunning (false);
    // Asked of first although second was the last to stop: the answer concerns the shared thread,
    // not the task that is asked.
    EXPECT_FALSE (first.isBackgroundThreadRunning());
    EXPECT_FALSE (second.isOnBackgroundThread());
}

TEST (AudioUIBackgroundTaskTest, ATaskDestroyedWhileRunningLeavesTheThreadStopped)
{
    // Never prepared or switched on; it only serves to ask about the shared thread once the other
    // task is gone.
    RecordingTask idle (16, 1);
    {
        RecordingTask running (16, 1);
        running.prepare (48000.0, 32, 2);
        running.setShouldBeRunning (true);
        ASSERT_TRUE (running.waitForFreshRun());
    }
    EXPECT_FALSE (idle.isBackgroundThreadRunning());
}

TEST (AudioUIBackgroundTaskTest, RingLengthAndWaitIntervalFollowTheWindowAndBlock)
{
    struct Case
    {
        double sampleRate;
        int samplesPerBlock;
        int windowLength;
        int waitMsAsked;
        int expectedHalfLength;
        int expectedWaitMs;
    };
    // The expected half length is twice the larger of block and window, and at least 1: 2 * 512 =
    // 1024, 2 * 960 = 1920. The default interval is the time that half lasts, in whole
    // milliseconds. An interval of zero or more that was asked for stands as it is: 7 stays 7
    // although 4096 samples at 96 kHz last 42 ms.
    const Case cases[] = {
        {48000.0, 512, 100, RecordingTask::keepDefault, 1024, 21}, // 1024 / 48000 s = 21.3 ms
        {44100.0, 64, 960, RecordingTask::keepDefault, 1920, 43},  // 43.5 ms, truncated
        {48000.0, 256, 960, -5, 1920, 40},                         // any negative interval
        {96000.0, 2048, 16, 7, 4096, 7},
        {48000.0, 0, 0, RecordingTask::keepDefault, 1, 0}, // nothing to size: a ring of one
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.sampleRate << " Hz, block " << c.samplesPerBlock << ", window "
                                         << c.windowLength << ", wait " << c.waitMsAsked);
        RecordingTask task (c.windowLength, c.waitMsAsked);
        task.prepare (c.sampleRate, c.samplesPerBlock, 2);
        EXPECT_EQ (task.getRingHalfLength(), c.expectedHalfLength);
        EXPECT_EQ (task.getWaitIntervalMs(), c.expectedWaitMs);
        EXPECT_EQ (task.getRequestedDataSize(), c.windowLength);
    }
}

TEST (AudioUIBackgroundTaskTest, ARunAfterPrepareAndResetSeesZeros)
{
    RecordingTask task (48, 1);
    task.prepare (48000.0, 64, 2);
    // Fills the ring with the values 1 to 320, none of them zero, so anything left over would show
    // in the window.
    for (int block = 0; block < 5; ++block)
        task.pushSamples (countingBlock (64, 1.0f + 64.0f * static_cast<float> (block)));

    task.prepare (48000.0, 64, 2);
    task.reset();
    // One reset after two prepare calls, so prepare must not call resetTask itself.
    EXPECT_EQ (task.getNumResets(), 1);

    task.setShouldBeRunning (true);
    ASSERT_TRUE (task.waitForFreshRun());
    task.setShouldBeRunning (false);

    const auto window = task.getLastWindow();
    ASSERT_EQ (window.getNumChannels(), 2);
    ASSERT_EQ (window.getNumSamples(), 48);
    for (int channel = 0; channel < 2; ++channel)
        EXPECT_EQ (window.findMinMax (channel, 0, 48), juce::Range<float> (0.0f, 0.0f))
            << "channel " << channel;
}

TEST (AudioUIBackgroundTaskTest, ARunSeesTheLatestPushedSamplesOfEveryChannel)
{
    constexpr int windowLength = 100;
    constexpr int blockSize = 64;
    RecordingTask task (windowLength, 1);
    task.prepare (48000.0, blockSize, 2);
    task.setShouldBeRunning (true);

    // Blocks of varying length wrap the ring several times between runs.
    float next = 1.0f;
    for (int block = 0; block < 40; ++block)
    {
        // Gives lengths 1, 38, 12, 48 and so on, always within 1 to 64. As 37 and 64 share no
        // factor, the 40 lengths are all different.
        const int n = 1 + (block * 37) % blockSize;
        task.pushSamples (countingBlock (n, next));
        next += static_cast<float> (n);

        if (block % 10 == 9)
        {
            // Nothing is pushed during the wait, so the window must end at the last sample pushed,
            // next - 1. After the first ten blocks that is 267, already more than the window's 100
            // samples.
            ASSERT_TRUE (task.waitForFreshRun());
            expectWindowCountsUpTo (task.getLastWindow(), next - 1.0f);
        }
    }

    // A block longer than the ring keeps its last samples.
    const int longBlock = 3 * task.getRingHalfLength() + 5;
    task.pushSamples (countingBlock (longBlock, next));
    next += static_cast<float> (longBlock);
    ASSERT_TRUE (task.waitForFreshRun());
    expectWindowCountsUpTo (task.getLastWindow(), next - 1.0f);

    task.setShouldBeRunning (false);
}

TEST (AudioUIBackgroundTaskTest, PushSamplesAllocatesNothing)
{
    RecordingTask task (960, 4);
    task.prepare (48000.0, 512, 2);
    task.setShouldBeRunning (true);

    const auto stereo = countingBlock (512, 1.0f);
    const auto tooLong = countingBlock (5000, 1.0f);
    const juce::AudioBuffer<float> mono (1, 128);
    const juce::AudioBuffer<float> empty (2, 0);

    // The blocks are built before the guard because building them allocates. They cover the usual
    // case, a block longer than the ring, one with fewer channels than prepared, and one with no
    // samples.
    AllocationCounter::Guard guard;
    for (int block = 0; block < 100; ++block)
        task.pushSamples (stereo);
    task.pushSamples (tooLong);
    task.pushSamples (mono);
    task.pushSamples (empty);
    EXPECT_EQ (guard.count(), 0u);

    task.setShouldBeRunning (false);
}
