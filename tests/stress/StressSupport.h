#pragma once

#include "presets/PresetBox.h"
#include "processor/PluginProcessor.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

namespace stresstest
{
/** Calls processBlock as a plug-in host does: under the processor's callback lock, and with
    the block cleared instead while processing is suspended (a model load from the message
    thread suspends it). Audio thread. */
void processAsHost (VerizidedAudioProcessor& processor, juce::AudioBuffer<float>& buffer,
                    juce::MidiBuffer& midi);

/** True when every sample of the buffer is finite. */
bool isAllFinite (const juce::AudioBuffer<float>& buffer) noexcept;

/** The largest absolute sample of the buffer; infinity when one is not finite. */
float peakLevel (const juce::AudioBuffer<float>& buffer) noexcept;

/** The processor's state save. */
juce::MemoryBlock saveState (VerizidedAudioProcessor& processor);

/** The preset selector among the editor's children, or null. */
PresetBox* findPresetBox (juce::Component& editor);

/** Sets a parameter by its plain value through the host's path (setValueNotifyingHost). */
void setPlainValue (VerizidedAudioProcessor& processor, const char* id, float plainValue);
} // namespace stresstest
