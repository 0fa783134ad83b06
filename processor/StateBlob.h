#pragma once

#include <cstddef>

namespace nvx30d::processor
{
/** True when the bytes begin with one value tree in JUCE's binary stream format that JUCE
    reads in bounded time and memory, and that the processor can take as it comes: every count
    and size fits in the bytes that follow it, no count is negative, every type and property
    name is non-empty, all text is well-formed UTF-8, every value's payload has the size its
    type needs, no number is a NaN, and trees and arrays nest at most maxStateDepth deep.
    Bytes after the tree are allowed, as the reader ignores them.

    JUCE's reader trusts the counts it reads: a few bytes can make it reserve gigabytes, loop
    for billions of elements or recurse until the stack is gone. Its text conversion of a NaN
    is undefined behaviour, and it reads text that is not UTF-8 in a way its writer does not
    reproduce. The processor's own saves never hold any of these. Check a blob with this
    before handing it to juce::ValueTree::readFromData.

    Any thread; real-time safe (no allocation, recursion bounded by maxStateDepth). */
[[nodiscard]] bool isReadableStateBlob (const void* data, std::size_t numBytes) noexcept;

/** Deepest nesting of trees and arrays that isReadableStateBlob accepts. The processor's own
    state is two levels deep: the root and its parameter children. */
inline constexpr int maxStateDepth = 16;
} // namespace nvx30d::processor
