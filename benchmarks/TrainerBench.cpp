/*
 * Times the trainer on synthetic sequences, once stepping through training windows and once in
 * forward-only evaluation. The training benchmark sets the parameters, starts a batch, warms it up
 * on the first 4096 samples, then takes the windows in time order; when the sequences run out, it
 * starts and warms up the batch again. Both benchmarks set the parameters once, before their
 * loops.
 */
#include "BatchTrainer.h"
#include "TrainingSession.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
using namespace nvx30d::training;

constexpr int windowSamples = 2048;
constexpr int warmupSamples = 4096;

/** Sequences of a level-modulated tone and a softly compressed copy, long enough for eight windows. */
struct BenchData
{
    explicit BenchData (int numSequences)
    {
        // 4096 + 8 x 2048 = 20480 samples: windows start at 4096, 6144 and so on up to 18432, and
        // the last one ends exactly at the sequence end.
        const int length = warmupSamples + 8 * windowSamples;
        for (int s = 0; s < numSequences; ++s)
        {
            std::vector<float> in (static_cast<size_t> (length)), out (in.size());
            for (int n = 0; n < length; ++n)
            {
                // The level swings between 0.05 and 0.55, so the tone never fades out entirely; s
                // shifts both the swing and the pitch, so the sequences differ.
                const double level = 0.3 + 0.25 * std::sin (0.0007 * n * (s + 1));
                in[static_cast<size_t> (n)] =
                    static_cast<float> (level * std::sin (0.031 * n * (1 + 0.1 * s)));
                out[static_cast<size_t> (n)] = std::tanh (1.5f * in[static_cast<size_t> (n)]) * 0.7f;
            }
            inputs.push_back (std::move (in));
            targets.push_back (std::move (out));
        }
        for (size_t s = 0; s < inputs.size(); ++s)
            views.push_back ({inputs[s].data(), targets[s].data(), length});
    }
    std::vector<std::vector<float>> inputs, targets;
    // Built from raw pointers into inputs and targets, which must stay alive and unresized while
    // the views are used.
    std::vector<SequenceView> views;
};

/** One training step (forward and backward over one window of every sequence of the batch), on one
    thread unless the second argument says otherwise. Items are sample-steps; "per_core" divides by the
    thread count. */
void trainerStep (benchmark::State& state)
{
    const int batch = static_cast<int> (state.range (0));
    const int numThreads = static_cast<int> (state.range (1));
    BenchData data (batch);
    LossSettings loss;
    loss.dcWeight = 0.1;
    loss.envelopeWeight = 0.1;
    BatchTrainer trainer (windowSamples, numThreads);
    trainer.setParameters (makeInitialParameters (1));
    trainer.startBatch (data.views);
    trainer.warmUp (warmupSamples, loss);
    ParameterVector gradient{};
    int start = warmupSamples;
    for (auto _ : state)
    {
        if (start >= warmupSamples + 8 * windowSamples)
        {
            // Rewinding costs a whole warm-up, so it is kept out of the measured step time.
            state.PauseTiming();
            trainer.startBatch (data.views);
            trainer.warmUp (warmupSamples, loss);
            start = warmupSamples;
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize (trainer.trainWindow (start, windowSamples, loss, gradient));
        benchmark::DoNotOptimize (gradient.data());
        start += windowSamples;
    }
    const double sampleSteps = static_cast<double> (state.iterations()) * batch * windowSamples;
    state.SetItemsProcessed (static_cast<int64_t> (sampleSteps));
    state.counters["sample_steps_per_s_per_core"] =
        benchmark::Counter (sampleSteps / numThreads, benchmark::Counter::kIsRate);
}

// Wall time is needed for the 4-thread case, as the main thread's CPU time would miss the workers.
// 32 sequences on 4 threads average 8 each, comparable with the first case.
BENCHMARK (trainerStep)
    ->ArgNames ({"batch", "threads"})
    ->Args ({8, 1})
    ->Args ({16, 1})
    ->Args ({32, 4})
    ->Unit (benchmark::kMillisecond)
    ->UseRealTime();

/** Forward-only validation pass over whole sequences, in sample-steps. */
void trainerEvaluate (benchmark::State& state)
{
    BenchData data (8);
    BatchTrainer trainer (windowSamples, 1);
    trainer.setParameters (makeInitialParameters (1));
    for (auto _ : state)
        benchmark::DoNotOptimize (trainer.evaluate (data.views, warmupSamples, LossSettings{}));
    // Counts full sequences, warm-up included: 8 x 20480 = 163840 per iteration.
    state.SetItemsProcessed (state.iterations() * 8 * static_cast<int64_t> (data.inputs[0].size()));
}

BENCHMARK (trainerEvaluate)->Unit (benchmark::kMillisecond);

} // namespace
