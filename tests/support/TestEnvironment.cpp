/*
 * Gives a test its own home, documents, settings and temp folders by pointing environment
 * variables into a randomly named folder. The constructor remembers the old values before
 * overwriting them; the destructor puts them back and deletes the folder. The variables belong to
 * the whole process, so overlapping instances must end in reverse order.
 */
#include "support/TestEnvironment.h"

#include <cstdlib>

namespace
{
const char* const variables[] = {"HOME", "XDG_DOCUMENTS_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "TMPDIR"};
// Keeps a variable that was not set apart from one set to empty text, which the destructor must
// restore differently.
const char* const unsetMarker = "\x01unset";
} // namespace

ScopedTestEnvironment::ScopedTestEnvironment()
{
    // Looked up before TMPDIR changes below, so the root lies in the outer temp folder.
    root = juce::File::getSpecialLocation (juce::File::tempDirectory)
               .getChildFile ("nvx30d-test-" +
                              juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
    root.createDirectory();

    for (auto* name : variables)
    {
        const auto* value = std::getenv (name);
        previous.set (name, value != nullptr ? juce::String (value) : juce::String (unsetMarker));
    }

    const auto home = root.getChildFile ("home");
    const auto documents = home.getChildFile ("Documents");
    const auto config = home.getChildFile (".config");
    const auto tmp = root.getChildFile ("tmp");
    for (auto& folder : {documents, config, home.getChildFile (".local/share"), tmp})
        folder.createDirectory();

    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_DOCUMENTS_DIR", documents.getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_CONFIG_HOME", config.getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_DATA_HOME", home.getChildFile (".local/share").getFullPathName().toRawUTF8(), 1);
    setenv ("TMPDIR", tmp.getFullPathName().toRawUTF8(), 1);
}

ScopedTestEnvironment::~ScopedTestEnvironment()
{
    for (auto* name : variables)
    {
        const auto value = previous[name];
        if (value == unsetMarker)
            unsetenv (name);
        else
            setenv (name, value.toRawUTF8(), 1);
    }
    root.deleteRecursively();
}

juce::File ScopedTestEnvironment::getPresetDirectory() const
{
    return root.getChildFile ("home/Documents/Orvalis/Presets/NVX30D");
}
