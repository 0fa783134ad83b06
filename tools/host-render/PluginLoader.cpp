#include "PluginLoader.h"

#include <cstdlib>
#include <optional>

namespace
{
/** Points HOME at an empty folder for the life of the object. The LV2 format scans ~/.lv2
    when it is made, and a copy installed there would hide the bundle asked for: a host keeps
    the first bundle it finds for a URI. */
class ScopedEmptyHome
{
public:
    ScopedEmptyHome()
    {
        if (const auto* value = std::getenv ("HOME"); value != nullptr)
            previous = juce::String (value);
        setenv ("HOME", folder.getFile().getFullPathName().toRawUTF8(), 1);
    }

    ~ScopedEmptyHome()
    {
        if (previous.has_value())
            setenv ("HOME", previous->toRawUTF8(), 1);
        else
            unsetenv ("HOME");
    }

    ScopedEmptyHome (const ScopedEmptyHome&) = delete;
    ScopedEmptyHome& operator= (const ScopedEmptyHome&) = delete;

private:
    juce::TemporaryFile folder; // never created, so ~/.lv2 does not exist
    std::optional<juce::String> previous;
};
} // namespace

juce::String readLv2PluginUri (const juce::File& bundle, juce::String& error)
{
    const auto manifest = bundle.getChildFile ("manifest.ttl");
    if (!manifest.existsAsFile())
    {
        error = "cannot load " + bundle.getFullPathName() + ": no manifest.ttl";
        return {};
    }

    // The manifest JUCE writes has one plug-in subject, "<URI>" on its own line, followed by
    // its class. Other subjects (the UI, presets) have other classes.
    const auto text = manifest.loadFileAsString();
    const auto classIndex = text.indexOf ("a lv2:Plugin");
    const auto open = classIndex < 0 ? -1 : text.substring (0, classIndex).lastIndexOfChar ('<');
    const auto close = open < 0 ? -1 : text.indexOfChar (open, '>');
    if (close < 0 || close > classIndex)
    {
        error = "cannot load " + bundle.getFullPathName() + ": manifest.ttl declares no lv2:Plugin";
        return {};
    }
    return text.substring (open + 1, close);
}

std::unique_ptr<HostedPlugin> loadPluginBundle (const juce::File& bundle, double sampleRate, int blockSize,
                                                juce::String& error)
{
    if (!bundle.isDirectory())
    {
        error = "cannot load " + bundle.getFullPathName() + ": no such bundle";
        return nullptr;
    }

    auto hosted = std::make_unique<HostedPlugin>();
    juce::AudioPluginFormat* format = nullptr;
    juce::String identifier;

    if (bundle.hasFileExtension ("vst3"))
    {
        format = new juce::VST3PluginFormat();
        hosted->formats.addFormat (format);
        identifier = bundle.getFullPathName();
    }
    else if (bundle.hasFileExtension ("lv2"))
    {
        identifier = readLv2PluginUri (bundle, error);
        if (identifier.isEmpty())
            return nullptr;
        {
            const ScopedEmptyHome emptyHome;
            format = new juce::LV2PluginFormat();
        }
        hosted->formats.addFormat (format);
        // Scanning a folder loads every bundle inside it into the format's world, so the
        // plug-in's URI then resolves to this bundle.
        format->searchPathsForPlugins (juce::FileSearchPath (bundle.getParentDirectory().getFullPathName()),
                                       false, false);
    }
    else
    {
        error = "cannot load " + bundle.getFullPathName() + ": not a .vst3 or .lv2 bundle";
        return nullptr;
    }

    juce::OwnedArray<juce::PluginDescription> descriptions;
    format->findAllTypesForFile (descriptions, identifier);
    if (descriptions.isEmpty())
    {
        error = "cannot load " + bundle.getFullPathName() + ": the " + format->getName() +
                " host found no plug-in in it";
        return nullptr;
    }
    // A copy in a system folder (/usr/lib/lv2, /usr/local/lib/lv2) with the same URI wins over
    // this bundle. The description carries the time of the bundle the host took.
    if (format->getName() == juce::LV2PluginFormat::getFormatName() &&
        descriptions[0]->lastFileModTime != bundle.getLastModificationTime())
    {
        error = "cannot load " + bundle.getFullPathName() + ": another bundle declares " + identifier +
                " in a folder the LV2 host scans first; remove that copy";
        return nullptr;
    }

    juce::String message;
    hosted->instance =
        hosted->formats.createPluginInstance (*descriptions[0], sampleRate, blockSize, message);
    if (hosted->instance == nullptr)
    {
        error = "cannot load " + bundle.getFullPathName() + ": " +
                (message.isNotEmpty() ? message : "no instance");
        return nullptr;
    }
    return hosted;
}
