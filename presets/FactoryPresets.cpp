#include "presets/FactoryPresets.h"

#include "processor/ParameterIds.h"
#include "resources/Resources.h"

#include <juce_data_structures/juce_data_structures.h>

namespace
{
// Every factory preset stores its own name, as every preset saved from the preset bar does;
// the file is named after it so that the preset box finds the item of the loaded preset.
juce::String storedName (const resources::Resource& preset)
{
    const auto tree = juce::ValueTree::readFromData (preset.data, static_cast<size_t> (preset.size));
    return juce::File::createLegalFileName (tree[ids::currentPreset].toString());
}
} // namespace

void installFactoryPresets (const juce::File& presetDirectory, const juce::String& extension)
{
    const auto folder = presetDirectory.getChildFile (factoryPresetFolderName);
    if (!folder.isDirectory() && folder.createDirectory().failed())
        return;

    for (const auto& preset : resources::factoryPresets())
    {
        const auto name = storedName (preset);
        if (name.isEmpty())
            continue;
        const auto file = folder.getChildFile (name + extension);
        // replaceWithData goes through a temporary file, so a crash mid-write never leaves
        // a truncated preset that would then pass for one the user has changed.
        if (!file.exists())
            file.replaceWithData (preset.data, static_cast<size_t> (preset.size));
    }
}
