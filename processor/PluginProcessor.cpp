#include "processor/PluginProcessor.h"

#include "presets/ProcessorPresetManager.h"
#include "processor/ModelProvisioning.h"
#include "processor/ModelSet.h"
#include "processor/ParameterIds.h"
#include "processor/ParameterLayout.h"
#include "processor/Positions.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <iostream>
#include <limits>
#include <string>
#include <utility>

using namespace nvx30d::processor;

VerizidedAudioProcessor::VerizidedAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
    // The models come from the set parsed once per process; the files are for whoever wants to
    // read the documents, and the sound does not depend on them.
    chain.useModels (ModelSet::embedded());
    suspendProcessing (true);
    removeStaleModelFolders();
    modelFolder = createModelFolder (modelFolderLock);
    modelFiles = writeModelFiles (modelFolder, std::cerr);
    suspendProcessing (false);

    treeState = std::make_unique<juce::AudioProcessorValueTreeState> (
        *this, nullptr, juce::Identifier (ids::stateType), createParameterLayout());
    predriveValue = treeState->getRawParameterValue (ids::predrive);
    postgainValue = treeState->getRawParameterValue (ids::postgain);
    mixValue = treeState->getRawParameterValue (ids::mix);
    drivetypeValue = treeState->getRawParameterValue (ids::drivetype);
    powerValue = treeState->getRawParameterValue (ids::power);

    // The state access goes first, as the preset manager saves the state; the manager comes
    // last: its Default preset is a snapshot of the finished default state.
    hostState = std::make_unique<nvx30d::processor::HostState> (*treeState, presetManager);
    presetManager = std::make_unique<ProcessorPresetManager> (*this, *treeState);
    captureSession =
        std::make_unique<CaptureSession> (*treeState,
                                          [this] (std::shared_ptr<const ModelSet> set, bool isCapture)
                                          {
                                              const juce::ScopedLock lock (getCallbackLock());
                                              isCapturePlaying = isCapture;
                                              chain.useModels (std::move (set));
                                              chain.useCaptureChain (isCapture);
                                          });
}

VerizidedAudioProcessor::~VerizidedAudioProcessor()
{
    deleteModelFiles (modelFiles, modelFolder, std::cerr);
    // The manager refers to the tree, so it goes first.
    captureSession.reset();
    presetManager.reset();
}

const juce::String VerizidedAudioProcessor::getName() const
{
    return "NVX30D";
}

void VerizidedAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    const int maxBlockSize = juce::jmax (1, samplesPerBlock);
    const auto numChannels =
        juce::jmax (SignalChain::numChannels, getTotalNumInputChannels(), getTotalNumOutputChannels());
    chain.prepare (
        {sampleRate, static_cast<juce::uint32> (maxBlockSize), static_cast<juce::uint32> (numChannels)},
        readParameters());
    setLatencySamples (chain.getLatencySamples());
    meterTask.prepare (sampleRate, maxBlockSize, SignalChain::numChannels);
    meterTask.reset();
}

void VerizidedAudioProcessor::releaseResources()
{
    chain.reset();
}

BlockParameters VerizidedAudioProcessor::readParameters() const noexcept
{
    BlockParameters parameters;
    parameters.mix = mixValue->load() / 100.0f;
    parameters.drive = predriveValue->load();
    parameters.postGainDb = postgainValue->load();
    parameters.position =
        juce::jlimit (0, nvx30d::chain::numPositions - 1, juce::roundToInt (drivetypeValue->load()));
    parameters.isPowerOn = powerValue->load() >= 0.5f;
    parameters.isCaptureChain = isCapturePlaying.load();
    return parameters;
}

void VerizidedAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    const int numSamples = buffer.getNumSamples();
    for (auto channel = getTotalNumInputChannels(); channel < getTotalNumOutputChannels(); ++channel)
        if (channel < buffer.getNumChannels())
            buffer.clear (channel, 0, numSamples);

    const auto parameters = readParameters();
    const int numChannels = juce::jmin (buffer.getNumChannels(), chain.getNumPreparedChannels());
    const int pieceSize = juce::jmax (1, chain.getMaxBlockSize());
    // A block longer than the prepared size goes through in pieces that fit every buffer; the
    // views refer to the host's memory and allocate nothing. An empty block still reaches the
    // chain, which loads its first model then.
    int start = 0;
    do
    {
        const int length = juce::jmin (pieceSize, numSamples - start);
        juce::AudioBuffer<float> piece (buffer.getArrayOfWritePointers(), numChannels, start, length);
        chain.process (piece, parameters);
        meterTask.pushSamples (chain.getMeterTaps());
        start += length;
    } while (start < numSamples);
}

void VerizidedAudioProcessor::pushIntoMeterBuffer (int channel,
                                                   const juce::AudioBuffer<float>& buffer) noexcept
{
    chain.writeMeterTap (channel, buffer);
}

void VerizidedAudioProcessor::loadConfig (const juce::File& file)
{
    const auto path = file.getFullPathName();
    // Parsed before the lock is taken, so the audio goes on meanwhile.
    const auto failure = file.existsAsFile() ? readModel (loadingEngine, [&] (RT_LSTM& engine)
                                                          { engine.load_json (path.toRawUTF8()); })
                                             : std::string ("the file does not exist");
    if (!failure.empty())
    {
        std::cerr << "Failed to load model file: " << path.toRawUTF8() << ": " << failure << std::endl;
        return;
    }

    // Under the callback lock no block runs; the copy and the start of the transition take
    // microseconds. A file load is always a new model, even from the same file.
    const juce::ScopedLock lock (getCallbackLock());
    fileModel.copyModelFrom (loadingEngine);
    chain.useModel (fileModel, --lastFileModelKey, modelFiles.indexOf (file));
}

void VerizidedAudioProcessor::loadModelForEditor()
{
    const int position = readParameters().position;
    const juce::ScopedLock lock (getCallbackLock());
    chain.usePositionModel (position);
}

void VerizidedAudioProcessor::useModels (std::shared_ptr<const nvx30d::processor::ModelSet> set)
{
    jassert (set != nullptr);
    const juce::ScopedLock lock (getCallbackLock());
    chain.useModels (std::move (set));
}

juce::Result VerizidedAudioProcessor::loadCapture (const juce::File& file)
{
    return captureSession->load (file);
}

void VerizidedAudioProcessor::useBuiltInModels()
{
    captureSession->useBuiltInModels();
}

juce::String VerizidedAudioProcessor::getCaptureName() const
{
    return captureSession->getName();
}

double VerizidedAudioProcessor::getTailLengthSeconds() const
{
    return 0.0;
}
bool VerizidedAudioProcessor::acceptsMidi() const
{
    return true;
}
bool VerizidedAudioProcessor::producesMidi() const
{
    return false;
}
bool VerizidedAudioProcessor::isMidiEffect() const
{
    return false;
}

bool VerizidedAudioProcessor::hasEditor() const
{
    return true;
}

int VerizidedAudioProcessor::getNumPrograms()
{
    return 1;
}
int VerizidedAudioProcessor::getCurrentProgram()
{
    return 0;
}
void VerizidedAudioProcessor::setCurrentProgram (int) {}
const juce::String VerizidedAudioProcessor::getProgramName (int)
{
    // VST3 hosts list the single program and its validator refuses one without a name;
    // every other format keeps the empty name.
    return wrapperType == wrapperType_VST3 ? juce::String ("Default") : juce::String();
}

void VerizidedAudioProcessor::changeProgramName (int, const juce::String&) {}

void VerizidedAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    hostState->save (destData);
}

void VerizidedAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // A refused blob leaves the state as it was; the host has no way to hear of it.
    hostState->restore (data, sizeInBytes);
}

bool VerizidedAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();
    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;
    return layouts.getMainInputChannelSet() == output;
}
