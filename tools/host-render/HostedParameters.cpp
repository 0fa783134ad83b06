#include "HostedParameters.h"

#include "RenderCommandLine.h"

#include <cmath>

namespace
{
juce::String getHostedId (juce::AudioProcessorParameter& parameter)
{
    if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (&parameter))
        return hosted->getParameterID();
    return juce::String (parameter.getParameterIndex());
}

// JUCE's VST3 wrapper numbers a parameter by the hash code of its string ID, with the top
// bit cleared for hosts that reject negative IDs.
juce::String vst3IdFor (const juce::String& key)
{
    return juce::String (static_cast<juce::uint32> (key.hashCode()) & 0x7fffffffu);
}

// JUCE's LV2 wrapper writes a parameter's URI as the plug-in's URI, ':' and the ID with
// URL escapes, the '%' of an escape replaced by '_' ("poweR power" -> "poweR_20power").
juce::String lv2TailFor (const juce::String& key)
{
    return juce::URL::addEscapeChars (key, true).replaceCharacter ('%', '_');
}

bool parseSwitch (const juce::String& text, float& value)
{
    const auto lower = text.trim().toLowerCase();
    if (lower == "on" || lower == "true" || lower == "1")
        value = 1.0f;
    else if (lower == "off" || lower == "false" || lower == "0")
        value = 0.0f;
    else
        return false;
    return true;
}

} // namespace

juce::AudioProcessorParameter* findHostedParameter (juce::AudioPluginInstance& plugin,
                                                    const juce::String& key)
{
    const auto& parameters = plugin.getParameters();
    const std::function<bool (juce::AudioProcessorParameter&)> matchers[] = {
        [&] (auto& p) { return getHostedId (p) == key; },
        [&] (auto& p) { return getHostedId (p).endsWith (":" + lv2TailFor (key)); },
        [&] (auto& p) { return getHostedId (p) == vst3IdFor (key); },
        [&] (auto& p) { return p.getName (1024) == key; },
    };
    // The most specific kind of match wins, so a name can never shadow an ID.
    for (const auto& matches : matchers)
        for (auto* parameter : parameters)
            if (matches (*parameter))
                return parameter;
    return nullptr;
}

juce::String setHostedParameterFromText (juce::AudioPluginInstance& plugin, const juce::String& key,
                                         const juce::String& text)
{
    auto* parameter = findHostedParameter (plugin, key);
    if (parameter == nullptr)
        return "unknown parameter '" + key + "'";

    float normalised = 0.0f;
    // A VST3 host sees a switch as a parameter of two steps, an LV2 host as a toggle.
    if (parameter->isBoolean() || (parameter->isDiscrete() && parameter->getNumSteps() == 2))
    {
        if (!parseSwitch (text, normalised))
            return "value '" + text + "' for " + key + " is not on, off, 1 or 0";
    }
    else
    {
        double value = 0.0;
        if (!parseWholeNumber (text, value))
            return "value '" + text + "' for " + key + " is not a number";

        // The range as the plug-in shows it: the texts of both ends of the normalised range.
        const auto lowest = parameter->getText (0.0f, 64).getDoubleValue();
        const auto highest = parameter->getText (1.0f, 64).getDoubleValue();
        if (value < juce::jmin (lowest, highest) || value > juce::jmax (lowest, highest))
            return "value " + text + " for " + key + " is outside " + juce::String (lowest) + " to " +
                   juce::String (highest);
        // Steps of one (the recovery selector) are positions: 2.5 is none of them.
        const auto numSteps = parameter->getNumSteps();
        if (numSteps > 1 && numSteps == juce::roundToInt (std::abs (highest - lowest)) + 1 &&
            value != std::round (value))
            return "value " + text + " for " + key + " is not a whole number";
        normalised = parameter->getValueForText (text.trim());
    }

    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost (normalised);
    parameter->endChangeGesture();
    return {};
}

juce::String describeHostedParameters (juce::AudioPluginInstance& plugin)
{
    juce::String text;
    for (auto* parameter : plugin.getParameters())
        text << getHostedId (*parameter) << "\t" << parameter->getName (1024) << "\t"
             << parameter->getText (0.0f, 64) << " to " << parameter->getText (1.0f, 64) << "\t"
             << parameter->getCurrentValueAsText() << "\n";
    return text;
}
