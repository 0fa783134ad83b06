#pragma once

#include "processor/StateBlob.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstddef>

/** Largest preset or state file that is read: the largest state that is restored. */
inline constexpr std::size_t maxPresetFileBytes = nvx30d::processor::maxStateBytes;

/** Reads a preset or state file whole into data, replacing its content, on any thread.

    Only a regular file of at most maxPresetFileBytes is read, symbolic links followed. A
    device, a FIFO, a socket or a folder is refused without reading, and opening never waits
    on the other end of a FIFO, so no file name can hang or exhaust the caller. On failure
    data is left empty and the result says why in one sentence. */
juce::Result readPresetFile (const juce::File& file, juce::MemoryBlock& data);

/** Restores the processor's state from a preset or state file read by readPresetFile. A
    file that cannot be read, or whose bytes hold no state, changes nothing and gives a
    failure that names the file and the reason. */
juce::Result loadStateFile (juce::AudioProcessor& processor, const juce::File& file);
