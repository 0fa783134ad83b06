#pragma once

#include <juce_core/juce_core.h>

#include <ostream>

namespace nvx30d::processor
{
/** The lock that marks a model folder as in use: a file inside the folder, held open and locked
    with flock for the life of this object. The lock is the kernel's, so it tells processes in
    any PID namespace that share the folder's file system (a sandboxed host shares the
    temporary folder with a PID space of its own) that the owner is alive, and it goes when the
    owner dies however it dies. Move-only; any thread. */
class ModelFolderLock
{
public:
    ModelFolderLock() = default;
    ~ModelFolderLock();
    ModelFolderLock (ModelFolderLock&& other) noexcept;
    ModelFolderLock& operator= (ModelFolderLock&& other) noexcept;
    ModelFolderLock (const ModelFolderLock&) = delete;
    ModelFolderLock& operator= (const ModelFolderLock&) = delete;

    /** Opens (creating it) and locks file; an object that holds nothing when either fails. */
    [[nodiscard]] static ModelFolderLock acquire (const juce::File& file);
    /** True while the lock is held. */
    bool isHeld() const noexcept { return descriptor >= 0; }

private:
    explicit ModelFolderLock (int fileDescriptor) noexcept
        : descriptor (fileDescriptor)
    {
    }
    int descriptor = -1;
};

/** The name of the lock file inside every model folder. */
inline constexpr const char* modelFolderLockName = ".owner.lock";

/** Makes a new, empty folder that no other processor uses, below parent (the system's temporary
    folder by default), and holds its lock in lock until lock is destroyed or reassigned. The
    folder appears under its final name with its lock already held, so no other process ever
    sees it unlocked while its owner lives. Its name carries the id of this process, for
    people looking at the folder. Message thread; touches the file system. */
[[nodiscard]] juce::File
createModelFolder (ModelFolderLock& lock,
                   const juce::File& parent = juce::File::getSpecialLocation (juce::File::tempDirectory));

/** Deletes, with everything in them, the model folders below parent whose lock nobody holds:
    their owner has ended, as after a crash. A folder whose lock is held (whatever its name
    says of its process), a folder without a lock file (its owner cannot be told), a link, and
    everything else are left alone. Message thread. */
void removeStaleModelFolders (
    const juce::File& parent = juce::File::getSpecialLocation (juce::File::tempDirectory));

/** Writes the six embedded model documents into folder as "nvx01.json" to "nvx06.json", each
    file replaced and holding exactly the bytes of its document. When any file cannot be
    written, one line saying so goes to log; the models themselves never come from these files.
    Returns the six files in model-index order, written or not. Message thread. */
[[nodiscard]] juce::Array<juce::File> writeModelFiles (const juce::File& folder, std::ostream& log);

/** Deletes the given files in order, writing "Deleted file: " or "Failed to delete file: "
    followed by the full path and a newline to log for each, flushed after every line. A file that
    no longer exists counts as a failure. Then removes the folder's lock file and the folder if it
    is left empty; nothing else in or outside it is touched. Message thread. */
void deleteModelFiles (const juce::Array<juce::File>& files, const juce::File& folder, std::ostream& log);
} // namespace nvx30d::processor
