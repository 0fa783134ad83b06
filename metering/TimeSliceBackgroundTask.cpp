#include "TimeSliceBackgroundTask.h"

namespace background_task_detail
{
TimeSliceBackgroundTask::TimeSliceThread::TimeSliceThread()
    : juce::TimeSliceThread (TimeSliceBackgroundTask::threadName)
{
}

TimeSliceBackgroundTask::TimeSliceThread::~TimeSliceThread()
{
    // A negative time-out makes JUCE wait for the thread however long its current run takes,
    // instead of killing it after the base class's two seconds.
    stopThread (-1);
}

TimeSliceBackgroundTask::TimeSliceBackgroundTask() = default;

TimeSliceBackgroundTask::~TimeSliceBackgroundTask()
{
    // The derived task must already have left the thread: once its own destructor has run, a
    // run in progress would call into a half-destroyed object.
    jassert (!isOnBackgroundThread());

    const juce::ScopedLock lock (getSchedulingLock());
    removeFromBackgroundThread();
}

bool TimeSliceBackgroundTask::isOnBackgroundThread() const
{
    return sharedThread->contains (this);
}

bool TimeSliceBackgroundTask::isBackgroundThreadRunning() const
{
    return sharedThread->isThreadRunning();
}

juce::CriticalSection& TimeSliceBackgroundTask::getSchedulingLock() const noexcept
{
    return sharedThread->getSchedulingLock();
}

void TimeSliceBackgroundTask::addToBackgroundThread()
{
    if (!sharedThread->contains (this))
        sharedThread->addTimeSliceClient (this, 0);

    if (!sharedThread->isThreadRunning())
        sharedThread->startThread (juce::Thread::Priority::normal);
}

void TimeSliceBackgroundTask::removeFromBackgroundThread()
{
    if (!sharedThread->contains (this))
        return;

    sharedThread->removeTimeSliceClient (this);

    if (sharedThread->getNumClients() == 0)
        sharedThread->stopThread (-1);
}

int TimeSliceBackgroundTask::useTimeSlice()
{
    return runTaskOnBackgroundThread();
}
} // namespace background_task_detail
