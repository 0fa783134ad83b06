#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

class ProcessorPresetManager;

/** The plug-in instance as the host sees it: buses, parameters, state and the
    per-block signal chain.

    Threads: construction, destruction, state calls, bus negotiation and
    createEditor() come from the message thread; prepareToPlay(), processBlock()
    and releaseResources() from the host's audio thread. */
class VerizidedAudioProcessor : public juce::AudioProcessor, public juce::ValueTree::Listener
{
public:
    VerizidedAudioProcessor();
    ~VerizidedAudioProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    /** Writes the state tree in JUCE's binary value-tree format, replacing the block's content. */
    void getStateInformation (juce::MemoryBlock& destData) override;
    /** Replaces the state tree with the one in the bytes; bytes that hold no tree change nothing. */
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override {}

    std::unique_ptr<juce::AudioProcessorValueTreeState> treeState;
    std::unique_ptr<ProcessorPresetManager> presetManager;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VerizidedAudioProcessor)
};
