#pragma once

#include "support/ScopedCounter.h"

/** Counts pthread mutex locks (which every juce::CriticalSection and std::mutex takes) made on
    the calling thread while a guard is alive. Spin locks are not seen. */
namespace LockCounter
{
class Guard : public ScopedCounter
{
public:
    Guard() noexcept;
};
} // namespace LockCounter
