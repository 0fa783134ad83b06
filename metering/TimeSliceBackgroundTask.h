#pragma once

#include <juce_core/juce_core.h>

namespace background_task_detail
{
/** The flavour of background task that runs as a client of one juce::TimeSliceThread shared by
    every task of the process, named "Audio UI Background Thread".

    The first task to be made creates the shared thread and the last one to be destroyed
    deletes it (a reference-counted shared resource whose count is guarded by a spin lock).
    The thread runs only while it has clients: adding the first client starts it, removing the
    last one stops it and waits for it to finish.

    Threads: the scheduling calls (addToBackgroundThread, removeFromBackgroundThread) come from
    the message thread or the thread that prepares the owner, under getSchedulingLock();
    runTaskOnBackgroundThread() is called on the shared thread. Nothing here is for the audio
    thread. */
class TimeSliceBackgroundTask : private juce::TimeSliceClient
{
public:
    /** The one shared thread of the process. Created and deleted through the tasks only. */
    class TimeSliceThread : public juce::TimeSliceThread
    {
    public:
        TimeSliceThread();
        /** Stops the thread, waiting for a run in progress to finish. */
        ~TimeSliceThread() override;

        /** Guards the decisions to add or remove a client together with starting or stopping the
            thread, so that two tasks switching on and off at once never leave a client on a
            stopped thread. Never taken on the audio thread or by the shared thread itself. */
        juce::CriticalSection& getSchedulingLock() noexcept { return schedulingLock; }

    private:
        juce::CriticalSection schedulingLock;
    };

    /** The thread name every task runs under. */
    static constexpr const char* threadName = "Audio UI Background Thread";

    /** Takes a reference to the shared thread, creating it if this is the first task.
        Message thread; allocates the thread object when it is the first. */
    TimeSliceBackgroundTask();

    /** Removes the task from the shared thread if it is still a client (stopping the thread when
        no clients remain) and releases its reference; the last reference deletes the thread. */
    ~TimeSliceBackgroundTask() override;

    /** True while this task is a client of the shared thread. Any thread. */
    bool isOnBackgroundThread() const;

    /** True while the shared thread is running (for any task). Any thread. */
    bool isBackgroundThreadRunning() const;

protected:
    /** The lock to hold around a sequence of scheduling decisions. */
    juce::CriticalSection& getSchedulingLock() const noexcept;

    /** Unless the task is already a client, adds it with its first run due at once and starts
        the shared thread at normal priority if it is not running. */
    void addToBackgroundThread();

    /** If the task is a client, removes it, waiting for a run in progress to finish; if the
        thread then has no clients, stops it, waiting for it without a time limit. */
    void removeFromBackgroundThread();

    /** One run of the task on the shared thread; returns the milliseconds until the next run
        (0 for as soon as possible; negative values take the task off the thread). */
    virtual int runTaskOnBackgroundThread() = 0;

private:
    int useTimeSlice() override;

    juce::SharedResourcePointer<TimeSliceThread> sharedThread;

    JUCE_DECLARE_NON_COPYABLE (TimeSliceBackgroundTask)
};
} // namespace background_task_detail
