#include "model/RT_LSTM.h"
#include "processor/ModelSet.h"
#include "processor/ParameterIds.h"
#include "processor/PluginProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int signalSamples = 1 << 16;
constexpr unsigned seed = 11;

/** Points HOME and TMPDIR at a scratch folder, so the processor's presets and model files never
    reach the user's own folders; restores them afterwards, so scratch folders never nest. */
class ScratchHome
{
public:
    ScratchHome()
        : root (juce::File::getSpecialLocation (juce::File::tempDirectory)
                    .getNonexistentChildFile ("nvx30d-bench", "", false))
    {
        for (auto* name : variables)
            if (const auto* value = std::getenv (name))
                previous.set (name, value);
        root.getChildFile ("Documents").createDirectory();
        root.getChildFile ("tmp").createDirectory();
        setenv ("HOME", root.getFullPathName().toRawUTF8(), 1);
        setenv ("XDG_DOCUMENTS_DIR", root.getChildFile ("Documents").getFullPathName().toRawUTF8(), 1);
        setenv ("XDG_CONFIG_HOME", root.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
        setenv ("TMPDIR", root.getChildFile ("tmp").getFullPathName().toRawUTF8(), 1);
    }

    ~ScratchHome()
    {
        for (auto* name : variables)
        {
            if (previous.containsKey (name))
                setenv (name, previous[name].toRawUTF8(), 1);
            else
                unsetenv (name);
        }
        root.deleteRecursively();
    }

private:
    static constexpr const char* variables[] = {"HOME", "XDG_DOCUMENTS_DIR", "XDG_CONFIG_HOME", "TMPDIR"};
    juce::File root;
    juce::StringPairArray previous;
};

/** A model document with uniform random weights in +-0.2: the work of a model does not depend on
    its values, but placeholder documents of zeros would make the measured signals trivial. */
std::string randomModelDocument()
{
    std::mt19937 generator (seed);
    std::uniform_real_distribution<float> uniform (-0.2f, 0.2f);
    const auto matrix = [&] (int rows, int columns)
    {
        auto result = nlohmann::json::array();
        for (int r = 0; r < rows; ++r)
        {
            auto row = nlohmann::json::array();
            for (int c = 0; c < columns; ++c)
                row.push_back (uniform (generator));
            result.push_back (row);
        }
        return result;
    };
    nlohmann::json document;
    document["model_data"] = {{"model", "SimpleRNN"}, {"input_size", 1}, {"hidden_size", 40}};
    document["state_dict"]["rec.weight_ih_l0"] = matrix (160, 1);
    document["state_dict"]["rec.weight_hh_l0"] = matrix (160, 40);
    document["state_dict"]["rec.bias_ih_l0"] = matrix (1, 160)[0];
    document["state_dict"]["rec.bias_hh_l0"] = matrix (1, 160)[0];
    document["state_dict"]["lin.weight"] = matrix (1, 40);
    document["state_dict"]["lin.bias"] = matrix (1, 1)[0];
    return document.dump();
}

juce::AudioBuffer<float> makeSignal()
{
    juce::AudioBuffer<float> signal (2, signalSamples);
    juce::Random random (seed);
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < signalSamples; ++i)
            signal.setSample (channel, i, random.nextFloat() * 0.5f - 0.25f);
    return signal;
}

void setCounters (benchmark::State& state, int blockSize)
{
    state.SetItemsProcessed (state.iterations() * blockSize);
    // Seconds of audio rendered per second of processing.
    state.counters["realtime_factor"] = benchmark::Counter (static_cast<double> (blockSize) / sampleRate,
                                                            benchmark::Counter::kIsIterationInvariantRate);
}

/** A stereo processor at 48 kHz (or the given rate) with the random model in all six positions,
    past its first load; or, without a model, with documents that fail to parse, so the chain runs
    without its engines. */
struct ProcessorFixture
{
    explicit ProcessorFixture (int blockSize, bool hasModel = true, double rate = sampleRate)
    {
        const auto text = hasModel ? randomModelDocument() : std::string ("{}");
        nvx30d::processor::ModelSet::Documents documents;
        documents.fill ({text.data(), static_cast<int> (text.size())});
        processor.useModels (nvx30d::processor::ModelSet::parse (documents));
        processor.setRateAndBufferSizeDetails (rate, blockSize);
        processor.prepareToPlay (rate, blockSize);
        juce::AudioBuffer<float> first (2, blockSize);
        first.clear();
        juce::MidiBuffer midi;
        processor.processBlock (first, midi);
    }

    ScratchHome home;
    juce::ScopedJuceInitialiser_GUI juce;
    VerizidedAudioProcessor processor;
};

// Whole stereo blocks through the processor. The input is copied into the block from a long
// noise signal each time, which costs a memcpy, not a pause of the timer.
void runBlocks (benchmark::State& state, ProcessorFixture& fixture, int blockSize)
{
    const auto signal = makeSignal();
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    int position = 0;

    for (auto _ : state)
    {
        for (int channel = 0; channel < 2; ++channel)
            buffer.copyFrom (channel, 0, signal, channel, position, blockSize);
        position = (position + blockSize) % (signalSamples - blockSize);
        fixture.processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
    }
}

void runBlocks (benchmark::State& state, bool hasModel)
{
    const auto blockSize = static_cast<int> (state.range (0));
    ProcessorFixture fixture (blockSize, hasModel);
    runBlocks (state, fixture, blockSize);
    setCounters (state, blockSize);
}

// With a model loaded: the processor as it runs in a host.
void processBlock (benchmark::State& state)
{
    runBlocks (state, true);
}

// Everything but the engines: the filters, gains, ramps, copies and the meter feed.
void processBlockWithoutModel (benchmark::State& state)
{
    runBlocks (state, false);
}

// The two engines alone on the same blocks: the part of processBlock that the models take.
void enginesAlone (benchmark::State& state)
{
    const auto blockSize = static_cast<int> (state.range (0));
    ScratchHome home;
    const auto file =
        juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("bench-model.json");
    file.replaceWithText (juce::String (randomModelDocument()));
    RT_LSTM left, right;
    left.load_json (file.getFullPathName().toRawUTF8());
    right.load_json (file.getFullPathName().toRawUTF8());
    const auto signal = makeSignal();
    juce::AudioBuffer<float> buffer (2, blockSize);
    int position = 0;

    for (auto _ : state)
    {
        for (int channel = 0; channel < 2; ++channel)
            buffer.copyFrom (channel, 0, signal, channel, position, blockSize);
        position = (position + blockSize) % (signalSamples - blockSize);
        left.process (buffer.getReadPointer (0), buffer.getWritePointer (0), blockSize);
        right.process (buffer.getReadPointer (1), buffer.getWritePointer (1), blockSize);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
    }
    setCounters (state, blockSize);
}

// Blocks of 64 stereo samples at the host rate given as the argument. The models keep their
// timing at every rate: above 48 kHz each step reaches back in the state history, below it the
// model stage is resampled to 48 kHz. cpu_per_audio_second is the processing time per second
// of stereo audio at that rate.
void processBlockAtRate (benchmark::State& state)
{
    constexpr int blockSize = 64;
    const auto rate = static_cast<double> (state.range (0));
    ProcessorFixture fixture (blockSize, true, rate);
    runBlocks (state, fixture, blockSize);
    state.SetItemsProcessed (state.iterations() * blockSize);
    state.counters["cpu_per_audio_second"] = benchmark::Counter (
        blockSize / rate, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

double percentile (std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0.0;
    std::sort (values.begin(), values.end());
    const auto index = static_cast<size_t> (fraction * static_cast<double> (values.size() - 1) + 0.5);
    return values[std::min (index, values.size() - 1)];
}

// Blocks in which the recovery position changes, timed one by one beside the blocks of the
// transition that follows and the steady blocks after it, with the shipped models. Reports, in
// microseconds, p50, p99 and max of each kind, over 600 changes between all six positions.
void blockWithPositionChange (benchmark::State& state)
{
    const auto blockSize = static_cast<int> (state.range (0));
    ScratchHome home;
    juce::ScopedJuceInitialiser_GUI juce;
    VerizidedAudioProcessor processor;
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);
    auto* drivetype = processor.treeState->getParameter (ids::drivetype);
    const auto signal = makeSignal();
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;

    constexpr int numChanges = 600;
    // The transition lasts 45 ms; a few steady blocks follow it before the next change.
    const int transitionBlocks = static_cast<int> (std::ceil (0.045 * sampleRate / blockSize));
    const int blocksPerChange = transitionBlocks + 4;
    std::vector<double> steady, change, transition;
    int position = 0;
    for (auto _ : state)
    {
        for (int block = 0; block < (numChanges + 1) * blocksPerChange; ++block)
        {
            const int phase = block % blocksPerChange;
            if (phase == 0)
                drivetype->setValueNotifyingHost (
                    drivetype->convertTo0to1 (static_cast<float> ((block / blocksPerChange * 5) % 6)));
            for (int channel = 0; channel < 2; ++channel)
                buffer.copyFrom (channel, 0, signal, channel, position, blockSize);
            position = (position + blockSize) % (signalSamples - blockSize);

            const auto start = std::chrono::steady_clock::now();
            processor.processBlock (buffer, midi);
            const auto end = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
            if (block < blocksPerChange)
                continue; // the first change starts from the first model, not from another
            const double micros = std::chrono::duration<double, std::micro> (end - start).count();
            (phase == 0 ? change : phase < transitionBlocks ? transition : steady).push_back (micros);
        }
    }
    for (auto& [name, values] :
         {std::pair{"steady", &steady}, {"change", &change}, {"transition", &transition}})
    {
        state.counters[std::string (name) + "_p50_us"] = percentile (*values, 0.5);
        state.counters[std::string (name) + "_p99_us"] = percentile (*values, 0.99);
        state.counters[std::string (name) + "_max_us"] = percentile (*values, 1.0);
    }
    state.counters["changes"] = static_cast<double> (change.size());
    state.counters["change_p99_over_steady_p99"] = percentile (change, 0.99) / percentile (steady, 0.99);
    state.counters["change_p99_over_transition_p99"] =
        percentile (change, 0.99) / percentile (transition, 0.99);
}
} // namespace

BENCHMARK (processBlock)->Arg (32)->Arg (128)->Arg (512)->Arg (2048);
BENCHMARK (processBlockWithoutModel)->Arg (32)->Arg (128)->Arg (512)->Arg (2048);
BENCHMARK (enginesAlone)->Arg (32)->Arg (128)->Arg (512)->Arg (2048);
BENCHMARK (blockWithPositionChange)
    ->Arg (32)
    ->Arg (64)
    ->Arg (256)
    ->Arg (1024)
    ->Arg (4096)
    ->Iterations (1)
    ->Unit (benchmark::kMillisecond);
BENCHMARK (processBlockAtRate)->Arg (44100)->Arg (48000)->Arg (96000)->Arg (192000);
