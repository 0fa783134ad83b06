// Preset load through the preset selector: arbitrary bytes as a preset file in the preset
// folder, chosen in the selector's menu as the user would, then a block of audio and a save,
// with the selector's deferred updates delivered in between.
#include "fuzz/FuzzHost.h"
#include "presets/PresetBox.h"
#include "presets/ProcessorPresetManager.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace
{
constexpr const char* fuzzedPresetName = "Fuzzed";
// Long enough for the message loop to deliver what the load posted, short enough to keep
// thousands of inputs a minute.
constexpr int messageLoopMilliseconds = 1;

struct PresetFuzzState
{
    PresetFuzzState()
        : box (std::make_unique<PresetBox> (*FuzzHost::get().getProcessor().presetManager))
    {
    }

    std::unique_ptr<PresetBox> box;
};

int findItemIndex (const juce::ComboBox& box, const juce::String& text)
{
    for (int index = 0; index < box.getNumItems(); ++index)
        if (box.getItemText (index) == text)
            return index;
    return -1;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    auto& host = FuzzHost::get();
    static PresetFuzzState state;
    auto& box = *state.box;
    auto& manager = *host.getProcessor().presetManager;

    host.restoreDefaultState();
    const auto file = manager.presetDirectory.getChildFile (fuzzedPresetName + manager.presetExtension);
    // replaceWithData deletes the file for an empty input, which must be listed all the same.
    const bool isWritten =
        size > 0 ? file.replaceWithData (data, size) : (file.deleteFile() && file.create());
    if (!isWritten)
        fuzzFailure ("cannot write " + file.getFullPathName().toStdString());

    box.refreshMenu();
    const int index = findItemIndex (box, fuzzedPresetName);
    if (index < 0)
    {
        juce::String items;
        for (int i = 0; i < box.getNumItems(); ++i)
            items << "'" << box.getItemText (i) << "' ";
        fuzzFailure ("the preset menu of " + manager.presetDirectory.getFullPathName().toStdString() +
                     " does not list the fuzzed preset; it lists " + items.toStdString());
    }
    box.setSelectedId (0, juce::dontSendNotification);
    box.setSelectedItemIndex (index, juce::sendNotificationSync);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (messageLoopMilliseconds);

    host.checkParametersInRange();
    host.renderBlock();
    host.checkStateRoundTrip();
    return 0;
}
