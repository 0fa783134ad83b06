#pragma once

#include <juce_core/juce_core.h>

#include <ostream>

namespace nvx30d::processor
{
/** Makes a new, empty folder that no other processor uses, below the system's temporary folder.
    Message thread; touches the file system. */
[[nodiscard]] juce::File createModelFolder();

/** Writes the six embedded model documents into folder as "nvx01.json" to "nvx06.json", each
    file replaced and holding exactly the bytes of its document. A file that cannot be opened is
    skipped silently. Returns the six files in model-index order, written or not. Message thread. */
[[nodiscard]] juce::Array<juce::File> writeModelFiles (const juce::File& folder);

/** Deletes the given files in order, writing "Deleted file: " or "Failed to delete file: "
    followed by the full path and a newline to log for each, flushed after every line. A file that
    no longer exists counts as a failure. Then removes folder if it is left empty; nothing else
    in or outside it is touched. Message thread. */
void deleteModelFiles (const juce::Array<juce::File>& files, const juce::File& folder, std::ostream& log);
} // namespace nvx30d::processor
