#include "presets/PresetFileReader.h"

#include "processor/ParameterIds.h"
#include "processor/StateBlob.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
juce::Result failure (const juce::File& file, const juce::String& reason)
{
    return juce::Result::fail ("cannot read " + file.getFullPathName() + ": " + reason);
}

// Closes the descriptor when the read is over, whatever its outcome.
struct ScopedDescriptor
{
    explicit ScopedDescriptor (int fd) noexcept
        : descriptor (fd)
    {
    }
    ~ScopedDescriptor()
    {
        if (descriptor >= 0)
            ::close (descriptor);
    }
    ScopedDescriptor (const ScopedDescriptor&) = delete;
    ScopedDescriptor& operator= (const ScopedDescriptor&) = delete;

    const int descriptor;
};

// Whether the tree names any of the processor's parameters or either preset property. Any
// text reads as a tree of its own type with nothing in it, which a host restore takes as
// it comes but which is no preset.
bool holdsState (juce::AudioProcessor& processor, const juce::ValueTree& tree)
{
    if (!tree.isValid())
        return false;
    if (tree.hasProperty (ids::currentPreset) || tree.hasProperty (ids::presetModified))
        return true;
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            if (tree.getChildWithProperty ("id", ranged->getParameterID()).isValid())
                return true;
    return false;
}
} // namespace

juce::Result readPresetFile (const juce::File& file, juce::MemoryBlock& data)
{
    data.reset();
    const auto path = file.getFullPathName();
    if (path.isEmpty())
        return juce::Result::fail ("no file given");

    // Non-blocking, so that opening a FIFO returns at once instead of waiting for a writer;
    // what is opened is then checked to be a regular file before a byte is read.
    const ScopedDescriptor fd (::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.descriptor < 0)
        return failure (file, std::strerror (errno));

    struct stat status
    {
    };
    if (::fstat (fd.descriptor, &status) != 0)
        return failure (file, std::strerror (errno));
    if (!S_ISREG (status.st_mode))
        return failure (file, "not a regular file");
    if (status.st_size < 0 || static_cast<std::size_t> (status.st_size) > maxPresetFileBytes)
        return failure (file, "larger than " + juce::String (maxPresetFileBytes) + " bytes");

    // One byte more than the size, so that a file that grows while it is read is recognised
    // rather than cut.
    const auto expected = static_cast<std::size_t> (status.st_size);
    juce::MemoryBlock buffer (expected + 1);
    std::size_t total = 0;
    while (total < buffer.getSize())
    {
        const auto numRead =
            ::read (fd.descriptor, static_cast<char*> (buffer.getData()) + total, buffer.getSize() - total);
        if (numRead < 0)
        {
            if (errno == EINTR)
                continue;
            return failure (file, std::strerror (errno));
        }
        if (numRead == 0)
            break;
        total += static_cast<std::size_t> (numRead);
    }
    if (total > expected)
        return failure (file, "it changed while it was read");

    data.replaceAll (buffer.getData(), total);
    return juce::Result::ok();
}

juce::Result loadStateFile (juce::AudioProcessor& processor, const juce::File& file)
{
    juce::MemoryBlock bytes;
    if (const auto read = readPresetFile (file, bytes); read.failed())
        return read;
    if (!holdsState (processor, nvx30d::processor::readStateTree (bytes.getData(), bytes.getSize())))
        return juce::Result::fail ("cannot load " + file.getFullPathName() + ": it holds no saved state");
    processor.setStateInformation (bytes.getData(), static_cast<int> (bytes.getSize()));
    return juce::Result::ok();
}
