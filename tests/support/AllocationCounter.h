#pragma once

#include <cstddef>

/** Counts calls of the global operator new made on the calling thread while a guard is alive.

    Tests hold a guard around audio-thread calls made after prepare and expect zero:

        AllocationCounter::Guard guard;
        processor.processBlock (buffer, midi);
        EXPECT_EQ (guard.count(), 0u);
*/
namespace AllocationCounter
{
class Guard
{
public:
    Guard() noexcept;
    ~Guard();

    /** Allocations counted on this thread since the guard was made. */
    std::size_t count() const noexcept;

    Guard (const Guard&) = delete;
    Guard& operator= (const Guard&) = delete;

private:
    std::size_t startCount;
    bool wasCounting;
};
} // namespace AllocationCounter
