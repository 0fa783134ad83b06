#include "processor/PluginProcessor.h"

#include "presets/ProcessorPresetManager.h"
#include "processor/ChainConstants.h"
#include "processor/FilterDesigns.h"
#include "processor/ModelProvisioning.h"
#include "processor/ModelSet.h"
#include "processor/OutputLowPass.h"
#include "processor/ParameterIds.h"
#include "processor/ParameterLayout.h"
#include "processor/SignalGuard.h"
#include "resources/Resources.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <iostream>
#include <limits>
#include <string>
#include <utility>

using namespace nvx30d::processor;

namespace
{
constexpr double gainRampSeconds = 0.05;
constexpr int numChainChannels = 2;
constexpr int lastModelIndex = resources::numModels - 1;

constexpr float driveScale = static_cast<float> (nvx30d::chain::driveScale);
constexpr float conditionedInputGain = 1.5f;
constexpr float trimGain = static_cast<float> (nvx30d::chain::trimGain);

// The output gain aims at postgain + 9 dB; four positions lower that by their own offset.
constexpr float outputBaseDb = static_cast<float> (nvx30d::chain::outputBaseDb);

// Model index 0 plays drivetype 5 (FAST), index 5 drivetype 0 (SLOW).
float outputOffsetDbFor (int modelIndex) noexcept
{
    return static_cast<float> (
        nvx30d::chain::outputOffsetDb[static_cast<size_t> (lastModelIndex - modelIndex)]);
}

float decibelsToGain (float decibels) noexcept
{
    return decibels > -100.0f ? std::pow (10.0f, 0.05f * decibels) : 0.0f;
}

// The output level of the model of a model index, relative to the output gain.
float outputOffsetGain (int modelIndex) noexcept
{
    if (modelIndex < 0 || modelIndex > lastModelIndex)
        return 1.0f;
    return decibelsToGain (outputOffsetDbFor (modelIndex));
}

// What a position's model remembers: SLOW and the position beside it (drivetypes 0 and 1) take
// seconds to recover after a loud passage, FAST follows the peaks of the last quarter second.
nvx30d::processor::ModelSwitcher::Memory memoryOf (int modelIndex) noexcept
{
    using Memory = nvx30d::processor::ModelSwitcher::Memory;
    if (modelIndex == 0)
        return Memory::peaks;
    return modelIndex >= lastModelIndex - 1 && modelIndex <= lastModelIndex ? Memory::seconds
                                                                            : Memory::recentLevel;
}

juce::dsp::AudioBlock<float> firstSamples (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples)
{
    return juce::dsp::AudioBlock<float> (buffer)
        .getSubsetChannelBlock (0, static_cast<size_t> (numChannels))
        .getSubBlock (0, static_cast<size_t> (numSamples));
}

// Multiplies every channel by a gain that starts at startGain on the first sample and grows by
// (endGain - startGain) / n per sample, or by endGain throughout when the two are equal.
void applyBlockRamp (juce::AudioBuffer<float>& buffer, float startGain, float endGain) noexcept
{
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        buffer.applyGainRamp (channel, 0, buffer.getNumSamples(), startGain, endGain);
}
} // namespace

VerizidedAudioProcessor::VerizidedAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
    for (auto& filter : inputHighPass)
        setFirstOrderHighPass (*filter.coefficients, inputHighPassRadians, provisionalSampleRate);
    for (auto& filter : outputLowPass)
        setFirstOrderLowPass (*filter.coefficients, provisionalLowPassRadians, provisionalSampleRate);

    // The models come from the set parsed once per process; the files are for whoever wants to
    // read the documents, and the sound does not depend on them.
    models = ModelSet::embedded();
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
}

VerizidedAudioProcessor::~VerizidedAudioProcessor()
{
    deleteModelFiles (modelFiles, modelFolder, std::cerr);
    // The manager refers to the tree, so it goes first.
    presetManager.reset();
}

const juce::String VerizidedAudioProcessor::getName() const
{
    return "NVX30D";
}

void VerizidedAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    maxBlockSize = juce::jmax (1, samplesPerBlock);
    const auto numChannels =
        juce::jmax (numChainChannels, getTotalNumInputChannels(), getTotalNumOutputChannels());
    const juce::dsp::ProcessSpec spec{sampleRate, static_cast<juce::uint32> (maxBlockSize),
                                      static_cast<juce::uint32> (numChainChannels)};

    setSecondOrderHighPass (*postHighPass.state, postHighPassRadians, sampleRate);
    postHighPass.prepare (spec);
    postHighPass.reset();

    // The models keep the timing they were trained with at every rate: above their rate the
    // engines reach back in their state history, below it the model stage is resampled. The
    // switcher runs inside the resampled stage, so its times count samples at the stage's rate.
    modelStageResampler.prepare (sampleRate, RT_LSTM::trainingSampleRate, maxBlockSize, numChainChannels);
    const double engineRate = juce::jmax (sampleRate, RT_LSTM::trainingSampleRate);
    modelSwitcher.forEachEngine ([engineRate] (RT_LSTM& engine) { engine.setSampleRate (engineRate); });
    modelSwitcher.prepare (modelStageResampler.isActive() ? RT_LSTM::trainingSampleRate : sampleRate,
                           modelStageResampler.getMaxModelBlockSize());
    inputDelay.prepare (modelStageResampler.getLatencySamples(), numChannels);
    meterInputDelay.prepare (modelStageResampler.getLatencySamples(), 1);
    setLatencySamples (modelStageResampler.getLatencySamples());

    meterTask.prepare (sampleRate, maxBlockSize, numChainChannels);
    meterTask.reset();
    meterBuffer.setSize (numChainChannels, maxBlockSize);
    meterBuffer.clear();

    for (auto& filter : inputHighPass)
    {
        filter.reset();
        setFirstOrderHighPass (*filter.coefficients, inputHighPassRadians, sampleRate);
    }
    for (auto& filter : outputLowPass)
    {
        // Designed first: the reset sizes the state for the design's order.
        setOutputLowPass (*filter.coefficients, sampleRate);
        filter.reset();
    }

    for (auto* gain : {&outputGain, &dryGain, &wetGain})
    {
        gain->prepare (spec);
        gain->setRampDurationSeconds (gainRampSeconds);
    }

    dryBuffer.setSize (numChannels, maxBlockSize);
    bypassBuffer.setSize (numChannels, maxBlockSize);
    powerSwitch.prepare (sampleRate, powerValue->load() >= 0.5f);
    preparedSampleRate = sampleRate;
    isFirstBlockAfterPrepare = true;
    isBypassed = powerSwitch.isFullyOff();
}

void VerizidedAudioProcessor::releaseResources()
{
    for (auto& filter : inputHighPass)
        filter.reset();
}

VerizidedAudioProcessor::BlockParameters VerizidedAudioProcessor::readParameters() const noexcept
{
    BlockParameters parameters;
    parameters.mix = mixValue->load() / 100.0f;
    parameters.drive = predriveValue->load();
    parameters.postGainDb = postgainValue->load();
    parameters.modelIndex =
        juce::jlimit (0, lastModelIndex, lastModelIndex - juce::roundToInt (drivetypeValue->load()));
    parameters.isPowerOn = powerValue->load() >= 0.5f;
    return parameters;
}

void VerizidedAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const int numSamples = buffer.getNumSamples();
    for (auto channel = getTotalNumInputChannels(); channel < getTotalNumOutputChannels(); ++channel)
        if (channel < buffer.getNumChannels())
            buffer.clear (channel, 0, numSamples);

    // A NaN, an infinity or a sample far beyond full scale from the host would reach the output
    // through the dry path, whatever the mix, and linger in every filter and engine state.
    // It is silence from here on.
    clearInputBeyondCeiling (buffer, numSamples);

    // Without a prepare there are no buffers to work in; the input passes unchanged.
    const int numChannels = juce::jmin (buffer.getNumChannels(), dryBuffer.getNumChannels());
    if (maxBlockSize <= 0 || numChannels <= 0)
        return;

    const auto parameters = readParameters();

    // Some hosts (LV2) deliver the saved parameter values only with the first block, so the
    // power switch starts where that block says instead of crossfading from the prepared state.
    if (isFirstBlockAfterPrepare)
    {
        isFirstBlockAfterPrepare = false;
        powerSwitch.prepare (preparedSampleRate, parameters.isPowerOn);
        isBypassed = powerSwitch.isFullyOff();
    }

    // A block longer than the prepared size goes through in pieces that fit every buffer.
    // The views refer to the host's memory and allocate nothing.
    int start = 0;
    do
    {
        const int length = juce::jmin (maxBlockSize, numSamples - start);
        juce::AudioBuffer<float> piece (buffer.getArrayOfWritePointers(), numChannels, start, length);
        processPiece (piece, parameters);
        start += length;
    } while (start < numSamples);

    clipToOutputCeiling (buffer, numSamples);
}

void VerizidedAudioProcessor::processPiece (juce::AudioBuffer<float>& piece,
                                            const BlockParameters& parameters) noexcept
{
    const int n = piece.getNumSamples();
    const int numChannels = piece.getNumChannels();

    // The unfiltered input, delayed as much as the model stage, is the dry and the bypass path.
    inputDelay.process (piece, dryBuffer, numChannels, n);

    powerSwitch.setOn (parameters.isPowerOn);
    if (powerSwitch.isFullyOff())
    {
        isBypassed = true;
        feedMeterSilence (n);
        for (int channel = 0; channel < numChannels; ++channel)
            piece.copyFrom (channel, 0, dryBuffer, channel, 0, n);
        return;
    }
    if (isBypassed)
    {
        // Coming back on: the chain starts from rest, as its states belong to audio long gone.
        // The power crossfade starts from the input, so the restart is not heard as a step.
        isBypassed = false;
        for (int channel = 0; channel < numChainChannels; ++channel)
            modelSwitcher.resetChannel (channel);
        resetFilters();
    }
    const bool isCrossfading = powerSwitch.isCrossfading();
    if (isCrossfading)
        for (int channel = 0; channel < numChannels; ++channel)
            bypassBuffer.copyFrom (channel, 0, dryBuffer, channel, 0, n);

    selectModel (parameters.modelIndex);

    setGainTargets (parameters);

    for (int channel = 0; channel < juce::jmin (numChannels, numChainChannels); ++channel)
    {
        auto& filter = inputHighPass[static_cast<size_t> (channel)];
        auto* samples = piece.getWritePointer (channel);
        for (int i = 0; i < n; ++i)
            samples[i] = filter.processSample (samples[i]);
    }

    meterBuffer.setSize (numChainChannels, n, false, false, true);
    if (modelLoaded)
        runModels (piece, parameters);

    juce::dsp::AudioBlock<float> block (piece);
    auto chainChannels =
        block.getSubsetChannelBlock (0, static_cast<size_t> (juce::jmin (numChannels, numChainChannels)));
    postHighPass.process (juce::dsp::ProcessContextReplacing<float> (chainChannels));

    applyBlockRamp (piece, previousTrim, trimGain);
    previousTrim = trimGain;

    modelSwitcher.applyFadeIn (piece);

    pushIntoMeterBuffer (1, piece);
    // The meter sees silence instead of a NaN or a runaway level, which would upset its followers.
    if (!isWithinStateBound (meterBuffer))
        meterBuffer.clear();
    meterTask.pushSamples (meterBuffer);

    for (int channel = 0; channel < juce::jmin (numChannels, numChainChannels); ++channel)
    {
        auto& filter = outputLowPass[static_cast<size_t> (channel)];
        auto* samples = piece.getWritePointer (channel);
        for (int i = 0; i < n; ++i)
            samples[i] = filter.processSample (samples[i]);
    }

    auto dry = firstSamples (dryBuffer, numChannels, n);
    dryGain.process (juce::dsp::ProcessContextReplacing<float> (dry));
    wetGain.process (juce::dsp::ProcessContextReplacing<float> (block));
    outputGain.process (juce::dsp::ProcessContextReplacing<float> (block));

    for (int channel = 0; channel < numChannels; ++channel)
        piece.addFrom (channel, 0, dryBuffer, channel, 0, n);

    if (isCrossfading)
        powerSwitch.process (piece, bypassBuffer);

    // A state that has turned non-finite or run past its bound would stay so for good, or
    // take seconds to decay. Clear what it reached, so the next clean block sounds as usual.
    // The output alone can miss it, when the fade has cleared the wet path of this block.
    const bool isChainSound = isLeftEngineSound && isRightEngineSound && isWithinStateBound (piece);
    if (!isLeftEngineSound)
        modelSwitcher.resetChannel (0);
    if (!isRightEngineSound)
        modelSwitcher.resetChannel (1);
    isLeftEngineSound = isRightEngineSound = true;
    if (!isChainSound)
        resetFilters();
}

void VerizidedAudioProcessor::selectModel (int modelIndex) noexcept
{
    if (initialModelRequested && modelIndex == currentModelIndex)
        return;

    initialModelRequested = true;
    currentModelIndex = modelIndex;
    // A model that failed to parse was reported when the set was made; the one in use stays.
    if (const auto* model = models->find (modelIndex))
        useModel (*model, modelIndex, modelIndex, models->findSettled (modelIndex));
}

void VerizidedAudioProcessor::useModel (const RT_LSTM& model, int key, int modelIndex,
                                        const nvx30d::processor::SettledModel* settled) noexcept
{
    // The first model has nothing to take over from; after prepare() it fades in anyway.
    const float gain = outputOffsetGain (modelIndex >= 0 ? modelIndex : currentModelIndex);
    if (modelLoaded)
        modelSwitcher.change (model, key, settled, gain, memoryOf (modelIndex));
    else
        modelSwitcher.install (model, key, gain);
    modelLoaded = true;
    loadedModelIndex = modelIndex;
}

void VerizidedAudioProcessor::setGainTargets (const BlockParameters& parameters) noexcept
{
    // Setting the plain target first and the offset one second restarts the output ramp in
    // every block at the positions with an offset; this shapes how the gain settles there.
    // The offsets themselves are applied by the model stage, which crossfades them with the
    // models; here the positions with an offset only keep restarting the ramp.
    const float target = decibelsToGain (parameters.postGainDb + outputBaseDb);
    if (outputOffsetDbFor (parameters.modelIndex) != 0.0f)
        outputGain.setGainLinear (target == 0.0f ? 1.0f : 0.0f);
    outputGain.setGainLinear (target);
    dryGain.setGainLinear (1.0f - parameters.mix);
    wetGain.setGainLinear (parameters.mix);
}

void VerizidedAudioProcessor::runModels (juce::AudioBuffer<float>& piece,
                                         const BlockParameters& parameters) noexcept
{
    if (modelSwitcher.isConditioned())
    {
        // The drive reaches a conditioned model as its second input instead.
        piece.applyGain (conditionedInputGain);
    }
    else
    {
        const float driveGain = driveScale * parameters.drive;
        if (parameters.drive == previousDrive)
            piece.applyGain (driveGain);
        else
        {
            applyBlockRamp (piece, driveScale * previousDrive, driveGain);
            previousDrive = parameters.drive;
        }
    }

    pushIntoMeterBuffer (0, piece);
    meterInputDelay.process (meterBuffer, meterBuffer, 1, piece.getNumSamples());

    const int numStageChannels = juce::jmin (piece.getNumChannels(), numChainChannels);
    modelStageResampler.process (piece, numStageChannels,
                                 [this, &parameters] (juce::AudioBuffer<float>& stage)
                                 { modelSwitcher.process (stage, parameters.drive); });
    isLeftEngineSound = isWithinStateBound (piece.getReadPointer (0), piece.getNumSamples());
    if (piece.getNumChannels() > 1)
        isRightEngineSound = isWithinStateBound (piece.getReadPointer (1), piece.getNumSamples());
}

void VerizidedAudioProcessor::pushIntoMeterBuffer (int channel,
                                                   const juce::AudioBuffer<float>& buffer) noexcept
{
    jassert (channel >= 0 && channel < meterBuffer.getNumChannels());
    const int numSamples = juce::jmin (buffer.getNumSamples(), meterBuffer.getNumSamples());
    const int numChannels = buffer.getNumChannels();
    if (numSamples <= 0 || numChannels <= 0 || channel < 0 || channel >= meterBuffer.getNumChannels())
        return;

    meterBuffer.copyFrom (channel, 0, buffer, 0, 0, numSamples);
    for (int source = 1; source < numChannels; ++source)
        meterBuffer.addFrom (channel, 0, buffer, source, 0, numSamples);
    if (numChannels > 1)
        meterBuffer.applyGain (channel, 0, numSamples, 1.0f / static_cast<float> (numChannels));
}

void VerizidedAudioProcessor::feedMeterSilence (int numSamples) noexcept
{
    // Silence at both taps lets the meter's followers settle, so the needle comes to rest.
    meterBuffer.setSize (numChainChannels, numSamples, false, false, true);
    meterBuffer.clear();
    meterTask.pushSamples (meterBuffer);
}

void VerizidedAudioProcessor::resetFilters() noexcept
{
    for (auto& filter : inputHighPass)
        filter.reset();
    for (auto& filter : outputLowPass)
        filter.reset();
    postHighPass.reset();
    modelStageResampler.reset();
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
    useModel (fileModel, --lastFileModelKey, modelFiles.indexOf (file));
}

void VerizidedAudioProcessor::loadModelForEditor()
{
    const int modelIndex = readParameters().modelIndex;

    const juce::ScopedLock lock (getCallbackLock());
    if (loadedModelIndex == modelIndex)
        return;
    if (const auto* model = models->find (modelIndex))
    {
        useModel (*model, modelIndex, modelIndex, models->findSettled (modelIndex));
        // The block processor already has what it would load next.
        initialModelRequested = true;
        currentModelIndex = modelIndex;
    }
}

void VerizidedAudioProcessor::useModels (std::shared_ptr<const nvx30d::processor::ModelSet> set)
{
    jassert (set != nullptr);
    const juce::ScopedLock lock (getCallbackLock());
    replacedModels = std::exchange (models, std::move (set));
    // The next block takes its position's model from the new set.
    initialModelRequested = false;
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
