#include "processor/StateBlob.h"

#include <juce_data_structures/juce_data_structures.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace nvx30d::processor
{
namespace
{
// The type markers of JUCE's var stream format and the payload sizes that its reader assumes.
enum Marker : std::uint8_t
{
    intMarker = 1,
    trueMarker = 2,
    falseMarker = 3,
    doubleMarker = 4,
    stringMarker = 5,
    int64Marker = 6,
    arrayMarker = 7,
    binaryMarker = 8
};

constexpr int maxCompressedIntBytes = 4;
constexpr std::uint8_t negativeFlag = 0x80;

// Reads the bytes as JUCE's MemoryInputStream does: past the end every byte reads as zero, a
// number that does not fit reads as zero, and a string ends at a zero byte or at the end.
// The checks below follow JUCE's reader step by step, so they see the tree that it would
// build, and they stop where it would.
class Reader
{
public:
    Reader (const std::uint8_t* begin, const std::uint8_t* end) noexcept
        : position (begin)
        , limit (end)
        , size (static_cast<std::size_t> (end - begin))
    {
    }

    std::size_t remaining() const noexcept { return static_cast<std::size_t> (limit - position); }
    std::size_t totalSize() const noexcept { return size; }

    // Counts one more tree or property; false once there are more than a state may have.
    bool countElement() noexcept { return ++numElements <= maxStateElements; }

    std::uint8_t readByte() noexcept { return position == limit ? 0 : *position++; }

    // A little-endian double as JUCE writes it; false when it is a NaN. Fewer than eight bytes
    // left read as zero.
    bool readDouble() noexcept
    {
        if (remaining() < sizeof (double))
        {
            skip (remaining());
            return true;
        }
        std::uint64_t bits = 0;
        for (std::size_t i = 0; i < sizeof (double); ++i)
            bits |= static_cast<std::uint64_t> (readByte()) << (8 * i);
        double value = 0.0;
        std::memcpy (&value, &bits, sizeof (value));
        return !std::isnan (value);
    }

    // Consumes up to numBytes, as many as there are.
    void skip (std::size_t numBytes) noexcept { position += std::min (numBytes, remaining()); }

    // JUCE's compressed integer: one byte giving the number of magnitude bytes (0x80 added
    // when negative), then the magnitude, low byte first. More than four bytes, or fewer
    // left than promised, read as zero. False only for the one value whose negation is
    // undefined behaviour in the reader.
    bool readInt (int& value) noexcept
    {
        value = 0;
        const std::uint8_t header = readByte();
        const int numBytes = header & 0x7f;
        if (header == 0 || numBytes > maxCompressedIntBytes)
            return true;
        if (remaining() < static_cast<std::size_t> (numBytes))
        {
            skip (remaining());
            return true;
        }
        std::uint32_t magnitude = 0;
        for (int i = 0; i < numBytes; ++i)
            magnitude |= static_cast<std::uint32_t> (readByte()) << (8 * i);
        const auto asInt = static_cast<std::int32_t> (magnitude);
        const bool isNegative = (header & negativeFlag) != 0;
        if (isNegative && asInt == std::numeric_limits<std::int32_t>::min())
            return false;
        value = isNegative ? -asInt : asInt;
        return true;
    }

    // A string up to its zero byte or the end; any bytes, as JUCE takes them.
    void readString (bool& isEmpty) noexcept
    {
        const auto* start = position;
        while (position != limit && *position != 0)
            ++position;
        isEmpty = position == start;
        skip (1);
    }

private:
    const std::uint8_t* position;
    const std::uint8_t* limit;
    std::size_t size;
    int numElements = 0;
};

// A count that the reader loops over and reserves for, or a size that it allocates. Each
// element takes at least one byte, so a count larger than the whole blob can only make it loop
// and allocate for elements that are not there. Counts up to the blob's size keep the work and
// memory in proportion to it, even where the blob is cut short and the reader loops on past
// its end. A negative count reads as no elements.
bool isBelievableCount (std::int64_t count, const Reader& reader) noexcept
{
    return count <= 0 || static_cast<std::size_t> (count) <= reader.totalSize();
}

bool readValue (Reader& reader, int depth, bool isArrayElement) noexcept;

bool readArray (Reader& reader, int depth) noexcept
{
    // The elements follow in the main stream, whatever the array's own size says.
    int numElements = 0;
    if (!reader.readInt (numElements) || !isBelievableCount (numElements, reader))
        return false;
    for (int i = 0; i < numElements; ++i)
        if (!readValue (reader, depth + 1, true))
            return false;
    return true;
}

bool readValue (Reader& reader, int depth, bool isArrayElement) noexcept
{
    if (depth > maxStateDepth)
        return false;
    int numBytes = 0;
    if (!reader.readInt (numBytes))
        return false;
    if (numBytes <= 0)
        return true;

    const auto payloadBytes = static_cast<std::size_t> (numBytes - 1);
    switch (reader.readByte())
    {
        case intMarker:
            reader.skip (sizeof (std::int32_t));
            return true;
        case int64Marker:
            reader.skip (sizeof (std::int64_t));
            return true;
        case doubleMarker:
            // JUCE compares a property given twice with its earlier value, arrays element by
            // element and through text where the types differ: a NaN there is undefined
            // behaviour inside the reader. A NaN elsewhere is left out after reading.
            if (isArrayElement)
                return reader.readDouble();
            reader.skip (sizeof (double));
            return true;
        case trueMarker:
        case falseMarker:
            return true;
        case binaryMarker:
            // The reader allocates the whole promised size before it reads. An empty block has
            // no memory, and the reader's comparison of a property given twice would pass that
            // null pointer to memcmp, which is undefined behaviour.
            if (payloadBytes == 0 || !isBelievableCount (numBytes - 1, reader))
                return false;
            reader.skip (payloadBytes);
            return true;
        case arrayMarker:
            return readArray (reader, depth);
        default:
            reader.skip (payloadBytes);
            return true;
    }
}

// JUCE turns a double into text by way of a cast to int, which is undefined for a NaN, and any
// property may end up as text (the preset name is shown). A NaN names nothing, so the property
// goes, as if the blob had not held it. Arrays never become text element by element.
bool isNaN (const juce::var& value)
{
    return value.isDouble() && std::isnan (static_cast<double> (value));
}

// JUCE's reader keeps a name's bytes as they come, but its writer writes as many bytes as the
// name decodes into, without the terminating zero when that is fewer (some malformed UTF-8,
// such as a lone 0xF0 or an overlong form): the saved state would then read back misaligned
// and lose what follows. Values are written with their length, so any text is safe there.
bool isWritableName (const juce::String& name)
{
    return name.getNumBytesAsUTF8() == std::strlen (name.toRawUTF8());
}

// Leaves out what JUCE could not save again as it reads it: NaN values, and the properties and
// children whose names its writer would garble.
void removeUnsavable (juce::ValueTree& tree)
{
    for (int i = tree.getNumProperties(); --i >= 0;)
    {
        const auto name = tree.getPropertyName (i);
        if (!isWritableName (name.toString()) || isNaN (tree.getProperty (name)))
            tree.removeProperty (name, nullptr);
    }
    for (int i = tree.getNumChildren(); --i >= 0;)
    {
        auto child = tree.getChild (i);
        if (isWritableName (child.getType().toString()))
            removeUnsavable (child);
        else
            tree.removeChild (i, nullptr);
    }
}

enum class TreeRead
{
    refused,
    noTree,
    tree
};

TreeRead readTree (Reader& reader, int depth) noexcept
{
    if (depth > maxStateDepth)
        return TreeRead::refused;
    bool isEmpty = false;
    reader.readString (isEmpty);
    if (isEmpty)
        return TreeRead::noTree;
    if (!reader.countElement())
        return TreeRead::refused;

    int numProperties = 0;
    if (!reader.readInt (numProperties) || !isBelievableCount (numProperties, reader) ||
        numProperties > maxStatePropertiesPerTree)
        return TreeRead::refused;
    if (numProperties < 0)
        return TreeRead::tree;
    for (int i = 0; i < numProperties; ++i)
    {
        // The reader skips a property without a name and reads on from the next byte.
        reader.readString (isEmpty);
        if (!isEmpty && (!reader.countElement() || !readValue (reader, depth, false)))
            return TreeRead::refused;
    }

    int numChildren = 0;
    if (!reader.readInt (numChildren) || !isBelievableCount (numChildren, reader))
        return TreeRead::refused;
    for (int i = 0; i < numChildren; ++i)
    {
        const auto child = readTree (reader, depth + 1);
        if (child == TreeRead::refused)
            return TreeRead::refused;
        // A child without a type ends its parent's children; the rest is not read.
        if (child == TreeRead::noTree)
            break;
    }
    return TreeRead::tree;
}
} // namespace

bool isReadableStateBlob (const void* data, std::size_t numBytes) noexcept
{
    if (data == nullptr || numBytes == 0 || numBytes > maxStateBytes)
        return false;
    const auto* begin = static_cast<const std::uint8_t*> (data);
    Reader reader (begin, begin + numBytes);
    return readTree (reader, 1) == TreeRead::tree;
}

juce::ValueTree readStateTree (const void* data, std::size_t numBytes)
{
    if (!isReadableStateBlob (data, numBytes))
        return {};
    auto tree = juce::ValueTree::readFromData (data, numBytes);
    if (!tree.isValid() || !isWritableName (tree.getType().toString()))
        return {};
    removeUnsavable (tree);
    return tree;
}
} // namespace nvx30d::processor
