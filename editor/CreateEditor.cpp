#include "editor/PluginEditor.h"
#include "processor/PluginProcessor.h"

// Lives with the editor so that the processor's own files need none of its headers.
juce::AudioProcessorEditor* VerizidedAudioProcessor::createEditor()
{
    return new VerizidedAudioProcessorEditor (*this);
}
