#pragma once

#include <cstddef>

namespace juce
{
class ValueTree;
}

namespace nvx30d::processor
{
/** True when JUCE's reader makes a value tree of the bytes (juce::ValueTree::readFromData)
    in bounded time and memory, with nothing undefined on the way, and the processor can take
    that tree as it comes.

    The check follows the reader step by step and accepts what it accepts: a tree cut short
    reads on as if zero bytes followed, so a damaged state restores what it still holds. It
    refuses what the reader would trust to its cost: a count of elements or a binary size
    beyond the bytes left (the reader would reserve gigabytes or loop for billions), trees and
    arrays nested more than maxStateDepth deep (the reader recurses), the negation of the
    smallest int, a NaN (whose conversion to text is undefined), and text that is not UTF-8
    (which the reader and the writer treat differently, so the state would save as other bytes
    than it came from). A root without a type is no tree. Bytes after the tree are ignored.

    Any thread; real-time safe (no allocation, recursion bounded by maxStateDepth). */
[[nodiscard]] bool isReadableStateBlob (const void* data, std::size_t numBytes) noexcept;

/** The tree that JUCE reads from the bytes, or an invalid tree when isReadableStateBlob
    refuses them or they hold no tree. Allocates. */
[[nodiscard]] juce::ValueTree readStateTree (const void* data, std::size_t numBytes);

/** Deepest nesting of trees and arrays that isReadableStateBlob accepts. The processor's own
    state is two levels deep: the root and its parameter children. */
inline constexpr int maxStateDepth = 16;
} // namespace nvx30d::processor
