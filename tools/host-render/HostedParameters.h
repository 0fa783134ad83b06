#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** Finds a parameter of a hosted plug-in by `key`: the ID the host sees (a number for
    VST3, the parameter's URI for LV2), the last part of an LV2 parameter URI (the
    plug-in's own parameter ID as the bundle writes it), the VST3 number that JUCE derives
    from a string parameter ID (the ID's hash code, top bit clear), or the parameter's
    name. Returns nullptr when nothing matches. */
juce::AudioProcessorParameter* findHostedParameter (juce::AudioPluginInstance& plugin,
                                                    const juce::String& key);

/** Sets a hosted parameter from text in the units the plug-in shows ("0.8", "-6"; on/off
    or 1/0 for switches), converting it through the plug-in's own text-to-value call, and
    notifies the plug-in the way a host's automation does. Returns an empty string, or a
    one-line message when the key is unknown or the value is not a number inside the
    range the plug-in reports. Message thread only. */
juce::String setHostedParameterFromText (juce::AudioPluginInstance& plugin, const juce::String& key,
                                         const juce::String& text);

/** One line per parameter: host ID, name, the range the plug-in shows and the current value. */
juce::String describeHostedParameters (juce::AudioPluginInstance& plugin);
