#include "processor/PluginProcessor.h"

#include "presets/ProcessorPresetManager.h"
#include "processor/ParameterIds.h"
#include "processor/ParameterLayout.h"

VerizidedAudioProcessor::VerizidedAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
    treeState = std::make_unique<juce::AudioProcessorValueTreeState> (*this, nullptr, juce::Identifier (ids::stateType),
                                                                      createParameterLayout());
    // The preset manager comes last: its Default preset is a snapshot of the finished default state.
    presetManager = std::make_unique<ProcessorPresetManager> (*this, *treeState);
}

VerizidedAudioProcessor::~VerizidedAudioProcessor()
{
    // The manager refers to the tree, so it goes first.
    presetManager.reset();
}

const juce::String VerizidedAudioProcessor::getName() const { return "NVX30D"; }

void VerizidedAudioProcessor::prepareToPlay (double, int) {}

void VerizidedAudioProcessor::releaseResources() {}

void VerizidedAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    for (auto channel = getTotalNumInputChannels(); channel < getTotalNumOutputChannels(); ++channel)
        buffer.clear (channel, 0, buffer.getNumSamples());
}

double VerizidedAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool VerizidedAudioProcessor::acceptsMidi() const { return true; }
bool VerizidedAudioProcessor::producesMidi() const { return false; }
bool VerizidedAudioProcessor::isMidiEffect() const { return false; }

bool VerizidedAudioProcessor::hasEditor() const { return true; }

int VerizidedAudioProcessor::getNumPrograms() { return 1; }
int VerizidedAudioProcessor::getCurrentProgram() { return 0; }
void VerizidedAudioProcessor::setCurrentProgram (int) {}
const juce::String VerizidedAudioProcessor::getProgramName (int) { return {}; }
void VerizidedAudioProcessor::changeProgramName (int, const juce::String&) {}

void VerizidedAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    juce::MemoryOutputStream stream (destData, false);
    treeState->state.writeToStream (stream);
}

void VerizidedAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    auto restored = juce::ValueTree::readFromData (data, static_cast<size_t> (juce::jmax (0, sizeInBytes)));
    if (! restored.isValid())
        return;

    // A parameter that the saved state does not name keeps its current value. The tree
    // would otherwise reset it to its default when it adds the missing child.
    for (auto* parameter : getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        if (ranged == nullptr || restored.getChildWithProperty ("id", ranged->getParameterID()).isValid())
            continue;
        juce::ValueTree child ("PARAM");
        child.setProperty ("id", ranged->getParameterID(), nullptr);
        child.setProperty ("value", ranged->convertFrom0to1 (ranged->getValue()), nullptr);
        restored.appendChild (child, nullptr);
    }
    treeState->replaceState (restored);
}

bool VerizidedAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();
    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;
    return layouts.getMainInputChannelSet() == output;
}
