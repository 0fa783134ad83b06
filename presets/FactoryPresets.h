#pragma once

#include <juce_core/juce_core.h>

/** Name of the sub-folder of the preset folder that holds the factory presets. */
inline constexpr const char* factoryPresetFolderName = "Factory";

/** Writes each embedded factory preset that is missing into the "Factory" sub-folder of
    presetDirectory, creating that folder first, as "<preset name><extension>".

    Anything already at a preset's path, whatever it holds, is left alone, so a factory
    preset the user has changed stays as it is, and a deleted one comes back. Nothing
    else in presetDirectory is touched. Each file is written whole or not at all. When the
    folder cannot be made or a file cannot be written, that preset is skipped silently.

    Runs on the thread that constructs the processor. */
void installFactoryPresets (const juce::File& presetDirectory, const juce::String& extension);
