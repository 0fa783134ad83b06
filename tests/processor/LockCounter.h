#pragma once

#include <cstddef>

/** Counts pthread mutex locks (which every juce::CriticalSection and std::mutex takes) made on
    the calling thread while a guard is alive. Spin locks are not seen. */
namespace LockCounter
{
class Guard
{
public:
    Guard() noexcept;
    ~Guard();

    /** Mutex locks taken on this thread since the guard was made. */
    std::size_t count() const noexcept;

    Guard (const Guard&) = delete;
    Guard& operator= (const Guard&) = delete;

private:
    std::size_t startCount;
    bool wasCounting;
};
} // namespace LockCounter
