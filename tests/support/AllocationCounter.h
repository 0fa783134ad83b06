#pragma once

#include "support/ScopedCounter.h"

/** Counts calls of the global operator new made on the calling thread while a guard is alive.

    Tests hold a guard around audio-thread calls made after prepare and expect zero:

        AllocationCounter::Guard guard;
        processor.processBlock (buffer, midi);
        EXPECT_EQ (guard.count(), 0u);
*/
namespace AllocationCounter
{
class Guard : public ScopedCounter
{
public:
    Guard() noexcept;
};
} // namespace AllocationCounter
