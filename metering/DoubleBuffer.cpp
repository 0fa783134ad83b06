#include "DoubleBuffer.h"

#include <algorithm>
#include <cassert>

DoubleBuffer::DoubleBuffer (int halfLengthToUse)
    : storage (static_cast<size_t> (2 * halfLengthToUse), 0.0f)
    , halfLength (halfLengthToUse)
{
    assert (halfLengthToUse >= 1);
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

    auto* const data = storage.data();
    const auto copyTwice = [data, this] (const float* source, int count, int position)
    {
        std::copy (source, source + count, data + position);
        std::copy (source, source + count, data + position + halfLength);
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
    std::fill (storage.begin(), storage.end(), 0.0f);
    writePointer = 0;
}
