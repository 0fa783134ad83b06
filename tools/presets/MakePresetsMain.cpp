// nvx30d-make-presets: writes the factory preset files from their table.
//
//     nvx30d-make-presets TABLE.json OUTPUT-FOLDER
//
// Each entry of the table's "presets" array gives a "name" and the values of "predrive",
// "drivetype", "postgain" and "mix". The preset named "Vocal Smooth" becomes
// OUTPUT-FOLDER/factoryPresetVocalSmooth.rcp: the processor's own state save with those
// values, power on, and the preset's name stored in it, unmodified, as a save from the
// preset bar would write it.

#include "processor/ParameterIds.h"
#include "processor/PluginProcessor.h"

#include <iostream>

namespace
{
constexpr auto toolName = "nvx30d-make-presets";
constexpr const char* valueIds[] = {ids::predrive, ids::drivetype, ids::postgain, ids::mix};

int fail (const juce::String& message)
{
    std::cerr << toolName << ": " << message << std::endl;
    return 1;
}

/** The file name an embedded factory preset goes by: "factoryPreset" and the name's letters
    and digits. */
juce::String resourceFileName (const juce::String& presetName)
{
    return "factoryPreset" +
           presetName.retainCharacters ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789") +
           ".rcp";
}

juce::String setValue (VerizidedAudioProcessor& processor, const char* id, const juce::var& value)
{
    auto* parameter = processor.treeState->getParameter (id);
    if (parameter == nullptr)
        return juce::String ("no parameter ") + id;
    if (!value.isDouble() && !value.isInt() && !value.isInt64())
        return juce::String (id) + " must be a number";
    const auto number = static_cast<float> (value);
    const auto range = parameter->getNormalisableRange();
    if (number < range.start || number > range.end)
        return juce::String (id) + " = " + juce::String (number) + " is outside " +
               juce::String (range.start) + " to " + juce::String (range.end);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (number));
    return {};
}

juce::String writePreset (const juce::var& entry, const juce::File& folder)
{
    const auto name = entry["name"].toString();
    if (name.isEmpty())
        return "a preset without a name";

    VerizidedAudioProcessor processor;
    for (const auto* id : valueIds)
        if (auto message = setValue (processor, id, entry[id]); message.isNotEmpty())
            return name + ": " + message;

    // Flush the parameter values into the tree, then name the state as a save would.
    processor.treeState->copyState();
    processor.treeState->state.setProperty (ids::currentPreset, name, nullptr);
    processor.treeState->state.setProperty (ids::presetModified, false, nullptr);

    juce::MemoryBlock state;
    processor.getStateInformation (state);
    const auto file = folder.getChildFile (resourceFileName (name));
    if (!file.replaceWithData (state.getData(), state.getSize()))
        return "cannot write " + file.getFullPathName();
    std::cout << file.getFileName() << std::endl;
    return {};
}
} // namespace

int main (int argc, char* argv[])
{
    if (argc != 3)
        return fail ("usage: nvx30d-make-presets TABLE.json OUTPUT-FOLDER");

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto tableFile = cwd.getChildFile (juce::CharPointer_UTF8 (argv[1]));
    const auto folder = cwd.getChildFile (juce::CharPointer_UTF8 (argv[2]));
    if (!folder.isDirectory())
        return fail ("no folder " + folder.getFullPathName());

    juce::var table;
    if (const auto result = juce::JSON::parse (tableFile.loadFileAsString(), table); result.failed())
        return fail (tableFile.getFullPathName() + ": " + result.getErrorMessage());
    const auto* presets = table["presets"].getArray();
    if (presets == nullptr || presets->isEmpty())
        return fail (tableFile.getFullPathName() + ": no \"presets\" array");

    juce::ScopedJuceInitialiser_GUI juce;
    for (const auto& entry : *presets)
        if (auto message = writePreset (entry, folder); message.isNotEmpty())
            return fail (message);
    return 0;
}
