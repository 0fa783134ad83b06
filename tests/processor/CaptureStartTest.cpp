#include "CaptureTestSupport.h"
#include "model/RT_LSTM.h"
#include "processor/CaptureModels.h"
#include "processor/ParameterIds.h"
#include "processor/PluginProcessor.h"
#include "ProcessorTestSupport.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <vector>

using namespace processortest;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;
constexpr int toneSamples = 24000;

/** A model whose gain settles over seconds from all-zero states, as a trained model's slow
    units may: unit 0 fills towards a cell of about 1.6 with a time constant of 3.4 s, whatever
    it hears, and closes the output gate of unit 1, a linear path that adds 6 dB when open.
    Unit 2 runs away (an output of millions) on input near +100 and is silent below +20. */
std::string slowStartModel()
{
    auto document = nlohmann::json::parse (modelDocument (0.0f));
    auto& state = document["state_dict"];
    const auto gate = [] (int g, int unit) { return static_cast<size_t> (g * 40 + unit); };
    enum
    {
        input,
        forget,
        cell,
        output
    };
    for (int g : {input, forget, output})
        state["rec.bias_ih_l0"][gate (g, 0)] = 12.0;
    state["rec.bias_ih_l0"][gate (cell, 0)] = 1e-5;
    state["rec.bias_ih_l0"][gate (input, 1)] = 12.0;
    state["rec.bias_ih_l0"][gate (forget, 1)] = -12.0;
    state["rec.weight_ih_l0"][gate (cell, 1)][0] = 0.15;
    state["rec.weight_hh_l0"][gate (output, 1)][0] = -6.0;
    state["lin.weight"][0][1] = 2.0 / 0.15;
    state["rec.bias_ih_l0"][gate (input, 2)] = -50.0;
    state["rec.weight_ih_l0"][gate (input, 2)][0] = 1.0;
    state["rec.bias_ih_l0"][gate (forget, 2)] = -12.0;
    state["rec.bias_ih_l0"][gate (cell, 2)] = 1.0;
    state["rec.bias_ih_l0"][gate (output, 2)] = 12.0;
    state["lin.weight"][0][2] = 1.0e7;
    return document.dump();
}

float gainDb (const juce::AudioBuffer<float>& output, const juce::AudioBuffer<float>& input)
{
    const int from = input.getNumSamples() - 4800, length = 4800;
    return juce::Decibels::gainToDecibels (output.getRMSLevel (0, from, length) /
                                           input.getRMSLevel (0, from, length));
}

/** The model on its own from the given state, as the capture tool measures it. */
float engineGainDb (const std::string& text, bool fromRest, const juce::AudioBuffer<float>& input)
{
    RT_LSTM engine;
    engine.load_json_text (text.data(), text.size(), "slow start");
    engine.reset();
    if (fromRest)
        engine.setState (nvx30d::processor::captureRestState (engine));
    juce::AudioBuffer<float> output (1, input.getNumSamples());
    engine.process (input.getReadPointer (0), output.getWritePointer (0), input.getNumSamples());
    return gainDb (output, input);
}
} // namespace

// However the plug-in comes to start a captured model, it starts it at rest, where the capture
// tool measured it, and not from all-zero states, where a model's slow units may sit far from
// anything the device did.
TEST (CaptureStart, TheModelStartsAtRestAsTheToolMeasuredIt)
{
    ScopedTestEnvironment environment;
    const auto model = slowStartModel();
    const auto file = capturetest::writeFile (environment.getRoot(), "Slow start.json",
                                              capturetest::captureDocument ({{2, model}}));
    const auto tone = sine (2, toneSamples, 1000.0, sampleRate, 0.01f);
    const auto silence = [] (VerizidedAudioProcessor& p)
    {
        juce::AudioBuffer<float> quiet (2, blockSize * 40);
        quiet.clear();
        render (p, quiet, blockSize);
    };

    const float atRest = engineGainDb (model, true, tone);
    // The fixture is worth its name: from all-zero states the same tone comes out louder.
    ASSERT_GT (engineGainDb (model, false, tone) - atRest, 2.0f);

    struct Path
    {
        const char* name;
        std::function<void (VerizidedAudioProcessor&)> start;
    };
    const Path paths[] = {
        {"loaded while playing",
         [&] (VerizidedAudioProcessor& p)
         {
             prepare (p, sampleRate, blockSize);
             silence (p);
             EXPECT_TRUE (p.loadCapture (file).wasOk());
             silence (p);
         }},
        {"restored before the host prepares",
         [&] (VerizidedAudioProcessor& p)
         {
             EXPECT_TRUE (p.loadCapture (file).wasOk());
             prepare (p, sampleRate, blockSize);
         }},
        {"prepared again after playing",
         [&] (VerizidedAudioProcessor& p)
         {
             prepare (p, sampleRate, blockSize);
             EXPECT_TRUE (p.loadCapture (file).wasOk());
             render (p, tone, blockSize);
             p.releaseResources();
             prepare (p, sampleRate, blockSize);
         }},
        {"switched off and on again",
         [&] (VerizidedAudioProcessor& p)
         {
             prepare (p, sampleRate, blockSize);
             EXPECT_TRUE (p.loadCapture (file).wasOk());
             render (p, tone, blockSize);
             setParameter (p, ids::power, 0.0f);
             silence (p);
             setParameter (p, ids::power, 1.0f);
         }},
        {"restarted after a runaway on one channel",
         [&] (VerizidedAudioProcessor& p)
         {
             prepare (p, sampleRate, blockSize);
             EXPECT_TRUE (p.loadCapture (file).wasOk());
             render (p, tone, blockSize);
             juce::AudioBuffer<float> spike (2, blockSize);
             spike.clear();
             spike.setSample (0, 0, 100.0f);
             render (p, spike, blockSize);
         }},
    };
    for (const auto& path : paths)
    {
        SCOPED_TRACE (path.name);
        VerizidedAudioProcessor processor;
        path.start (processor);
        EXPECT_NEAR (gainDb (render (processor, tone, blockSize), tone), atRest, 0.3f);
    }
}
