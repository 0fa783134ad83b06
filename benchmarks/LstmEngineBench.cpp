#include "model/LstmSlot.h"
#include "model/RT_LSTM.h"

#include <benchmark/benchmark.h>

#include <chrono>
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

// One engine running the 1-input slot in place, as the processor runs it per channel.
void lstmProcess (benchmark::State& state)
{
    const auto numSamples = static_cast<int> (state.range (0));
    RT_LSTM engine;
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

// A 1-input slot with random weights and hidden state, for the floor: the multiply-adds cost
// the same whatever the values.
nvx30d::model::LstmSlot<1>& makeFloorSlot()
{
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
    return slot;
}

// The bare gate sums of one step per sample.
void runFloor (nvx30d::model::LstmSlot<1>& slot, const std::vector<float>& signal)
{
    for (const float sample : signal)
    {
        slot.inputs[0] = sample;
        slot.accumulateGates();
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize (slot.gates);
}

// The floor of one step: the 4 x 40 x 41 multiply-adds of the gate sums in the engine's own
// layout, without activations, state update or dense output, one step per input sample.
void lstmGateSumsFloor (benchmark::State& state)
{
    const auto numSamples = static_cast<int> (state.range (0));
    auto& slot = makeFloorSlot();
    const std::vector<float> signal = makeSignal (static_cast<size_t> (numSamples));

    for (auto _ : state)
        runFloor (slot, signal);
    setCounters (state, numSamples);
}

// Full process and floor timed alternately within each iteration, so that the ratio of the two
// is not skewed by the load of a shared machine drifting between separate benchmarks.
void lstmStepToFloorRatio (benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    const auto numSamples = static_cast<int> (state.range (0));
    RT_LSTM engine;
    engine.load_json ((std::string (NVX30D_TEST_DATA_DIR) + "/model/lstm1_model.json").c_str());
    auto& slot = makeFloorSlot();
    const std::vector<float> signal = makeSignal (static_cast<size_t> (numSamples));
    std::vector<float> buffer (signal.size());

    Clock::duration processTime{};
    Clock::duration floorTime{};
    for (auto _ : state)
    {
        buffer = signal;
        const auto start = Clock::now();
        engine.process (buffer.data(), buffer.data(), numSamples);
        benchmark::DoNotOptimize (buffer.data());
        benchmark::ClobberMemory();
        const auto processed = Clock::now();
        runFloor (slot, signal);
        const auto end = Clock::now();
        processTime += processed - start;
        floorTime += end - processed;
    }
    state.counters["step_to_floor_ratio"] = std::chrono::duration<double> (processTime).count() /
                                            std::chrono::duration<double> (floorTime).count();
}
} // namespace

BENCHMARK (lstmProcess)->Arg (32)->Arg (512)->Arg (4096);
BENCHMARK (lstmGateSumsFloor)->Arg (32)->Arg (512)->Arg (4096);
BENCHMARK (lstmStepToFloorRatio)->Arg (512);
