/*
 * Replaces the global allocation operators so that a test can count the calls of new on its own
 * thread. The forms of new go through two helpers, which add to the thread's tally while a guard
 * has switched it on and then take memory from malloc or aligned_alloc. The forms of delete count
 * nothing and end in free, which accepts memory from either source.
 */
#include "support/AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace
{
// Thread-local, so allocations of other threads (JUCE's timers, the analysis thread)
// never count against the thread under test.
thread_local ThreadTally allocations;

void* allocate (std::size_t size)
{
    // Counted before the attempt, so a request that fails counts too.
    if (allocations.isCounting)
        ++allocations.count;
    // malloc (0) may return null, which would pass for a failure here.
    if (auto* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    if (allocations.isCounting)
        ++allocations.count;
    const auto align = static_cast<std::size_t> (alignment);
    // Rounds up to a multiple of the alignment, for aligned_alloc: 40 bytes at 32 become 71 / 32 *
    // 32 = 64.
    const auto rounded = (size + align - 1) / align * align;
    if (auto* p = std::aligned_alloc (align, rounded == 0 ? align : rounded))
        return p;
    throw std::bad_alloc();
}
} // namespace

void* operator new (std::size_t size)
{
    return allocate (size);
}
void* operator new[] (std::size_t size)
{
    return allocate (size);
}
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    // An exception leaving a noexcept function would end the program, so failure becomes null.
    try
    {
        return allocate (size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate (size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new (std::size_t size, std::align_val_t alignment)
{
    return allocateAligned (size, alignment);
}
void* operator new[] (std::size_t size, std::align_val_t alignment)
{
    return allocateAligned (size, alignment);
}

void operator delete (void* p) noexcept
{
    std::free (p);
}
void operator delete[] (void* p) noexcept
{
    std::free (p);
}
void operator delete (void* p, std::size_t) noexcept
{
    std::free (p);
}
void operator delete[] (void* p, std::size_t) noexcept
{
    std::free (p);
}
void operator delete (void* p, std::align_val_t) noexcept
{
    std::free (p);
}
void operator delete[] (void* p, std::align_val_t) noexcept
{
    std::free (p);
}
void operator delete (void* p, std::size_t, std::align_val_t) noexcept
{
    std::free (p);
}
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept
{
    std::free (p);
}

namespace AllocationCounter
{
Guard::Guard() noexcept
    : ScopedCounter (allocations)
{
}
} // namespace AllocationCounter
