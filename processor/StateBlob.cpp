#include "processor/StateBlob.h"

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
    binaryMarker = 8,
    undefinedMarker = 9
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

class Reader
{
public:
    Reader (const std::uint8_t* begin, const std::uint8_t* end) noexcept
        : position (begin)
        , limit (end)
    {
    }

    std::size_t remaining() const noexcept { return static_cast<std::size_t> (limit - position); }
    bool isAtEnd() const noexcept { return position == limit; }

    bool readByte (std::uint8_t& byte) noexcept
    {
        if (isAtEnd())
            return false;
        byte = *position++;
        return true;
    }

    bool skip (std::size_t numBytes) noexcept
    {
        if (numBytes > remaining())
            return false;
        position += numBytes;
        return true;
    }

    // A non-negative count or size in JUCE's compressed form: one byte giving the number of
    // magnitude bytes (0 to 4, 0x80 added when negative), then the magnitude, low byte first.
    // Negative values, and magnitudes beyond int, are refused: the reader negates or casts
    // them into undefined or negative results.
    bool readCount (std::size_t& count) noexcept
    {
        std::uint8_t header = 0;
        if (!readByte (header) || (header & negativeFlag) != 0 || header > maxCompressedIntBytes)
            return false;
        std::uint32_t value = 0;
        for (int i = 0; i < header; ++i)
        {
            std::uint8_t byte = 0;
            if (!readByte (byte))
                return false;
            value |= static_cast<std::uint32_t> (byte) << (8 * i);
        }
        if (value > static_cast<std::uint32_t> (std::numeric_limits<int>::max()))
            return false;
        count = value;
        return true;
    }

    // A zero-terminated UTF-8 string; isNonEmpty asks for at least one byte before the zero.
    bool readString (bool isNonEmpty) noexcept
    {
        const auto* start = position;
        while (position != limit && *position != 0)
            ++position;
        if (position == limit || (isNonEmpty && position == start) || !isValidUtf8 (start, position))
            return false;
        ++position;
        return true;
    }

    // The rest of the bytes as a string value: UTF-8 up to the first zero, if any.
    bool readStringPayload() noexcept
    {
        const auto* start = position;
        while (position != limit && *position != 0)
            ++position;
        const bool isValid = isValidUtf8 (start, position);
        position = limit;
        return isValid;
    }

    // Whether the next eight bytes, a little-endian double as JUCE writes it, are a NaN.
    bool isNaNDouble() const noexcept
    {
        std::uint64_t bits = 0;
        for (int i = 0; i < 8; ++i)
            bits |= static_cast<std::uint64_t> (position[i]) << (8 * i);
        double value = 0.0;
        std::memcpy (&value, &bits, sizeof (value));
        return std::isnan (value);
    }

    // A reader over the next numBytes bytes, which this one then skips.
    bool split (std::size_t numBytes, Reader& part) noexcept
    {
        if (numBytes > remaining())
            return false;
        part = Reader (position, position + numBytes);
        position += numBytes;
        return true;
    }

private:
    const std::uint8_t* position;
    const std::uint8_t* limit;
};

bool readValue (Reader& reader, int depth) noexcept;

bool readArray (Reader& payload, int depth) noexcept
{
    std::size_t numElements = 0;
    // Every element takes at least its one size byte, so a count beyond the bytes left is a lie.
    if (!payload.readCount (numElements) || numElements > payload.remaining())
        return false;
    for (std::size_t i = 0; i < numElements; ++i)
        if (!readValue (payload, depth + 1))
            return false;
    return payload.isAtEnd();
}

bool readValue (Reader& reader, int depth) noexcept
{
    if (depth > maxStateDepth)
        return false;
    std::size_t numBytes = 0;
    if (!reader.readCount (numBytes))
        return false;
    if (numBytes == 0)
        return true;

    Reader payload (nullptr, nullptr);
    std::uint8_t marker = 0;
    if (!reader.split (numBytes, payload) || !payload.readByte (marker))
        return false;

    // The reader takes fixed sizes for these types whatever the size says, so they must agree.
    switch (marker)
    {
        case intMarker:
            return payload.remaining() == sizeof (std::int32_t);
        case doubleMarker:
            return payload.remaining() == sizeof (double) && !payload.isNaNDouble();
        case int64Marker:
            return payload.remaining() == sizeof (std::int64_t);
        case trueMarker:
        case falseMarker:
        case undefinedMarker:
            return payload.isAtEnd();
        case arrayMarker:
            return readArray (payload, depth);
        case stringMarker:
            return payload.readStringPayload();
        case binaryMarker:
        default:
            return true;
    }
}

bool readTree (Reader& reader, int depth) noexcept
{
    if (depth > maxStateDepth || !reader.readString (true))
        return false;

    std::size_t numProperties = 0;
    if (!reader.readCount (numProperties) || numProperties > reader.remaining())
        return false;
    for (std::size_t i = 0; i < numProperties; ++i)
        if (!reader.readString (true) || !readValue (reader, depth))
            return false;

    std::size_t numChildren = 0;
    if (!reader.readCount (numChildren) || numChildren > reader.remaining())
        return false;
    for (std::size_t i = 0; i < numChildren; ++i)
        if (!readTree (reader, depth + 1))
            return false;
    return true;
}
} // namespace

bool isReadableStateBlob (const void* data, std::size_t numBytes) noexcept
{
    if (data == nullptr || numBytes == 0)
        return false;
    const auto* begin = static_cast<const std::uint8_t*> (data);
    Reader reader (begin, begin + numBytes);
    return readTree (reader, 1);
}
} // namespace nvx30d::processor
