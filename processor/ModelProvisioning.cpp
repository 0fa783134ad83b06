#include "processor/ModelProvisioning.h"

#include "resources/Resources.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <utility>

namespace nvx30d::processor
{
namespace
{
const juce::String folderPrefix = "NVX30D-models-";
// A folder is made under this name and renamed once its lock is held.
const juce::String stagingPrefix = ".NVX30D-new-";

// Replaces file with the bytes of document. The files live only as long as the instance and
// are read back by this process, so they are not synced to the disk: syncing six files took
// most of a later instance's construction.
bool writeWholeFile (const juce::File& file, const resources::Resource& document)
{
    const int descriptor = ::open (file.getFullPathName().toRawUTF8(),
                                   O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (descriptor < 0)
        return false;
    auto remaining = document.isEmpty() ? size_t{0} : static_cast<size_t> (document.size);
    const auto* bytes = document.data;
    bool isWritten = true;
    while (remaining > 0 && isWritten)
    {
        const auto written = ::write (descriptor, bytes, remaining);
        if (written < 0 && errno == EINTR)
            continue;
        isWritten = written > 0;
        if (isWritten)
        {
            bytes += written;
            remaining -= static_cast<size_t> (written);
        }
    }
    return ::close (descriptor) == 0 && isWritten;
}

// Removes folder when its lock file exists and nobody holds the lock. Taking the lock is the
// test, and it is held while the folder goes, so two processes never both remove it.
void removeIfOwnerGone (const juce::File& folder)
{
    const auto lockFile = folder.getChildFile (modelFolderLockName);
    const int descriptor = ::open (lockFile.getFullPathName().toRawUTF8(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (descriptor < 0)
        return;
    if (::flock (descriptor, LOCK_EX | LOCK_NB) == 0)
        folder.deleteRecursively();
    ::close (descriptor);
}
} // namespace

ModelFolderLock::~ModelFolderLock()
{
    if (descriptor >= 0)
        ::close (descriptor);
}

ModelFolderLock::ModelFolderLock (ModelFolderLock&& other) noexcept
    : descriptor (std::exchange (other.descriptor, -1))
{
}

ModelFolderLock& ModelFolderLock::operator= (ModelFolderLock&& other) noexcept
{
    if (this != &other)
    {
        if (descriptor >= 0)
            ::close (descriptor);
        descriptor = std::exchange (other.descriptor, -1);
    }
    return *this;
}

ModelFolderLock ModelFolderLock::acquire (const juce::File& file)
{
    const int descriptor =
        ::open (file.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0)
        return {};
    if (::flock (descriptor, LOCK_EX | LOCK_NB) != 0)
    {
        ::close (descriptor);
        return {};
    }
    return ModelFolderLock (descriptor);
}

juce::File createModelFolder (ModelFolderLock& lock, const juce::File& parent)
{
    // A fresh UUID keeps the instances of one process apart.
    const auto id = juce::Uuid().toString();
    auto folder = parent.getChildFile (folderPrefix + juce::String (static_cast<int> (getpid())) + "-" + id);
    const auto staging = parent.getChildFile (stagingPrefix + id);
    if (!staging.createDirectory())
        return folder;
    lock = ModelFolderLock::acquire (staging.getChildFile (modelFolderLockName));
    // The lock is on the file, not on its path, so it holds across the rename.
    if (!lock.isHeld() || !staging.moveFileTo (folder))
        return staging;
    return folder;
}

void removeStaleModelFolders (const juce::File& parent)
{
    for (const auto& entry : juce::RangedDirectoryIterator (parent, false, "*", juce::File::findDirectories))
    {
        const auto folder = entry.getFile();
        const auto name = folder.getFileName();
        if ((name.startsWith (folderPrefix) || name.startsWith (stagingPrefix)) && !folder.isSymbolicLink())
            removeIfOwnerGone (folder);
    }
}

juce::Array<juce::File> writeModelFiles (const juce::File& folder, std::ostream& log)
{
    juce::Array<juce::File> files;
    bool isEveryFileWritten = true;
    for (int modelIndex = 0; modelIndex < resources::numModels; ++modelIndex)
    {
        const auto file = folder.getChildFile (resources::modelFileName (modelIndex));
        isEveryFileWritten =
            writeWholeFile (file, resources::modelDocument (modelIndex)) && isEveryFileWritten;
        files.add (file);
    }

    if (!isEveryFileWritten)
    {
        log << "Could not write the model files to " << folder.getFullPathName().toRawUTF8()
            << "; the models are read from memory\n";
        log.flush();
    }
    return files;
}

void deleteModelFiles (const juce::Array<juce::File>& files, const juce::File& folder, std::ostream& log)
{
    for (const auto& file : files)
    {
        // File::deleteFile() also reports success for a file that is already gone.
        const bool isDeleted = file.existsAsFile() && file.deleteFile();
        log << (isDeleted ? "Deleted file: " : "Failed to delete file: ")
            << file.getFullPathName().toRawUTF8() << "\n";
        log.flush();
    }

    // Removing a directory fails while anything is left inside, so foreign files survive.
    if (folder.isDirectory())
    {
        folder.getChildFile (modelFolderLockName).deleteFile();
        folder.deleteFile();
    }
}
} // namespace nvx30d::processor
