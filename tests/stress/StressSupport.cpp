/*
 * Drives a processor the way a host does and inspects the result for stress tests. Blocks are
 * processed under the callback lock, so processing cannot be suspended between the check and the
 * call. The two sample checks share one scan: whether a buffer is finite is read from its peak.
 */
#include "stress/StressSupport.h"

#include <cmath>
#include <limits>

namespace stresstest
{
void processAsHost (VerizidedAudioProcessor& processor, juce::AudioBuffer<float>& buffer,
                    juce::MidiBuffer& midi)
{
    const juce::ScopedLock lock (processor.getCallbackLock());
    if (processor.isSuspended())
        buffer.clear();
    else
        processor.processBlock (buffer, midi);
}

juce::MemoryBlock saveState (VerizidedAudioProcessor& processor)
{
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    return state;
}

PresetBox* findPresetBox (juce::Component& editor)
{
    for (auto* child : editor.getChildren())
        if (auto* box = dynamic_cast<PresetBox*> (child))
            return box;
    return nullptr;
}

bool isAllFinite (const juce::AudioBuffer<float>& buffer) noexcept
{
    // An empty buffer has a peak of 0 and so counts as finite.
    return std::isfinite (peakLevel (buffer));
}

float peakLevel (const juce::AudioBuffer<float>& buffer) noexcept
{
    float peak = 0.0f;
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const float sample = buffer.getSample (channel, i);
            // This test has to come before std::max, which would keep the old peak when compared
            // with a NaN and so hide it.
            if (!std::isfinite (sample))
                return std::numeric_limits<float>::infinity();
            peak = std::max (peak, std::abs (sample));
        }
    return peak;
}

void setPlainValue (VerizidedAudioProcessor& processor, const char* id, float plainValue)
{
    auto* parameter = processor.treeState->getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}
} // namespace stresstest
