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

// True when the bytes are well-formed UTF-8: no stray continuation bytes, no overlong forms,
// no surrogates, nothing beyond U+10FFFF. JUCE decodes anything else in ways that its writer
// does not reproduce, so such a state would save as other bytes than it was restored from.
bool isValidUtf8 (const std::uint8_t* text, const std::uint8_t* end) noexcept
{
    while (text != end)
    {
        const std::uint8_t lead = *text++;
        if (lead < 0x80)
            continue;
        int numContinuations = 0;
        std::uint32_t codePoint = 0;
        std::uint32_t smallest = 0;
        if ((lead & 0xe0) == 0xc0)
        {
            numContinuations = 1;
            codePoint = lead & 0x1fu;
            smallest = 0x80;
        }
        else if ((lead & 0xf0) == 0xe0)
        {
            numContinuations = 2;
            codePoint = lead & 0x0fu;
            smallest = 0x800;
        }
        else if ((lead & 0xf8) == 0xf0)
        {
            numContinuations = 3;
            codePoint = lead & 0x07u;
            smallest = 0x10000;
        }
        else
            return false;

        for (int i = 0; i < numContinuations; ++i)
        {
            if (text == end || (*text & 0xc0) != 0x80)
                return false;
            codePoint = (codePoint << 6) | (*text++ & 0x3fu);
        }
        if (codePoint < smallest || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff))
            return false;
    }
    return true;
}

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

    std::uint8_t readByte() noexcept { return position == limit ? 0 : *position++; }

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

    // A string up to its zero byte or the end. False when its text is not UTF-8.
    bool readString (bool& isEmpty) noexcept
    {
        const auto* start = position;
        while (position != limit && *position != 0)
            ++position;
        isEmpty = position == start;
        const bool isValid = isValidUtf8 (start, position);
        skip (1);
        return isValid;
    }

    // A string value's payload of numBytes: its text runs to the first zero, if any.
    bool readStringPayload (std::size_t numBytes) noexcept
    {
        const auto* end = position + std::min (numBytes, remaining());
        const auto* text = position;
        while (text != end && *text != 0)
            ++text;
        const bool isValid = isValidUtf8 (position, text);
        position = end;
        return isValid;
    }

    // A little-endian double as JUCE writes it; false when it is a NaN, whose conversion to
    // text is undefined behaviour. Fewer than eight bytes left read as zero.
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

private:
    const std::uint8_t* position;
    const std::uint8_t* limit;
    std::size_t size;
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

bool readValue (Reader& reader, int depth) noexcept;

bool readArray (Reader& reader, int depth) noexcept
{
    // The elements follow in the main stream, whatever the array's own size says.
    int numElements = 0;
    if (!reader.readInt (numElements) || !isBelievableCount (numElements, reader))
        return false;
    for (int i = 0; i < numElements; ++i)
        if (!readValue (reader, depth + 1))
            return false;
    return true;
}

bool readValue (Reader& reader, int depth) noexcept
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
            return reader.readDouble();
        case trueMarker:
        case falseMarker:
            return true;
        case stringMarker:
            return reader.readStringPayload (payloadBytes);
        case binaryMarker:
            // The reader allocates the whole promised size before it reads.
            if (!isBelievableCount (numBytes - 1, reader))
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
    if (!reader.readString (isEmpty))
        return TreeRead::refused;
    if (isEmpty)
        return TreeRead::noTree;

    int numProperties = 0;
    if (!reader.readInt (numProperties) || !isBelievableCount (numProperties, reader))
        return TreeRead::refused;
    if (numProperties < 0)
        return TreeRead::tree;
    for (int i = 0; i < numProperties; ++i)
    {
        // The reader skips a property without a name and reads on from the next byte.
        if (!reader.readString (isEmpty) || (!isEmpty && !readValue (reader, depth)))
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
    if (data == nullptr || numBytes == 0)
        return false;
    const auto* begin = static_cast<const std::uint8_t*> (data);
    Reader reader (begin, begin + numBytes);
    return readTree (reader, 1) == TreeRead::tree;
}

juce::ValueTree readStateTree (const void* data, std::size_t numBytes)
{
    if (!isReadableStateBlob (data, numBytes))
        return {};
    return juce::ValueTree::readFromData (data, numBytes);
}
} // namespace nvx30d::processor
