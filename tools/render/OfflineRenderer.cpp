#include "OfflineRenderer.h"

#include "BlockProcessing.h"

juce::String setParameterFromText (juce::AudioProcessor& processor, const juce::String& id,
                                   const juce::String& text)
{
    juce::RangedAudioParameter* parameter = nullptr;
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
            ranged != nullptr && ranged->getParameterID() == id)
            parameter = ranged;

    if (parameter == nullptr)
        return "unknown parameter '" + id + "'";

    const auto range = parameter->getNormalisableRange();
    const auto trimmed = text.trim().toLowerCase();
    double value = 0.0;
    if (trimmed == "on" || trimmed == "true")
        value = 1.0;
    else if (trimmed == "off" || trimmed == "false")
        value = 0.0;
    else if (trimmed.isNotEmpty() && trimmed.containsOnly ("0123456789.-+e"))
        value = trimmed.getDoubleValue();
    else
        return "value '" + text + "' for " + id + " is not a number";

    if (value < range.start || value > range.end)
        return "value " + text + " for " + id + " is outside " + juce::String (range.start) + " to " +
               juce::String (range.end);

    parameter->setValueNotifyingHost (parameter->convertTo0to1 (static_cast<float> (value)));
    return {};
}

void renderInPlace (juce::AudioProcessor& processor, juce::AudioBuffer<float>& audio, double sampleRate,
                    int blockSize, const std::function<void (double)>& onProgress)
{
    prepareForChannels (processor, sampleRate, blockSize, audio.getNumChannels());

    processAlignedInBlocks (processor, audio, blockSize, onProgress);
    processor.releaseResources();
}
