// Prints how long a state restore takes, on the message thread and on a thread of its own (as
// hosts make both), for blobs at and beyond the limits of the state check: the largest states
// that are restored, of each shape that costs JUCE's reader the most, and states that are
// refused.
//
// Usage: nvx30d_state_timing [repeats]   (default 3; the median is printed)
#include "processor/PluginProcessor.h"
#include "processor/StateBlob.h"
#include "support/TestEnvironment.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace
{
using nvx30d::processor::maxStateBytes;
using nvx30d::processor::maxStateElements;
using nvx30d::processor::maxStatePropertiesPerTree;

// The blob is written byte by byte in JUCE's value-tree stream format, since building such
// trees through juce::ValueTree would take longer than the restore being timed.
class BlobWriter
{
public:
    void text (const std::string& s)
    {
        bytes.insert (bytes.end(), s.begin(), s.end());
        bytes.push_back (0);
    }
    void count (std::uint32_t n)
    {
        if (n == 0)
        {
            bytes.push_back (0);
            return;
        }
        std::uint8_t magnitude[4];
        std::uint8_t numBytes = 0;
        for (; n != 0; n >>= 8)
            magnitude[numBytes++] = static_cast<std::uint8_t> (n & 0xff);
        bytes.push_back (numBytes);
        bytes.insert (bytes.end(), magnitude, magnitude + numBytes);
    }
    void intValue (std::int32_t value)
    {
        count (5);
        bytes.push_back (1);
        for (int i = 0; i < 4; ++i)
            bytes.push_back (static_cast<std::uint8_t> (static_cast<std::uint32_t> (value) >> (8 * i)));
    }
    void stringValue (const std::string& value)
    {
        count (static_cast<std::uint32_t> (value.size() + 2));
        bytes.push_back (5);
        text (value);
    }
    std::vector<std::uint8_t> bytes;
};

// A distinct name of three printable characters for each index up to 94^3: the shortest
// names give the most of them, each a new entry in JUCE's pool of names.
std::string shortName (std::uint32_t index)
{
    std::string name;
    for (int i = 0; i < 3; ++i, index /= 94)
        name += static_cast<char> ('!' + index % 94);
    return name;
}

// numTrees children of the root, each with numProperties int properties of distinct names.
std::vector<std::uint8_t> treesBlob (std::uint32_t numTrees, std::uint32_t numProperties)
{
    BlobWriter writer;
    writer.text ("NVX30D");
    writer.count (0);
    writer.count (numTrees);
    for (std::uint32_t tree = 0; tree < numTrees; ++tree)
    {
        writer.text (shortName (tree));
        writer.count (numProperties);
        for (std::uint32_t i = 0; i < numProperties; ++i)
        {
            writer.text ("p" + std::to_string (tree * numProperties + i));
            writer.intValue (static_cast<std::int32_t> (i));
        }
        writer.count (0);
    }
    return writer.bytes;
}

// The root with numProperties text properties that fill about numBytes.
std::vector<std::uint8_t> textBlob (std::size_t numBytes, std::uint32_t numProperties)
{
    BlobWriter writer;
    writer.text ("NVX30D");
    writer.count (numProperties);
    const std::string text (numBytes / numProperties - 16, 'x');
    for (std::uint32_t i = 0; i < numProperties; ++i)
    {
        writer.text ("t" + std::to_string (i));
        writer.stringValue (text);
    }
    writer.count (0);
    return writer.bytes;
}

// The median time of run, each time after prepare, which is not timed.
double medianSeconds (int repeats, const std::function<void()>& prepare, const std::function<void()>& run)
{
    std::vector<double> seconds;
    for (int i = 0; i < repeats; ++i)
    {
        prepare();
        const auto start = std::chrono::steady_clock::now();
        run();
        seconds.push_back (std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
    }
    std::sort (seconds.begin(), seconds.end());
    return seconds[seconds.size() / 2];
}

struct Case
{
    const char* what;
    std::vector<std::uint8_t> blob;
};

std::vector<Case> cases()
{
    constexpr auto numElements = static_cast<std::uint32_t> (maxStateElements);
    constexpr auto perTree = static_cast<std::uint32_t> (maxStatePropertiesPerTree);
    return {
        {"restored: 1 MiB of text in 16 properties", textBlob (maxStateBytes - 64, 16)},
        {"restored: the most trees, each a new name", treesBlob (numElements - 1, 0)},
        {"restored: the most properties, 1024 a tree", treesBlob (numElements / (perTree + 1), perTree)},
        {"refused: 2 MiB of text", textBlob (2 * maxStateBytes, 16)},
        {"refused: 1 MiB of trees", treesBlob (static_cast<std::uint32_t> (maxStateBytes / 6), 0)},
        {"refused: one tree of 1025 properties", treesBlob (1, perTree + 1)},
    };
}
} // namespace

int main (int argc, char** argv)
{
    const int repeats = argc > 1 ? std::max (1, std::atoi (argv[1])) : 3;
    ScopedTestEnvironment environment;
    juce::ScopedJuceInitialiser_GUI juce;
    VerizidedAudioProcessor processor;
    juce::MemoryBlock defaultState;
    processor.getStateInformation (defaultState);
    const auto restoreDefault = [&]
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        processor.setStateInformation (defaultState.getData(), static_cast<int> (defaultState.getSize()));
    };

    // "saved" is the size of the state saved afterwards; the default state's size means the
    // blob was refused.
    std::printf ("%-46s %10s %12s %16s %10s\n", "blob", "bytes", "message ms", "host thread ms", "saved");
    for (const auto& [what, blob] : cases())
    {
        const auto restore = [&, &blob = blob]
        { processor.setStateInformation (blob.data(), static_cast<int> (blob.size())); };
        const auto onMessageThread = medianSeconds (repeats, restoreDefault, restore);
        // A restore on another thread hands the tree to the message thread, which takes it over
        // in the next turn of its loop, outside the time measured.
        const auto onHostThread =
            medianSeconds (repeats, restoreDefault, [&] { std::thread (restore).join(); });
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        juce::MemoryBlock after;
        processor.getStateInformation (after);
        std::printf ("%-46s %10zu %12.3f %16.3f %10zu\n", what, blob.size(), 1000.0 * onMessageThread,
                     1000.0 * onHostThread, after.getSize());
    }
    return 0;
}
