// Prints how long a state restore takes for blobs of a given size and shape, and how long a
// blob over the size limit takes to be refused.
//
// Shapes: "parameters" is a root with many children like the processor's own (an id and a
// value each); "properties" is a root with as many distinct properties as the bytes hold;
// "types" is a root with many children of distinct type names; "wide" is a root with
// children of the most properties that one tree may have.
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
#include <vector>

namespace
{
constexpr std::size_t mebibyte = 1u << 20;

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
    std::vector<std::uint8_t> bytes;
};

std::vector<std::uint8_t> parametersBlob (std::size_t targetBytes)
{
    BlobWriter writer;
    // Sized from one child's bytes, so that the blob ends near the target.
    constexpr std::size_t childBytes = 38;
    const auto numChildren = static_cast<std::uint32_t> (targetBytes / childBytes);
    writer.text ("NVX30D");
    writer.count (0);
    writer.count (numChildren);
    for (std::uint32_t i = 0; i < numChildren; ++i)
    {
        writer.text ("PARAM");
        writer.count (2);
        writer.text ("id");
        writer.count (11);
        writer.bytes.push_back (5);
        writer.text ("p" + std::to_string (10000000 + i));
        writer.text ("value");
        writer.intValue (static_cast<std::int32_t> (i));
        writer.count (0);
    }
    return writer.bytes;
}

std::vector<std::uint8_t> propertiesBlob (std::size_t targetBytes)
{
    BlobWriter writer;
    constexpr std::size_t propertyBytes = 16;
    const auto numProperties = static_cast<std::uint32_t> (targetBytes / propertyBytes);
    writer.text ("NVX30D");
    writer.count (numProperties);
    for (std::uint32_t i = 0; i < numProperties; ++i)
    {
        writer.text ("p" + std::to_string (1000000 + i));
        writer.intValue (static_cast<std::int32_t> (i));
    }
    writer.count (0);
    return writer.bytes;
}

std::vector<std::uint8_t> typesBlob (std::size_t targetBytes)
{
    BlobWriter writer;
    constexpr std::size_t childBytes = 11;
    const auto numChildren = static_cast<std::uint32_t> (targetBytes / childBytes);
    writer.text ("NVX30D");
    writer.count (0);
    writer.count (numChildren);
    for (std::uint32_t i = 0; i < numChildren; ++i)
    {
        writer.text ("t" + std::to_string (1000000 + i));
        writer.count (0);
        writer.count (0);
    }
    return writer.bytes;
}

// The median time of run, each time after prepare, which is not timed.
// Children with as many properties as one tree may have: the slowest shape that is restored.
std::vector<std::uint8_t> wideBlob (std::size_t targetBytes)
{
    BlobWriter writer;
    constexpr std::size_t propertyBytes = 16;
    const auto numProperties = static_cast<std::uint32_t> (nvx30d::processor::maxStatePropertiesPerTree);
    const auto numChildren = static_cast<std::uint32_t> (targetBytes / (propertyBytes * numProperties));
    writer.text ("NVX30D");
    writer.count (0);
    writer.count (numChildren);
    for (std::uint32_t child = 0; child < numChildren; ++child)
    {
        writer.text ("w");
        writer.count (numProperties);
        for (std::uint32_t i = 0; i < numProperties; ++i)
        {
            writer.text ("p" + std::to_string (1000000 + child * numProperties + i));
            writer.intValue (static_cast<std::int32_t> (i));
        }
        writer.count (0);
    }
    return writer.bytes;
}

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

struct Shape
{
    const char* name;
    std::vector<std::uint8_t> (*make) (std::size_t);
};
} // namespace

int main (int argc, char** argv)
{
    const int repeats = argc > 1 ? std::max (1, std::atoi (argv[1])) : 3;
    ScopedTestEnvironment environment;
    juce::ScopedJuceInitialiser_GUI juce;
    VerizidedAudioProcessor processor;
    juce::MemoryBlock defaultState;
    processor.getStateInformation (defaultState);

    const Shape shapes[] = {{"parameters", parametersBlob},
                            {"properties", propertiesBlob},
                            {"types", typesBlob},
                            {"wide", wideBlob}};
    std::printf ("%-12s %10s %12s %12s\n", "shape", "bytes", "restore s", "saved bytes");
    for (const auto& shape : shapes)
        for (const auto size : {mebibyte / 4, mebibyte / 2, mebibyte - 64, 2 * mebibyte})
        {
            const auto blob = shape.make (size);
            juce::MemoryBlock after;
            const auto seconds = medianSeconds (
                repeats,
                [&] {
                    processor.setStateInformation (defaultState.getData(),
                                                   static_cast<int> (defaultState.getSize()));
                },
                [&] { processor.setStateInformation (blob.data(), static_cast<int> (blob.size())); });
            processor.getStateInformation (after);
            std::printf ("%-12s %10zu %12.4f %12zu\n", shape.name, blob.size(), seconds, after.getSize());
        }
    return 0;
}
