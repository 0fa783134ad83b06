#include "processor/ModelProvisioning.h"

#include "resources/Resources.h"

namespace nvx30d::processor
{
namespace
{
constexpr size_t writeBufferBytes = 16384;
}

juce::File createModelFolder()
{
    // A fresh UUID per instance keeps processors of one or several host processes apart.
    auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getChildFile ("NVX30D-models-" + juce::Uuid().toString());
    folder.createDirectory();
    return folder;
}

juce::Array<juce::File> writeModelFiles (const juce::File& folder)
{
    juce::Array<juce::File> files;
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
        files.add (file);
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
