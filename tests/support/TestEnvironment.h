#pragma once

#include <juce_core/juce_core.h>

/** Points HOME, the XDG folders and TMPDIR at a fresh temporary folder for the life of
    the object, so tests never touch the real user's documents, settings or presets.
    Restores the previous values and removes the folder afterwards. */
class ScopedTestEnvironment
{
public:
    ScopedTestEnvironment();
    ~ScopedTestEnvironment();

    const juce::File& getRoot() const noexcept { return root; }
    /** The preset folder that a processor made inside this environment uses. */
    juce::File getPresetDirectory() const;

    ScopedTestEnvironment (const ScopedTestEnvironment&) = delete;
    ScopedTestEnvironment& operator= (const ScopedTestEnvironment&) = delete;

private:
    juce::File root;
    juce::StringPairArray previous;
};
