#include "model/LstmPaths.h"
#include "model/RT_LSTM.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr std::uint32_t seed = 7;

std::vector<float> makeSignal (size_t numSamples)
{
    std::mt19937 generator (seed);
    std::uniform_real_distribution<float> uniform (-0.5f, 0.5f);
    std::vector<float> signal (numSamples);
    for (float& sample : signal)
        sample = uniform (generator);
    return signal;
}

void setCounters (benchmark::State& state, int numSamples)
{
    state.SetItemsProcessed (state.iterations() * numSamples);
    // Seconds per sample, printed with SI prefixes ("650n" is 650 ns).
    state.counters["time_per_sample"] =
        benchmark::Counter (static_cast<double> (numSamples),
                            benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["realtime_factor"] = benchmark::Counter (static_cast<double> (numSamples) / sampleRate,
                                                            benchmark::Counter::kIsIterationInvariantRate);
}

nvx30d::model::LstmPath pathOf (const benchmark::State& state)
{
    return static_cast<nvx30d::model::LstmPath> (state.range (0));
}

// Skips a path this CPU cannot run (the engine would fall back to another) and names the path.
bool isRunnable (benchmark::State& state)
{
    if (!nvx30d::model::isLstmPathSupported (pathOf (state)))
    {
        state.SkipWithError ("path not supported on this CPU");
        return false;
    }
    state.SetLabel (nvx30d::model::lstmKernels (pathOf (state)).name);
    return true;
}

// One engine running the 1-input slot in place, as the processor runs it per channel.
void lstmProcess (benchmark::State& state)
{
    if (!isRunnable (state))
        return;
    const auto numSamples = static_cast<int> (state.range (1));
    RT_LSTM engine (pathOf (state));
    engine.load_json ((std::string (NVX30D_TEST_DATA_DIR) + "/model/lstm1_model.json").c_str());
    const std::vector<float> signal = makeSignal (static_cast<size_t> (numSamples));
    std::vector<float> buffer (signal.size());

    for (auto _ : state)
    {
        state.PauseTiming();
        buffer = signal;
        state.ResumeTiming();
        engine.process (buffer.data(), buffer.data(), numSamples);
        benchmark::DoNotOptimize (buffer.data());
        benchmark::ClobberMemory();
    }
    setCounters (state, numSamples);
}

// The bare gate sums of one step per sample (the 4 x 40 x 41 multiply-adds in the engine's
// own layout, without activations, state update or dense output), with random weights and
// hidden state: the multiply-adds cost the same whatever the values.
void lstmGateSums (benchmark::State& state)
{
    if (!isRunnable (state))
        return;
    const auto numSamples = static_cast<int> (state.range (1));
    static nvx30d::model::LstmSlot<1> slot;
    std::mt19937 generator (seed);
    std::uniform_real_distribution<float> uniform (-0.2f, 0.2f);
    for (auto& row : slot.recurrent)
        for (float& weight : row)
            weight = uniform (generator);
    for (float& weight : slot.kernel[0])
        weight = uniform (generator);
    for (float& value : slot.hidden)
        value = uniform (generator);
    const std::vector<float> signal = makeSignal (static_cast<size_t> (numSamples));
    const auto gateSums = nvx30d::model::lstmKernels (pathOf (state)).gateSums1;

    for (auto _ : state)
    {
        for (const float sample : signal)
        {
            slot.inputs[0] = sample;
            gateSums (slot);
            benchmark::ClobberMemory();
        }
        benchmark::DoNotOptimize (slot.gates);
    }
    setCounters (state, numSamples);
}

// Every path with blocks of 32, 512 and 4096 samples; unsupported paths are reported as skipped.
void everyPath (benchmark::internal::Benchmark* benchmark)
{
    benchmark->ArgNames ({"path", "samples"});
    for (const auto path :
         {nvx30d::model::LstmPath::fourLane, nvx30d::model::LstmPath::avx2, nvx30d::model::LstmPath::avx512})
        for (const int numSamples : {32, 512, 4096})
            benchmark->Args ({static_cast<int> (path), numSamples});
}
} // namespace

BENCHMARK (lstmProcess)->Apply (everyPath);
BENCHMARK (lstmGateSums)->Apply (everyPath);
