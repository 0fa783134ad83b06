#pragma once

#include <juce_core/juce_core.h>

#include <ostream>

namespace nvx30d::processor
{
/** Makes a new, empty folder that no other processor uses, below parent (the system's temporary
    folder by default). Its name carries the id of this process, so that a later process can
    tell when its owner has gone. Message thread; touches the file system. */
[[nodiscard]] juce::File
createModelFolder (const juce::File& parent = juce::File::getSpecialLocation (juce::File::tempDirectory));

/** Deletes, with everything in them, the model folders below parent whose process no longer
    runs, as after a crash. Folders of running processes (this one included), folders whose
    name carries no process id, and everything else are left alone. Message thread. */
void removeStaleModelFolders (
    const juce::File& parent = juce::File::getSpecialLocation (juce::File::tempDirectory));

/** Writes the six embedded model documents into folder as "nvx01.json" to "nvx06.json", each
    file replaced and holding exactly the bytes of its document. When any file cannot be
    written, one line saying so goes to log; the models themselves never come from these files.
    Returns the six files in model-index order, written or not. Message thread. */
[[nodiscard]] juce::Array<juce::File> writeModelFiles (const juce::File& folder, std::ostream& log);

/** Deletes the given files in order, writing "Deleted file: " or "Failed to delete file: "
    followed by the full path and a newline to log for each, flushed after every line. A file that
    no longer exists counts as a failure. Then removes folder if it is left empty; nothing else
    in or outside it is touched. Message thread. */
void deleteModelFiles (const juce::Array<juce::File>& files, const juce::File& folder, std::ostream& log);
} // namespace nvx30d::processor
