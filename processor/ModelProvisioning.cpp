#include "processor/ModelProvisioning.h"

#include "resources/Resources.h"

#include <cerrno>
#include <signal.h>
#include <unistd.h>

namespace nvx30d::processor
{
namespace
{
constexpr size_t writeBufferBytes = 16384;
const juce::String folderPrefix = "NVX30D-models-";

// The process id in a folder name "NVX30D-models-<pid>-<uuid>", or 0 when it has none.
pid_t ownerOf (const juce::String& folderName)
{
    if (!folderName.startsWith (folderPrefix))
        return 0;
    const auto rest = folderName.substring (folderPrefix.length());
    const auto digits = rest.upToFirstOccurrenceOf ("-", false, false);
    if (digits.isEmpty() || digits.length() > 9 || !digits.containsOnly ("0123456789") ||
        !rest.containsChar ('-'))
        return 0;
    return static_cast<pid_t> (digits.getIntValue());
}

bool isRunning (pid_t pid)
{
    // EPERM means the process exists but belongs to someone else: it still runs.
    return pid == getpid() || kill (pid, 0) == 0 || errno != ESRCH;
}
} // namespace

juce::File createModelFolder (const juce::File& parent)
{
    // The process id tells later processes whether the owner still runs; a fresh UUID keeps
    // the instances of one process apart.
    auto folder = parent.getChildFile (folderPrefix + juce::String (static_cast<int> (getpid())) + "-" +
                                       juce::Uuid().toString());
    folder.createDirectory();
    return folder;
}

void removeStaleModelFolders (const juce::File& parent)
{
    for (const auto& entry :
         juce::RangedDirectoryIterator (parent, false, folderPrefix + "*", juce::File::findDirectories))
    {
        const auto folder = entry.getFile();
        const auto owner = ownerOf (folder.getFileName());
        if (owner > 0 && !folder.isSymbolicLink() && !isRunning (owner))
            folder.deleteRecursively();
    }
}

juce::Array<juce::File> writeModelFiles (const juce::File& folder, std::ostream& log)
{
    juce::Array<juce::File> files;
    bool isEveryFileWritten = true;
    for (int modelIndex = 0; modelIndex < resources::numModels; ++modelIndex)
    {
        const auto file = folder.getChildFile (resources::modelFileName (modelIndex));
        juce::FileOutputStream stream (file, writeBufferBytes);
        if (stream.openedOk())
        {
            // The stream opens an existing file for appending; start it again from nothing.
            stream.setPosition (0);
            stream.truncate();
            const auto document = resources::modelDocument (modelIndex);
            if (!document.isEmpty())
                stream.write (document.data, static_cast<size_t> (document.size));
            stream.flush();
        }
        isEveryFileWritten = isEveryFileWritten && stream.openedOk() && stream.getStatus().wasOk();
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
        folder.deleteFile();
}
} // namespace nvx30d::processor
