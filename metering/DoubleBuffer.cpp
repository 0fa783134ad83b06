#include "DoubleBuffer.h"

#include <cassert>

DoubleBuffer::DoubleBuffer (int halfLengthToUse)
    : storage (std::make_unique<std::atomic<float>[]> (static_cast<size_t> (2 * halfLengthToUse)))
    , halfLength (halfLengthToUse)
{
    assert (halfLengthToUse >= 1);
    reset();
}

void DoubleBuffer::push (const float* samples, int numSamples) noexcept
{
    if (numSamples <= 0)
        return;

    // Only the last L samples of an over-long push can survive. Skipping the others moves the
    // write pointer as if they had been written, so the ring ends up exactly as if every
    // sample had been pushed.
    if (numSamples > halfLength)
    {
        const int skipped = numSamples - halfLength;
        writePointer = (writePointer + skipped) % halfLength;
        samples += skipped;
        numSamples = halfLength;
    }

    auto* const data = storage.get();
    const auto copyTwice = [data, this] (const float* source, int count, int position)
    {
        for (int i = 0; i < count; ++i)
        {
            data[position + i].store (source[i], std::memory_order_relaxed);
            data[position + halfLength + i].store (source[i], std::memory_order_relaxed);
        }
    };

    const int untilEndOfHalf = halfLength - writePointer;

    if (numSamples <= untilEndOfHalf)
    {
        copyTwice (samples, numSamples, writePointer);
    }
    else
    {
        copyTwice (samples, untilEndOfHalf, writePointer);
        copyTwice (samples + untilEndOfHalf, numSamples - untilEndOfHalf, 0);
    }

    writePointer = (writePointer + numSamples) % halfLength;
}

void DoubleBuffer::reset() noexcept
{
    for (int i = 0; i < 2 * halfLength; ++i)
        storage[static_cast<size_t> (i)].store (0.0f, std::memory_order_relaxed);
    writePointer = 0;
}

void DoubleBuffer::copyOut (int start, int numSamples, float* destination) const noexcept
{
    for (int i = 0; i < numSamples; ++i)
        destination[i] = storage[static_cast<size_t> (start + i)].load (std::memory_order_relaxed);
}
