#include "presets/PresetFileChooser.h"

NativePresetFileChooser::~NativePresetFileChooser()
{
    // FileChooser drops its pending callback when it is destroyed, so nothing can call
    // back into an owner that is going away.
    dialog.reset();
}

void NativePresetFileChooser::choose (const Request& request, Callback onAnswer)
{
    if (isOpen)
    {
        if (onAnswer != nullptr)
            onAnswer (juce::File());
        return;
    }

    const auto isSave = request.purpose == Purpose::save;
    const auto flags =
        isSave ? juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles |
                     juce::FileBrowserComponent::warnAboutOverwriting
               : juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;

    // The previous dialog, if any, has finished; replacing it here rather than inside its
    // own callback keeps the FileChooser alive for as long as it is calling back.
    dialog = std::make_unique<juce::FileChooser> (request.title, request.initialFile, request.filePatterns,
                                                  true, false, nullptr);
    isOpen = true;
    dialog->launchAsync (flags,
                         [this, onAnswer = std::move (onAnswer)] (const juce::FileChooser& finished)
                         {
                             isOpen = false;
                             if (onAnswer != nullptr)
                                 onAnswer (finished.getResult());
                         });
}

void NativePresetFileChooser::showError (const juce::String& title, const juce::String& message)
{
    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, title, message);
}
