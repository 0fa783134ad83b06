#pragma once

#include "processor/PluginProcessor.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <functional>
#include <string>

namespace processortest
{
/** Text of a model document with 1 input and 40 units. With weightScale 0 every weight is zero,
    so the engine passes its input through unchanged; otherwise the weights are uniform in
    +-weightScale from a fixed seed, which makes a model that audibly colours the sound. */
std::string modelDocument (float weightScale, int seed = 1, int inputSize = 1);

/** Makes the processor's recovery positions use the models in texts, by model index. */
void useModels (VerizidedAudioProcessor& processor, const std::array<std::string, 6>& texts);

/** Makes every recovery position of the processor use the model in text. */
void useModelAtEveryPosition (VerizidedAudioProcessor& processor, const std::string& text);

/** Sets a parameter by its plain value, as the host would. */
void setParameter (VerizidedAudioProcessor& processor, const char* id, float plainValue);

/** A sine of the given frequency and amplitude on every channel. */
juce::AudioBuffer<float> sine (int numChannels, int numSamples, double frequencyHz, double sampleRate,
                               float amplitude);

/** Called before each block with the index of the block's first sample. */
using BeforeBlock = std::function<void (int firstSample)>;

/** Processes a copy of input in consecutive blocks of blockSize samples (the last one shorter)
    and returns the result. */
juce::AudioBuffer<float> render (VerizidedAudioProcessor& processor, const juce::AudioBuffer<float>& input,
                                 int blockSize, const BeforeBlock& beforeBlock = {});

/** Sets the layout (mono or stereo), the rate and the block size, then prepares. */
void prepare (VerizidedAudioProcessor& processor, double sampleRate, int blockSize, int numChannels = 2);
} // namespace processortest
