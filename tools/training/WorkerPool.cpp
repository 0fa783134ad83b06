/*
 * Hands out the indices of one job to the workers and the caller through counters guarded by a
 * single mutex. run() publishes the job and bumps generation, which wakes the workers. All of them
 * then take indices in runTasks(), and run() sleeps until the last is counted done.
 */
#include "WorkerPool.h"

namespace nvx30d::training
{

WorkerPool::WorkerPool (int numThreads)
{
    for (int i = 1; i < numThreads; ++i)
        threads.emplace_back ([this] { workerLoop(); });
}

WorkerPool::~WorkerPool()
{
    {
        // Without the lock, a worker between testing isStopping and going to sleep could miss the
        // notification, and join() would hang.
        const std::lock_guard<std::mutex> lock (mutex);
        isStopping = true;
    }
    jobStarted.notify_all();
    for (auto& thread : threads)
        thread.join();
}

void WorkerPool::run (int numTasks, const std::function<void (int)>& task)
{
    if (numTasks <= 0)
        return;
    std::unique_lock<std::mutex> lock (mutex);
    currentTask = &task;
    numTasksInJob = numTasks;
    nextTask = 0;
    numTasksDone = 0;
    ++generation;
    jobStarted.notify_all();
    runTasks (lock);
    // Indices may have run out while workers still execute theirs, and the caller's task must
    // outlive those calls.
    jobFinished.wait (lock, [this] { return numTasksDone == numTasksInJob; });
    currentTask = nullptr;
}

void WorkerPool::runTasks (std::unique_lock<std::mutex>& lock)
{
    // Tasks are coarse (a whole block of sequences over a window), so taking them under the lock costs
    // nothing measurable.
    while (currentTask != nullptr && nextTask < numTasksInJob)
    {
        const int index = nextTask++;
        const auto* task = currentTask;
        lock.unlock();
        (*task) (index);
        lock.lock();
        if (++numTasksDone == numTasksInJob)
            jobFinished.notify_all();
    }
}

void WorkerPool::workerLoop()
{
    std::unique_lock<std::mutex> lock (mutex);
    long seenGeneration = 0;
    for (;;)
    {
        // A worker waking after the job has ended finds currentTask null and simply waits again.
        jobStarted.wait (lock, [&] { return isStopping || generation != seenGeneration; });
        if (isStopping)
            return;
        seenGeneration = generation;
        runTasks (lock);
    }
}

} // namespace nvx30d::training
