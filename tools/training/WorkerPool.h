#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace nvx30d::training
{

/** A fixed set of threads that run the tasks 0..numTasks-1 of one job at a time; the calling thread works
    too. Which thread runs which task is not defined, so tasks must not depend on it.

    run() is called from one thread at a time (the owner's). */
class WorkerPool
{
public:
    /** Starts numThreads - 1 threads (none for 1 or fewer). */
    explicit WorkerPool (int numThreads);
    /** Stops and joins the threads. */
    ~WorkerPool();

    WorkerPool (const WorkerPool&) = delete;
    WorkerPool& operator= (const WorkerPool&) = delete;

    /** Runs task(i) for every i in [0, numTasks) and returns when all have finished. */
    void run (int numTasks, const std::function<void (int)>& task);

    [[nodiscard]] int getNumThreads() const noexcept { return static_cast<int> (threads.size()) + 1; }

private:
    void workerLoop();
    void runTasks (std::unique_lock<std::mutex>& lock);

    std::mutex mutex;
    std::condition_variable jobStarted, jobFinished;
    const std::function<void (int)>* currentTask = nullptr;
    int numTasksInJob = 0;
    int nextTask = 0;
    int numTasksDone = 0;
    long generation = 0;
    bool isStopping = false;
    std::vector<std::thread> threads; // last, so that the threads start after everything they use
};

} // namespace nvx30d::training
