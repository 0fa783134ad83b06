#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>

/** Points HOME, the documents, the settings and TMPDIR at a scratch folder while it lives, so
    the processor's presets and model files never reach the user's own folders; restores them
    afterwards, so scratch folders never nest. */
class ScratchHome
{
public:
    ScratchHome()
        : root (juce::File::getSpecialLocation (juce::File::tempDirectory)
                    .getNonexistentChildFile ("nvx30d-bench", "", false))
    {
        for (auto* name : variables)
            if (const auto* value = std::getenv (name))
                previous.set (name, value);
        root.getChildFile ("Documents").createDirectory();
        root.getChildFile ("tmp").createDirectory();
        setenv ("HOME", root.getFullPathName().toRawUTF8(), 1);
        setenv ("XDG_DOCUMENTS_DIR", root.getChildFile ("Documents").getFullPathName().toRawUTF8(), 1);
        setenv ("XDG_CONFIG_HOME", root.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
        setenv ("TMPDIR", root.getChildFile ("tmp").getFullPathName().toRawUTF8(), 1);
    }

    ~ScratchHome()
    {
        for (auto* name : variables)
        {
            if (previous.containsKey (name))
                setenv (name, previous[name].toRawUTF8(), 1);
            else
                unsetenv (name);
        }
        root.deleteRecursively();
    }

    ScratchHome (const ScratchHome&) = delete;
    ScratchHome& operator= (const ScratchHome&) = delete;

private:
    static constexpr const char* variables[] = {"HOME", "XDG_DOCUMENTS_DIR", "XDG_CONFIG_HOME", "TMPDIR"};
    juce::File root;
    juce::StringPairArray previous;
};
