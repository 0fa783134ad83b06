#include "presets/ProcessorPresetManager.h"

#include "presets/FactoryPresets.h"
#include "presets/PresetFileReader.h"
#include "processor/ParameterIds.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>

namespace
{
constexpr int fileBufferBytes = 16384;
// The longest file name that the file systems in use take.
constexpr int maxFileNameBytes = 255;
constexpr const char* defaultPresetName = "Default";
constexpr const char* newPresetName = "New Preset";
constexpr const char* temporaryPrefix = ".save-";
constexpr const char* temporarySuffix = ".tmp";
// A save's temporary file older than this was left by a save that never finished.
constexpr juce::int64 staleTemporaryMilliseconds = 60 * 1000;
// How deep below the preset folder, and among how many entries, stale temporary files are
// looked for, so that a start never spends long on a crowded folder.
constexpr int maxTemporarySearchDepth = 8;
constexpr int maxTemporarySearchEntries = 4096;
} // namespace

ProcessorPresetManager::ProcessorPresetManager (juce::AudioProcessor& processorToUse,
                                                juce::AudioProcessorValueTreeState& treeStateToUse)
    : processor (processorToUse)
    , treeState (treeStateToUse)
    , presetModifiedId (ids::presetModified)
    , currentPresetId (ids::currentPreset)
    , presetDirectory (getDefaultPresetDirectory())
    , presetExtension (".rcp")
    , fileChooser (std::make_unique<NativePresetFileChooser>())
{
    if (presetDirectory.getFullPathName().isEmpty() || !presetDirectory.exists())
        presetDirectory.createDirectory();

    treeState.state.setProperty (currentPresetId, defaultPresetName, nullptr);
    treeState.state.setProperty (presetModifiedId, false, nullptr);

    const auto defaultPreset =
        presetDirectory.getChildFile (juce::String (defaultPresetName) + presetExtension);
    if (!defaultPreset.existsAsFile())
        savePresetInternal (nullptr, defaultPreset);

    installFactoryPresets (presetDirectory, presetExtension);
    int numEntriesSearched = 0;
    removeStaleTemporaryFiles (presetDirectory, 0, numEntriesSearched);

    treeState.state.addListener (&modificationTracker);
}

ProcessorPresetManager::~ProcessorPresetManager()
{
    // The tree outlives the manager and would otherwise go on calling a destroyed tracker.
    treeState.state.removeListener (&modificationTracker);
}

juce::File ProcessorPresetManager::getDefaultPresetDirectory()
{
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
        .getChildFile ("Orvalis/Presets/NVX30D/");
}

void ProcessorPresetManager::savePresetInternal (juce::ValueTree::Listener* listenerToExclude,
                                                 juce::File file,
                                                 std::function<void (const juce::Result&)> onFinished)
{
    if (file != juce::File())
    {
        const auto result = writePresetFile (listenerToExclude, file);
        if (onFinished != nullptr)
            onFinished (result);
        return;
    }

    PresetFileChooser::Request request;
    request.purpose = PresetFileChooser::Purpose::save;
    request.title = "Choose output file location...";
    request.initialFile = getProposedSaveFile();
    request.filePatterns = "*" + presetExtension;

    // The state is read when the user answers, not when the dialog opens, so edits made in between
    // are saved too.
    fileChooser->choose (
        request,
        [this, listenerToExclude, onFinished = std::move (onFinished)] (const juce::File& chosen)
        {
            if (chosen == juce::File())
                return;
            // A name typed without the extension would give a file that the
            // preset list never shows.
            const auto target = chosen.hasFileExtension (presetExtension)
                                    ? chosen
                                    : chosen.getSiblingFile (chosen.getFileName() + presetExtension);
            // A chosen "Lead.v2" arrives here as "Lead.v2.rcp", while "Lead.RCP" is kept as typed,
            // because the extension check ignores case.
            const auto result = writePresetFile (listenerToExclude, target);
            if (onFinished != nullptr)
                onFinished (result);
        });
}

juce::Result ProcessorPresetManager::loadPreset (const juce::File& file)
{
    return loadStateFile (processor, file);
}

void ProcessorPresetManager::runWithoutMarkingModified (const std::function<void()>& change)
{
    // A count and not a flag, so that nested calls keep marking off until the outermost one ends;
    // the destructor lowers it even if change throws. An edit that reaches the tree after change
    // has returned is marked as usual.
    struct Unmarked
    {
        std::atomic<int>& count;
        explicit Unmarked (std::atomic<int>& c)
            : count (c)
        {
            ++count;
        }
        ~Unmarked() { --count; }
    } unmarked (numUnmarkedChanges);
    change();
}

void ProcessorPresetManager::ModificationTracker::valueTreePropertyChanged (juce::ValueTree& tree,
                                                                            const juce::Identifier& property)
{
    manager.markModified (tree, property);
}

void ProcessorPresetManager::markModified (const juce::ValueTree& tree, const juce::Identifier& property)
{
    if (numUnmarkedChanges.load() > 0)
        return;
    auto& root = treeState.state;
    // Without this test, clearing the flag after a save would set it again at once. It applies to
    // the root alone: a property of the same name on a child tree still counts as an edit.
    if (tree == root && (property == presetModifiedId || property == currentPresetId))
        return;
    // A root that lacks the property reads as void, which converts to false, so the first edit
    // creates the flag.
    if (!static_cast<bool> (root[presetModifiedId]))
        root.setProperty (presetModifiedId, true, nullptr);
}

void ProcessorPresetManager::removeStaleTemporaryFiles (const juce::File& folder, int depth,
                                                        int& numEntriesSearched)
{
    // A save killed before its rename leaves its temporary file behind; one that is still
    // being written is younger than a minute. Links are not followed, so the search stays
    // inside the preset folder.
    const auto now = juce::Time::getCurrentTime();
    for (const auto& entry :
         juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
    {
        if (++numEntriesSearched > maxTemporarySearchEntries)
            return;
        const auto& file = entry.getFile();
        if (file.isSymbolicLink())
            continue;
        if (entry.isDirectory())
        {
            if (depth < maxTemporarySearchDepth)
                removeStaleTemporaryFiles (file, depth + 1, numEntriesSearched);
        }
        else if (file.getFileName().startsWith (temporaryPrefix) &&
                 file.getFileName().endsWith (temporarySuffix) &&
                 (now - entry.getModificationTime()).inMilliseconds() > staleTemporaryMilliseconds)
            file.deleteFile();
    }
}

juce::File ProcessorPresetManager::getProposedSaveFile() const
{
    const juce::String baseName (newPresetName);
    auto candidate = presetDirectory.getChildFile (baseName + presetExtension);
    // Folders count as taken too. With "New Preset.rcp" and "New Preset(2).rcp" present the loop
    // stops at counter 3. Nothing is reserved on disk.
    for (int counter = 2; candidate.exists(); ++counter)
        candidate =
            presetDirectory.getChildFile (baseName + "(" + juce::String (counter) + ")" + presetExtension);
    return candidate;
}

void ProcessorPresetManager::setFileChooser (std::unique_ptr<PresetFileChooser> newChooser)
{
    jassert (newChooser != nullptr);
    // A null chooser is ignored in release builds as well, since getFileChooser dereferences the
    // pointer unchecked.
    if (newChooser != nullptr)
        fileChooser = std::move (newChooser);
}

juce::String ProcessorPresetManager::writeWhole (const juce::File& file, const juce::MemoryBlock& state)
{
    int existingMode = -1;
    struct stat status
    {
    };
    if (::stat (file.getFullPathName().toRawUTF8(), &status) == 0)
    {
        // Someone made the preset read-only so that it would not change.
        if ((status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
            return "the preset is read-only";
        existingMode = static_cast<int> (status.st_mode & 07777);
    }

    // Write beside the target under a short name of its own, which fits wherever the
    // target's name does, and rename it over the target: a full disk or a crash never
    // leaves a truncated preset behind and the old one survives a failed save. A UUID keeps
    // saves on any number of threads and processes apart.
    const auto partial = file.getSiblingFile (temporaryPrefix + juce::Uuid().toString() + temporarySuffix);
    juce::String failure;
    {
        juce::FileOutputStream stream (partial, fileBufferBytes);
        if (!stream.openedOk())
            failure = stream.getStatus().getErrorMessage();
        else
        {
            const bool isWritten = stream.write (state.getData(), state.getSize());
            stream.flush();
            if (stream.getStatus().failed())
                failure = stream.getStatus().getErrorMessage();
            else if (!isWritten)
                failure = "the file could not be written";
        }
    }
    // A full disk may take part of a write without reporting an error.
    if (failure.isEmpty() && partial.getSize() != static_cast<juce::int64> (state.getSize()))
        failure = "the disk is full";
    // A preset replaced keeps its permissions.
    if (failure.isEmpty() && existingMode >= 0 &&
        ::chmod (partial.getFullPathName().toRawUTF8(), static_cast<mode_t> (existingMode)) != 0)
        failure = std::strerror (errno);
    if (failure.isEmpty() &&
        std::rename (partial.getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8()) != 0)
        failure = std::strerror (errno);
    if (failure.isNotEmpty())
        partial.deleteFile();
    return failure;
}

juce::Result ProcessorPresetManager::writePresetFile (juce::ValueTree::Listener* listenerToExclude,
                                                      const juce::File& file)
{
    const auto fail = [&file] (const juce::String& reason)
    { return juce::Result::fail ("cannot save " + file.getFullPathName() + ": " + reason); };

    // The state save also brings the tree up to date with the latest parameter values. The
    // file names itself and is unmodified by definition: both properties are set in the
    // saved copy, so that nothing that changes the live state meanwhile can reach the file.
    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    auto tree = juce::ValueTree::readFromData (saved.getData(), saved.getSize());
    if (!tree.isValid())
        return fail ("the state could not be saved");
    const auto name = file.getFileNameWithoutExtension();
    tree.setProperty (currentPresetId, name, nullptr);
    tree.setProperty (presetModifiedId, false, nullptr);
    juce::MemoryBlock state;
    {
        juce::MemoryOutputStream stream (state, false);
        tree.writeToStream (stream);
    }

    if (file.isDirectory())
        return fail ("a folder has that name");
    if (file.getFileName().getNumBytesAsUTF8() > maxFileNameBytes)
        return fail ("the name is too long");

    // A preset that is a symbolic link is saved into the file it leads to, so the link stays.
    auto target = file;
    if (file.isSymbolicLink())
    {
        std::error_code error;
        const auto linked = std::filesystem::canonical (file.getFullPathName().toStdString(), error);
        if (error)
            return fail ("it is a link that leads nowhere");
        target = juce::File (juce::String (linked.string()));
    }
    if (const auto written = writeWhole (target, state); written.isNotEmpty())
        return fail (written);

    auto& root = treeState.state;
    root.setPropertyExcludingListener (listenerToExclude, currentPresetId, name, nullptr);
    root.setPropertyExcludingListener (listenerToExclude, presetModifiedId, false, nullptr);
    return juce::Result::ok();
}
