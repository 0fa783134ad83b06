#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

/** A plug-in loaded from a built bundle through JUCE's hosting, with the format manager
    that made it. Message thread only. The instance is destroyed before the formats. */
struct HostedPlugin
{
    juce::AudioPluginFormatManager formats;
    std::unique_ptr<juce::AudioPluginInstance> instance;
};

/** Reads the URI of the plug-in that an LV2 bundle's manifest.ttl declares (the subject
    of the statement "a lv2:Plugin"). Returns an empty string, with `error` filled, when the
    manifest is missing or declares no plug-in. */
juce::String readLv2PluginUri (const juce::File& bundle, juce::String& error);

/** Loads the plug-in in `bundle`: a folder ending in ".vst3" as a VST3 plug-in, one
    ending in ".lv2" as the LV2 plug-in its manifest declares. The LV2 bundle is loaded
    from where it is, besides the folders JUCE scans by default (~/.lv2, /usr/lib/lv2,
    /usr/local/lib/lv2). Message thread only. Returns nothing, with a one-line `error`
    naming the bundle, when it cannot be loaded. */
std::unique_ptr<HostedPlugin> loadPluginBundle (const juce::File& bundle, double sampleRate, int blockSize,
                                                juce::String& error);
