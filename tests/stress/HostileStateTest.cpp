// State blobs that a damaged project or preset file could hand to the processor: counts that
// promise more than the bytes hold, nesting deeper than any saved state, parameter values
// that are no finite numbers or of another type, and saved states cut short. None may crash,
// hang or exhaust memory, every parameter must end inside its range, and what JUCE reads as a
// tree is restored.
#include "processor/ParameterIds.h"
#include "processor/PluginProcessor.h"
#include "processor/StateBlob.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace
{
using Bytes = std::string;

// JUCE's binary value-tree format, written out by hand so that the tests can say anything,
// including what JUCE's writer never would.
Bytes count (std::uint32_t value)
{
    Bytes magnitude;
    for (; value > 0; value >>= 8)
        magnitude += static_cast<char> (value & 0xff);
    return static_cast<char> (magnitude.size()) + magnitude;
}

Bytes name (const std::string& text)
{
    return text + '\0';
}

Bytes doubleValue (double value)
{
    Bytes payload (1 + sizeof (double), '\0');
    payload[0] = 4;
    std::memcpy (payload.data() + 1, &value, sizeof (double));
    return count (static_cast<std::uint32_t> (payload.size())) + payload;
}

Bytes stringValue (const std::string& text)
{
    const Bytes payload = '\x05' + text + '\0';
    return count (static_cast<std::uint32_t> (payload.size())) + payload;
}

Bytes parameter (const char* id, const Bytes& value)
{
    return name ("PARAM") + count (2) + name ("id") + stringValue (id) + name ("value") + value + count (0);
}

// A root holding one child per entry, with no properties.
Bytes state (const std::vector<Bytes>& children)
{
    Bytes bytes = name ("NVX30D") + count (0) + count (static_cast<std::uint32_t> (children.size()));
    for (const auto& child : children)
        bytes += child;
    return bytes;
}

juce::MemoryBlock save (VerizidedAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

void restore (VerizidedAudioProcessor& processor, const Bytes& bytes)
{
    processor.setStateInformation (bytes.data(), static_cast<int> (bytes.size()));
}

void expectEveryParameterInRange (VerizidedAudioProcessor& processor)
{
    for (auto* parameter : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        ASSERT_NE (ranged, nullptr);
        const auto& range = ranged->getNormalisableRange();
        const float plain = processor.treeState->getRawParameterValue (ranged->getParameterID())->load();
        EXPECT_TRUE (std::isfinite (plain) && plain >= range.start && plain <= range.end)
            << ranged->getParameterID() << " is " << plain;
    }
}

struct MalformedCase
{
    const char* what;
    Bytes bytes;
};

// Most would make JUCE's reader reserve gigabytes, loop for billions of elements, recurse
// until the stack is gone, or negate the smallest int.
std::vector<MalformedCase> malformedCases()
{
    Bytes deep = name ("NVX30D") + count (0) + count (1);
    for (int level = 0; level < 100000; ++level)
        deep += name ("a") + count (0) + count (1);
    deep += name ("a") + count (0) + count (0);

    Bytes manyProperties = name ("NVX30D") + count (nvx30d::processor::maxStatePropertiesPerTree + 1);
    for (int i = 0; i <= nvx30d::processor::maxStatePropertiesPerTree; ++i)
        manyProperties += name ("p" + std::to_string (i)) + count (0);
    manyProperties += count (0);
    constexpr auto oversized = static_cast<std::uint32_t> (nvx30d::processor::maxStateBytes);
    const auto array = [] (const Bytes& element)
    {
        const Bytes elements = count (1) + element;
        return count (static_cast<std::uint32_t> (elements.size() + 1)) + '\x07' + elements;
    };
    const Bytes nanTwice = name ("NVX30D") + count (2) + name ("p") + array (stringValue ("x")) + name ("p") +
                           array (doubleValue (std::numeric_limits<double>::quiet_NaN())) + count (0);
    constexpr auto tooManyTrees = static_cast<std::uint32_t> (nvx30d::processor::maxStateElements);
    Bytes manyTrees = name ("NVX30D") + count (0) + count (tooManyTrees);
    for (std::uint32_t i = 0; i < tooManyTrees; ++i)
        manyTrees += name ("t" + std::to_string (i)) + count (0) + count (0);

    return {
        {"a child count of 2^31 - 1", name ("NVX30D") + count (0) + count (0x7fffffff)},
        {"an array of 2^31 - 1 elements",
         name ("NVX30D") + count (1) + name ("p") + count (6) + '\x07' + count (0x7fffffff) + count (0)},
        {"a binary value of 2 GB",
         name ("NVX30D") + count (1) + name ("p") + count (0x7fffffff) + '\x08' + count (0)},
        {"a negative count of -2^31", name ("NVX30D") + Bytes ("\x84\x00\x00\x00\x80", 5)},
        {"a child count of -2^31 after a double",
         name ("NVX30D") + count (1) + name ("p") + doubleValue (1.5) + Bytes ("\x84\x00\x00\x00\x80", 5)},
        {"100000 nested children", deep},
        // Each property is looked up among those before it, so the time grows with the square.
        {"one tree with more properties than allowed", manyProperties},
        // Each new name goes into JUCE's pool of names, at a cost that grows faster than their number.
        {"more trees and properties than allowed", manyTrees},
        // The reader compares a property given twice with its earlier value; arrays go element
        // by element, through text where the types differ, and a NaN's text is undefined.
        {"a property given twice, as an array of text and of a NaN", nanTwice},
        {"a property given twice as an empty binary value", name ("NVX30D") + count (2) + name ("p") +
                                                                count (1) + '\x08' + name ("p") + count (1) +
                                                                '\x08' + count (0)},
        {"a state over 1 MiB", state ({name ("PARAM") + count (1) + name ("blob") + count (oversized + 1) +
                                       '\x08' + Bytes (oversized, 'x') + count (0)})},
    };
}

struct ValueCase
{
    const char* what;
    Bytes value;
};

std::vector<ValueCase> valueCases()
{
    return {
        {"NaN", doubleValue (std::numeric_limits<double>::quiet_NaN())},
        {"infinity", doubleValue (std::numeric_limits<double>::infinity())},
        {"minus infinity", doubleValue (-std::numeric_limits<double>::infinity())},
        {"a double beyond a float", doubleValue (1.0e300)},
        {"far above the range", doubleValue (1.0e30)},
        {"far below the range", doubleValue (-1.0e30)},
        {"the text nan", stringValue ("nan")},
        {"a word", stringValue ("loud")},
        {"true", count (1) + '\x02'},
        {"nothing", count (0)},
    };
}
} // namespace

TEST (HostileState, MalformedBlobsChangeNothing)
{
    ScopedTestEnvironment environment;
    VerizidedAudioProcessor processor;
    const auto before = save (processor);
    for (const auto& malformed : malformedCases())
    {
        SCOPED_TRACE (malformed.what);
        restore (processor, malformed.bytes);
        EXPECT_EQ (save (processor), before);
    }
}

TEST (HostileState, EveryParameterEndsInsideItsRange)
{
    ScopedTestEnvironment environment;
    VerizidedAudioProcessor processor;
    const char* const ids[] = {ids::predrive, ids::postgain, ids::mix, ids::drivetype, ids::power};
    for (const auto& valueCase : valueCases())
    {
        SCOPED_TRACE (valueCase.what);
        std::vector<Bytes> children;
        for (const auto* id : ids)
            children.push_back (parameter (id, valueCase.value));
        restore (processor, state (children));
        expectEveryParameterInRange (processor);
    }
}

TEST (HostileState, BlobsCutShortRestoreWhatTheyStillHold)
{
    ScopedTestEnvironment environment;
    VerizidedAudioProcessor processor;
    auto& drive = *processor.treeState->getParameter (ids::predrive);
    drive.setValueNotifyingHost (drive.convertTo0to1 (1.5f));
    const auto saved = save (processor);
    const Bytes full (static_cast<const char*> (saved.getData()), saved.getSize());

    // JUCE reads every non-empty prefix as a tree, zeros standing in for the missing bytes.
    for (size_t length = 1; length <= full.size(); ++length)
    {
        SCOPED_TRACE ("the first " + std::to_string (length) + " bytes");
        ASSERT_TRUE (nvx30d::processor::isReadableStateBlob (full.data(), length));
        restore (processor, full.substr (0, length));
        expectEveryParameterInRange (processor);
    }

    // Without its last byte, the last child's child count, the state reads whole.
    VerizidedAudioProcessor other;
    restore (other, full.substr (0, full.size() - 1));
    EXPECT_EQ (save (other), saved);

    // The bare root: a tree with nothing in it, which changes no parameter; the root's
    // properties are the blob's, so the preset name goes.
    other.treeState->state.setProperty (ids::currentPreset, "Kept", nullptr);
    restore (other, name ("NVX30D"));
    EXPECT_FALSE (other.treeState->state.hasProperty (ids::currentPreset));
    for (auto* parameter : other.getParameters())
        EXPECT_EQ (parameter->getValue(),
                   processor.getParameters()[parameter->getParameterIndex()]->getValue());
}

// What JUCE reads as a tree is restored as JUCE reads it: text of any bytes, while a NaN (whose
// conversion to text is undefined) and a name that JUCE would save garbled are left out, so
// what they stood for takes its default and everything else restores, and saves again whole.
TEST (HostileState, StrayBytesAndNaNsRestoreTheRest)
{
    ScopedTestEnvironment environment;
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto root = [] (const Bytes& properties, int numProperties, const std::vector<Bytes>& children)
    {
        Bytes bytes = name ("NVX30D") + count (static_cast<std::uint32_t> (numProperties)) + properties +
                      count (static_cast<std::uint32_t> (children.size()));
        for (const auto& child : children)
            bytes += child;
        return bytes;
    };
    struct Case
    {
        const char* what;
        Bytes bytes;
        // Postgain starts at 3 dB, which a blob without it keeps.
        float predrive, postgain;
    };
    const Case cases[] = {
        {"a preset name holding the byte E9",
         root (name (ids::currentPreset) + stringValue ("V\xe9lo"), 1,
               {parameter (ids::predrive, doubleValue (1.5))}),
         1.5f, 3.0f},
        {"a property name ending in a lone 0xF0",
         root (name ("valu\xf0") + doubleValue (1.0), 1, {parameter (ids::predrive, doubleValue (1.5))}),
         1.5f, 3.0f},
        {"predrive NaN",
         state (
             {parameter (ids::predrive, doubleValue (nan)), parameter (ids::postgain, doubleValue (-12.0))}),
         0.32f, -12.0f},
        {"a child type name that is an overlong form",
         state ({name ("\xc0\xafx") + count (0) + count (0), parameter (ids::postgain, doubleValue (-12.0))}),
         0.32f, -12.0f},
        {"a NaN as a parameter id and as the preset name",
         root (name (ids::currentPreset) + doubleValue (nan), 1,
               {name ("PARAM") + count (1) + name ("id") + doubleValue (nan) + count (0),
                parameter (ids::postgain, doubleValue (-12.0))}),
         0.32f, -12.0f},
    };
    for (const auto& restoreCase : cases)
    {
        SCOPED_TRACE (restoreCase.what);
        VerizidedAudioProcessor processor;
        auto& postgain = *processor.treeState->getParameter (ids::postgain);
        postgain.setValueNotifyingHost (postgain.convertTo0to1 (3.0f));
        restore (processor, restoreCase.bytes);
        EXPECT_FLOAT_EQ (processor.treeState->getRawParameterValue (ids::predrive)->load(),
                         restoreCase.predrive);
        EXPECT_FLOAT_EQ (processor.treeState->getRawParameterValue (ids::postgain)->load(),
                         restoreCase.postgain);
        // What was restored saves and restores again to the same bytes.
        const auto saved = save (processor);
        VerizidedAudioProcessor other;
        other.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
        EXPECT_EQ (save (other), saved);
    }
}
