#pragma once

#include <atomic>
#include <memory>

/** A ring of floats that stores every sample twice, at p and at p + L (L is the half length),
    so that the L most recent samples always lie contiguous in the array and any window of up
    to L samples ending at the write pointer can be read with one copy.

    One writer thread calls push(); a reader copies out with copyOut() behind a write position
    that the writer publishes separately (publishing is the owner's job). The samples are
    relaxed atomics: when the reader falls behind by more than L minus its window length (an
    offline render runs far faster than real time), the samples it copies are overwritten
    while it reads them, and it sees a mix of old and new audio, which is all a level meter
    needs; relaxed atomics make that a defined outcome and compile to plain moves. */
class DoubleBuffer
{
public:
    /** Makes a ring of 2 * halfLength zeros with the write pointer at 0. Allocates; halfLength >= 1. */
    explicit DoubleBuffer (int halfLength);

    /** Appends numSamples samples and advances the write pointer by numSamples, modulo the
        half length. A push longer than the half length keeps its last getHalfLength() samples
        (the ring ends up as if every sample had been pushed); 0 or fewer samples change
        nothing. Real-time safe. */
    void push (const float* samples, int numSamples) noexcept;

    /** Zeros the whole array and moves the write pointer to 0. Real-time safe. */
    void reset() noexcept;

    /** The index, 0 to getHalfLength() - 1, at which the next sample will be written. */
    int getWritePointer() const noexcept { return writePointer; }

    /** L, the number of distinct samples the ring keeps. */
    int getHalfLength() const noexcept { return halfLength; }

    /** Copies numSamples samples of the array, starting at index start (0 to 2L - numSamples),
        into destination. Any thread; real-time safe. */
    void copyOut (int start, int numSamples, float* destination) const noexcept;

private:
    std::unique_ptr<std::atomic<float>[]> storage;
    int halfLength;
    int writePointer = 0;
};
