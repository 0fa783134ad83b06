#pragma once

#include <cstddef>

/** One thread's tally for a counting hook (a replaced operator new or pthread_mutex_lock):
    the hook adds one to `count` while `isCounting` is set. Declare it thread_local, so what
    other threads do never counts against the thread under test. */
struct ThreadTally
{
    bool isCounting = false;
    std::size_t count = 0;
};

/** Turns counting on for a tally of the calling thread while alive, then restores the
    previous setting, so guards nest. Make, read and destroy it on the tally's thread. */
class ScopedCounter
{
public:
    explicit ScopedCounter (ThreadTally& tallyToCount) noexcept
        : tally (tallyToCount)
        , startCount (tallyToCount.count)
        , wasCounting (tallyToCount.isCounting)
    {
        tally.isCounting = true;
    }

    ~ScopedCounter() { tally.isCounting = wasCounting; }

    /** What the hook counted on this thread since the guard was made. */
    std::size_t count() const noexcept { return tally.count - startCount; }

    ScopedCounter (const ScopedCounter&) = delete;
    ScopedCounter& operator= (const ScopedCounter&) = delete;

private:
    ThreadTally& tally;
    std::size_t startCount;
    bool wasCounting;
};
