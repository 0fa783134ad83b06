/*
 * Sets up one processor on small generated model files and gives fuzz targets the steps to drive
 * and check it. The constructor writes the files, prepares the processor and saves its state,
 * which restoreDefaultState later puts back. The processor lives on between inputs, so what one
 * input changes stays until it is restored. A failed check ends the process through fuzzFailure,
 * so callers have no result to test.
 */
#include "fuzz/FuzzHost.h"

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <random>
#include <sstream>

namespace
{
constexpr int numUnits = 40;
// An LSTM layer stacks the weights of its four gates in one matrix, so 40 units need 160 rows.
constexpr int numGateRows = 4 * numUnits;
constexpr float weightScale = 0.2f;
constexpr std::uint32_t weightSeed = 7;
constexpr float signalAmplitude = 0.5f;
constexpr double signalHz = 441.0;
} // namespace

void fuzzFailure (const std::string& message)
{
    std::cerr << "fuzz check failed: " << message << std::endl;
    std::abort();
}

std::string FuzzHost::smallModelDocument()
{
    // The fixed seed repeats the same weights in each run with the same standard library, so a
    // failing input meets the same model when replayed.
    std::mt19937 random (weightSeed);
    std::uniform_real_distribution<float> weight (-weightScale, weightScale);
    std::ostringstream text;
    // Three decimals keep the document near 30 kB, a fifth of a shipped one.
    text.precision (3);
    // Writes the comma before each element but the first, because JSON allows none after the last.
    const auto row = [&] (int length)
    {
        text << '[';
        for (int i = 0; i < length; ++i)
            text << (i > 0 ? "," : "") << weight (random);
        text << ']';
    };
    const auto matrix = [&] (int rows, int columns)
    {
        text << '[';
        for (int r = 0; r < rows; ++r)
        {
            text << (r > 0 ? "," : "");
            row (columns);
        }
        text << ']';
    };

    // Weights are drawn in the order they are written, so moving or resizing one entry changes the
    // numbers in those after it.
    text << R"({"model_data":{"model":"SimpleRNN","input_size":1,"skip":1,"output_size":1,)"
         << R"("unit_type":"LSTM","num_layers":1,"hidden_size":40,"bias_fl":true},"state_dict":{)";
    text << R"("rec.weight_ih_l0":)";
    matrix (numGateRows, 1);
    text << R"(,"rec.weight_hh_l0":)";
    matrix (numGateRows, numUnits);
    text << R"(,"rec.bias_ih_l0":)";
    row (numGateRows);
    text << R"(,"rec.bias_hh_l0":)";
    row (numGateRows);
    text << R"(,"lin.weight":)";
    matrix (1, numUnits);
    text << R"(,"lin.bias":)";
    row (1);
    text << "}}";
    return text.str();
}

FuzzHost& FuzzHost::get()
{
    static FuzzHost host;
    return host;
}

FuzzHost::FuzzHost()
{
    processor = std::make_unique<VerizidedAudioProcessor>();
    const auto document = smallModelDocument();
    // The paths come from the processor, so it must exist before its files can be overwritten;
    // this is done before it is prepared.
    for (const auto& file : processor->modelFiles)
        if (!file.replaceWithData (document.data(), document.size()))
            fuzzFailure ("cannot write " + file.getFullPathName().toStdString());

    processor->setPlayConfigDetails (2, 2, sampleRate, blockSize);
    processor->prepareToPlay (sampleRate, blockSize);
    processor->getStateInformation (defaultState);

    signal.setSize (2, blockSize);
    // Both channels get the same sine: 64 samples at 441 Hz and 48000 samples a second cover about
    // 0.59 of a cycle.
    for (int channel = 0; channel < signal.getNumChannels(); ++channel)
        for (int i = 0; i < blockSize; ++i)
            signal.setSample (channel, i,
                              signalAmplitude *
                                  static_cast<float> (std::sin (2.0 * juce::MathConstants<double>::pi *
                                                                signalHz * i / sampleRate)));
    buffer.setSize (2, blockSize);
}

FuzzHost::~FuzzHost()
{
    processor.reset();
}

void FuzzHost::restoreDefaultState()
{
    processor->setStateInformation (defaultState.getData(), static_cast<int> (defaultState.getSize()));
}

void FuzzHost::renderBlock()
{
    // Processing works in place, so each block starts from a fresh copy of the signal; true reuses
    // the memory already allocated.
    buffer.makeCopyOf (signal, true);
    processor->processBlock (buffer, midi);
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (!std::isfinite (buffer.getSample (channel, i)))
                fuzzFailure ("sample " + std::to_string (i) + " of channel " + std::to_string (channel) +
                             " is not finite");
}

void FuzzHost::checkParametersInRange() const
{
    for (auto* parameter : processor->getParameters())
    {
        // Parameters without a range have no limits to compare with and are skipped.
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        if (ranged == nullptr)
            continue;
        const auto id = ranged->getParameterID();
        const auto& range = ranged->getNormalisableRange();
        const float plain = processor->treeState->getRawParameterValue (id)->load();
        const float normalised = ranged->getValue();
        // Not-a-number compares false with both limits, so finiteness needs its own test.
        if (!std::isfinite (plain) || plain < range.start || plain > range.end ||
            !std::isfinite (normalised) || normalised < 0.0f || normalised > 1.0f)
            fuzzFailure ("parameter " + id.toStdString() + " is " + std::to_string (plain) + " (normalised " +
                         std::to_string (normalised) + "), outside " + std::to_string (range.start) + " to " +
                         std::to_string (range.end));
    }
}

void FuzzHost::checkStateRoundTrip()
{
    juce::MemoryBlock saved;
    // The first save captures whatever state the last input left, so altered states are checked
    // too, not just the default one.
    processor->getStateInformation (saved);
    processor->setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    juce::MemoryBlock savedAgain;
    processor->getStateInformation (savedAgain);
    if (saved != savedAgain)
        fuzzFailure ("a restored state saves as other bytes: " + std::to_string (saved.getSize()) + " then " +
                     std::to_string (savedAgain.getSize()) + " bytes");
}
