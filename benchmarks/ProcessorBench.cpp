#include "processor/PluginProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

namespace
{
constexpr double sampleRate = 48000.0;

// Stereo blocks through the whole processor, reported as a real-time factor:
// how many seconds of audio one second of processing time renders.
void processBlock (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const auto blockSize = static_cast<int> (state.range (0));
    VerizidedAudioProcessor processor;
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    juce::Random random (1);
    for (auto _ : state)
    {
        state.PauseTiming();
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (channel, i, random.nextFloat() * 0.5f - 0.25f);
        state.ResumeTiming();
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    state.SetItemsProcessed (state.iterations() * blockSize);
    state.counters["realtime_factor"] = benchmark::Counter (static_cast<double> (blockSize) / sampleRate,
                                                            benchmark::Counter::kIsIterationInvariantRate);
}
} // namespace

BENCHMARK (processBlock)->Arg (32)->Arg (128)->Arg (512)->Arg (2048);
