/*
 * Builds the inputs for the processor tests and drives the processor with them. Synthetic model
 * texts are generated here, parsed into a model set and handed to the processor in place of its
 * own. Tests then prepare the processor, set parameters by plain value and render a test tone
 * block by block, with a hook before each block for changes made in mid-stream.
 */
#include "ProcessorTestSupport.h"

#include "processor/ModelSet.h"
#include "tools/render/BlockProcessing.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <random>

namespace processortest
{
// All weights come from one generator in the order of the statements below, so reordering them
// changes the model that a seed gives. The input size matters as well: with 2 inputs the first
// matrix takes 320 draws instead of 160, and all later weights shift.
std::string modelDocument (float weightScale, int seed, int inputSize)
{
    std::mt19937 generator (static_cast<unsigned> (seed));
    std::uniform_real_distribution<float> uniform (-weightScale, weightScale);
    // A scale of 0 bypasses the generator, so each weight is exactly zero.
    const auto next = [&] { return weightScale == 0.0f ? 0.0f : uniform (generator); };
    const auto matrix = [&] (int rows, int columns)
    {
        auto result = nlohmann::json::array();
        for (int r = 0; r < rows; ++r)
        {
            auto row = nlohmann::json::array();
            for (int c = 0; c < columns; ++c)
                row.push_back (next());
            result.push_back (row);
        }
        return result;
    };
    const auto vector = [&] (int size)
    {
        auto result = nlohmann::json::array();
        for (int i = 0; i < size; ++i)
            result.push_back (next());
        return result;
    };

    nlohmann::json document;
    document["model_data"] = {{"model", "SimpleRNN"}, {"input_size", inputSize}, {"skip", 1},
                              {"output_size", 1},     {"unit_type", "LSTM"},     {"num_layers", 1},
                              {"hidden_size", 40},    {"bias_fl", true}};
    // An LSTM keeps four sets of weights for each unit, stacked in one matrix: 4 x 40 units = 160
    // rows.
    document["state_dict"]["rec.weight_ih_l0"] = matrix (160, inputSize);
    document["state_dict"]["rec.weight_hh_l0"] = matrix (160, 40);
    document["state_dict"]["rec.bias_ih_l0"] = vector (160);
    document["state_dict"]["rec.bias_hh_l0"] = vector (160);
    document["state_dict"]["lin.weight"] = matrix (1, 40);
    document["state_dict"]["lin.bias"] = vector (1);
    return document.dump();
}

void useModels (VerizidedAudioProcessor& processor, const std::array<std::string, 6>& texts)
{
    nvx30d::processor::ModelSet::Documents documents;
    // The array index is the model index, and each entry is built from a pointer and byte count
    // into texts, which outlives the parse below.
    for (size_t i = 0; i < texts.size(); ++i)
        documents[i] = {texts[i].data(), static_cast<int> (texts[i].size())};
    processor.useModels (nvx30d::processor::ModelSet::parse (documents));
}

void useModelAtEveryPosition (VerizidedAudioProcessor& processor, const std::string& text)
{
    std::array<std::string, 6> texts;
    texts.fill (text);
    useModels (processor, texts);
}

// Takes the host's route through the normalised value: drivetype 5 in a range of 0 to 5 is sent as
// 1.0. The id must exist, as JUCE returns null for an unknown one.
void setParameter (VerizidedAudioProcessor& processor, const char* id, float plainValue)
{
    auto* parameter = processor.treeState->getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

juce::AudioBuffer<float> sine (int numChannels, int numSamples, double frequencyHz, double sampleRate,
                               float amplitude)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    for (int i = 0; i < numSamples; ++i)
    {
        // The phase is computed afresh from i in double, so no error builds up over long buffers.
        // At 1000 Hz and 48000 Hz a cycle is 48 samples, with the peak at sample 12.
        const auto value =
            amplitude *
            static_cast<float> (std::sin (juce::MathConstants<double>::twoPi * frequencyHz * i / sampleRate));
        for (int channel = 0; channel < numChannels; ++channel)
            buffer.setSample (channel, i, value);
    }
    return buffer;
}

// The block size must be above 0 for the loop to advance. An input of 1000 samples in blocks of
// 441 is processed as 441, 441 and 118.
juce::AudioBuffer<float> render (VerizidedAudioProcessor& processor, const juce::AudioBuffer<float>& input,
                                 int blockSize, const BeforeBlock& beforeBlock)
{
    juce::AudioBuffer<float> output (input);
    juce::MidiBuffer midi;
    for (int start = 0; start < output.getNumSamples(); start += blockSize)
    {
        // Runs ahead of processBlock, so a parameter set here already applies to the block that
        // begins at start.
        if (beforeBlock)
            beforeBlock (start);
        const int length = juce::jmin (blockSize, output.getNumSamples() - start);
        // Refers to the memory of output from start onwards, so the processor works in place and
        // nothing is copied back.
        juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), output.getNumChannels(), start,
                                        length);
        processor.processBlock (block, midi);
    }
    return output;
}

void prepare (VerizidedAudioProcessor& processor, double sampleRate, int blockSize, int numChannels)
{
    prepareForChannels (processor, sampleRate, blockSize, numChannels);
}
} // namespace processortest
