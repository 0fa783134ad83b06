#include "OfflineRenderer.h"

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
    const auto numChannels = audio.getNumChannels();
    const auto set = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    processor.setBusesLayout (layout);
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);

    juce::MidiBuffer midi;
    const auto total = audio.getNumSamples();
    for (int start = 0; start < total; start += blockSize)
    {
        const auto length = juce::jmin (blockSize, total - start);
        juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), numChannels, start, length);
        {
            const juce::ScopedLock lock (processor.getCallbackLock());
            if (processor.isSuspended())
                block.clear();
            else
                processor.processBlock (block, midi);
        }
        midi.clear();
        if (onProgress)
            onProgress (static_cast<double> (start + length) / static_cast<double> (total));
    }
    processor.releaseResources();
}
