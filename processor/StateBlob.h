#pragma once

#include <cstddef>

namespace juce
{
class ValueTree;
}

namespace nvx30d::processor
{
/** True when JUCE's reader makes a value tree of the bytes (juce::ValueTree::readFromData)
    in time and memory in proportion to their size, with nothing undefined on the way.

    The check follows the reader step by step and accepts what it accepts, text as any bytes
    included: a tree cut short reads on as if zero bytes followed, so a damaged state restores
    what it still holds. It refuses only what the reader would trust to its cost: more than
    maxStateBytes, a count of elements or a binary size beyond the bytes left (the reader would
    reserve gigabytes or loop for billions), trees and arrays nested more than maxStateDepth
    deep (the reader recurses), more than maxStatePropertiesPerTree properties on one tree (the
    reader looks each name up among those before it, so the time grows with their square),
    more than maxStateElements trees and properties in all (each new name goes into JUCE's
    process-wide pool of names, whose cost grows faster than their number), the negation of
    the smallest int, and, since the reader compares a property given twice with its earlier
    value (arrays element by element, through text where the types differ), what that
    comparison cannot take: a NaN inside an array (JUCE's text for a NaN is undefined) and an
    empty binary value (compared through a null pointer). A root without a type is no tree. Bytes after the
   tree are ignored.

    Any thread; real-time safe (no allocation, recursion bounded by maxStateDepth). */
[[nodiscard]] bool isReadableStateBlob (const void* data, std::size_t numBytes) noexcept;

/** The tree that JUCE reads from the bytes, or an invalid tree when isReadableStateBlob
    refuses them or they hold no tree. Left out, anywhere in the tree, is what JUCE could not
    save again: a property whose value is a NaN (JUCE's conversion of a NaN to text is
    undefined), and a property or child whose name JUCE's writer would write other than it
    reads it (some malformed UTF-8, such as a lone 0xF0; text values of any bytes are kept).
    A root so named gives no tree. Any thread; allocates. */
[[nodiscard]] juce::ValueTree readStateTree (const void* data, std::size_t numBytes);

/** Largest state that is read: 1 MiB. The processor's own state is under 300 bytes, or up to
    960 KiB more while a capture is loaded (its document, compressed). */
inline constexpr std::size_t maxStateBytes = std::size_t{1} << 20;

/** Most properties that one tree of a state may have. The processor's trees have two. */
inline constexpr int maxStatePropertiesPerTree = 1024;

/** Most trees and properties, counted together, that a state may have. The processor's own
    state has 18: six trees of two properties, the root's being the preset name and flag. */
inline constexpr int maxStateElements = 32768;

/** Deepest nesting of trees and arrays that isReadableStateBlob accepts. The processor's own
    state is two levels deep: the root and its parameter children. */
inline constexpr int maxStateDepth = 16;
} // namespace nvx30d::processor
