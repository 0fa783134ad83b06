#include "processor/SignalChain.h"
#include "LockCounter.h"
#include "processor/ParameterIds.h"
#include "processor/PluginProcessor.h"
#include "ProcessorTestSupport.h"
#include "support/AllocationCounter.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

using namespace processortest;

namespace
{
constexpr double rate = 44100.0;

float gainOf (float decibels)
{
    return std::pow (10.0f, decibels / 20.0f);
}

struct SignalChainTest : testing::Test
{
    ScopedTestEnvironment environment;

    /** A prepared processor whose six model files all hold modelText. */
    std::unique_ptr<VerizidedAudioProcessor> make (const std::string& modelText, double sampleRate = rate,
                                                   int blockSize = 441, int numChannels = 2)
    {
        auto processor = std::make_unique<VerizidedAudioProcessor>();
        useModelAtEveryPosition (*processor, modelText);
        prepare (*processor, sampleRate, blockSize, numChannels);
        return processor;
    }

    /** The input as the dry path and the bypass give it back: delayed by the processor's
        latency (the resampled model stage's at 44.1 kHz), silent before. */
    static juce::AudioBuffer<float> delayed (const juce::AudioBuffer<float>& input,
                                             const VerizidedAudioProcessor& processor)
    {
        const int latency = processor.getLatencySamples();
        juce::AudioBuffer<float> result (input.getNumChannels(), input.getNumSamples());
        result.clear();
        for (int channel = 0; channel < input.getNumChannels(); ++channel)
            result.copyFrom (channel, latency, input, channel, 0, input.getNumSamples() - latency);
        return result;
    }

    /** Largest |a - b| over [from, to) of channel 0. */
    static float maxDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b,
                                int from, int to)
    {
        float largest = 0.0f;
        for (int i = from; i < to; ++i)
            largest = juce::jmax (largest, std::abs (a.getSample (0, i) - b.getSample (0, i)));
        return largest;
    }

    /** y / reference on channel 0 at sample i; NaN where the reference is too small to divide by. */
    static float ratio (const juce::AudioBuffer<float>& y, const juce::AudioBuffer<float>& reference, int i)
    {
        const float r = reference.getSample (0, i);
        return std::abs (r) > 0.05f ? y.getSample (0, i) / r : std::numeric_limits<float>::quiet_NaN();
    }

    static float rms (const juce::AudioBuffer<float>& buffer, int from, int to)
    {
        double sum = 0.0;
        for (int i = from; i < to; ++i)
            sum += juce::square (static_cast<double> (buffer.getSample (0, i)));
        return static_cast<float> (std::sqrt (sum / (to - from)));
    }

    /** Largest |x[i] - x[i - 1]| over [from, to) of channel 0. */
    static float largestStep (const juce::AudioBuffer<float>& buffer, int from, int to)
    {
        float largest = 0.0f;
        for (int i = juce::jmax (1, from); i < to; ++i)
            largest = juce::jmax (largest, std::abs (buffer.getSample (0, i) - buffer.getSample (0, i - 1)));
        return largest;
    }

    /** A stereo mix of a bass line, a chord that swells and fades, and drum-like bursts: levels
        that move the way music does, so the leveler works while the position changes. */
    static juce::AudioBuffer<float> musicLike (int numSamples, double sampleRate)
    {
        juce::AudioBuffer<float> result (2, numSamples);
        juce::Random random (17);
        const double twoPi = juce::MathConstants<double>::twoPi;
        for (int i = 0; i < numSamples; ++i)
        {
            const double t = i / sampleRate;
            const double beat = std::fmod (t, 0.25);
            const double bass = 0.25 * std::sin (twoPi * (t < 0.5 ? 55.0 : 73.4) * t);
            const double swell = 0.5 + 0.5 * std::sin (twoPi * 0.7 * t);
            const double chord =
                0.12 * swell *
                (std::sin (twoPi * 220.0 * t) + std::sin (twoPi * 277.2 * t) + std::sin (twoPi * 329.6 * t));
            const double kick = 0.5 * std::exp (-beat * 30.0) * std::sin (twoPi * 60.0 * beat);
            const double hat =
                0.08 * std::exp (-std::fmod (t + 0.125, 0.25) * 80.0) * (random.nextFloat() * 2.0f - 1.0f);
            const auto left = static_cast<float> (bass + chord + kick + hat);
            result.setSample (0, i, left);
            result.setSample (1, i, static_cast<float> (bass + 0.8 * chord + kick - hat));
        }
        return result;
    }

    const std::string identityModel = modelDocument (0.0f);
    const std::string colouringModel = modelDocument (0.3f, 7);
};
} // namespace

// The wet path does not depend on mix, so every output is (1 - m) x + m times the mix-100 output,
// from the first sample on.
TEST_F (SignalChainTest, MixSplitsDryAndWet)
{
    auto input = sine (2, 22050, 997.0, rate, 0.3f);
    juce::Random random (3);
    for (int i = 0; i < input.getNumSamples(); ++i)
        for (int channel = 0; channel < 2; ++channel)
            input.addSample (channel, i, random.nextFloat() * 0.2f - 0.1f);

    const auto renderAtMix = [&] (float mix)
    {
        auto processor = make (colouringModel);
        setParameter (*processor, ids::mix, mix);
        return render (*processor, input, 441);
    };
    const auto wet = renderAtMix (100.0f);
    const auto dry = delayed (input, *make (colouringModel));

    for (float mix : {0.0f, 25.0f, 50.0f})
    {
        SCOPED_TRACE (mix);
        const auto output = renderAtMix (mix);
        const float m = mix / 100.0f;
        float largest = 0.0f;
        for (int i = 0; i < input.getNumSamples(); ++i)
            largest = juce::jmax (largest,
                                  std::abs (output.getSample (0, i) -
                                            ((1.0f - m) * dry.getSample (0, i) + m * wet.getSample (0, i))));
        EXPECT_LT (largest, 2e-6f);
    }

    auto processor = make (colouringModel);
    setParameter (*processor, ids::mix, 0.0f);
    EXPECT_EQ (maxDifference (render (*processor, input, 441), dry, 0, input.getNumSamples()), 0.0f)
        << "mix 0 must give back the unfiltered input";
}

// Direct current never passes the high-passes, so what remains of it is the dry part alone.
TEST_F (SignalChainTest, DirectCurrentShowsTheDryPart)
{
    juce::AudioBuffer<float> input (2, 88200);
    for (int channel = 0; channel < 2; ++channel)
        juce::FloatVectorOperations::fill (input.getWritePointer (channel), 0.5f, input.getNumSamples());

    for (auto [mix, expected] : {std::pair{100.0f, 0.0f}, {50.0f, 0.25f}, {0.0f, 0.5f}})
    {
        SCOPED_TRACE (mix);
        auto processor = make (colouringModel);
        setParameter (*processor, ids::mix, mix);
        const auto output = render (*processor, input, 441);
        EXPECT_NEAR (output.getSample (0, input.getNumSamples() - 1), expected, 2e-3f);
    }
}

// With the same model in every position, the positions differ only in their output-gain offset.
TEST_F (SignalChainTest, OutputGainFollowsPosition)
{
    const auto input = sine (2, 44100, 1000.0, rate, 0.5f);
    const auto renderAt = [&] (int drivetype)
    {
        auto processor = make (identityModel);
        setParameter (*processor, ids::predrive, 0.4f); // drive gain 1
        setParameter (*processor, ids::drivetype, static_cast<float> (drivetype));
        return render (*processor, input, 441);
    };
    const auto reference = renderAt (0);
    const int from = 39690, to = 44100; // the last 0.1 s, 100 whole cycles

    // Trim 0.2, output gain +9 dB, and the three filters at 1 kHz (0.99975 for their designs).
    EXPECT_NEAR (rms (reference, from, to) * std::sqrt (2.0f), 0.5f * 0.2f * gainOf (9.0f) * 0.99975f, 2e-4f);

    const float offsetsDb[] = {0.0f, -2.5f, 0.0f, -2.0f, -3.0f, -4.0f};
    for (int drivetype = 1; drivetype <= 5; ++drivetype)
    {
        SCOPED_TRACE (drivetype);
        EXPECT_NEAR (rms (renderAt (drivetype), from, to) / rms (reference, from, to),
                     gainOf (offsetsDb[drivetype]), 1e-4f);
    }
}

// Every gain moves linearly over 50 ms from where it is, whatever the block size and the
// position: the level, relative to a processor settled at the new value, is within 0.1 % of it
// from 50 ms after the change on, and not before 49 ms.
TEST_F (SignalChainTest, GainChangesSettleInTheSameTimeAtEveryBlockSizeAndPosition)
{
    struct Change
    {
        const char* id;
        float from, to;
    };
    const Change changes[] = {
        {ids::postgain, 0.0f, -12.0f}, {ids::predrive, 0.32f, 1.0f}, {ids::mix, 100.0f, 50.0f}};
    constexpr double sampleRate = 48000.0;
    constexpr int changeAt = 24 * 2048; // a block boundary at every block size below
    std::vector<int> settleTimes;
    for (const auto& change : changes)
        for (const int blockSize : {32, 512, 2048})
            for (const int drivetype : {0, 3, 5})
            {
                SCOPED_TRACE (juce::String (change.id) + ", block " + juce::String (blockSize) +
                              ", position " + juce::String (drivetype));
                const auto input = sine (2, changeAt + 8192, 1000.0, sampleRate, 0.5f);
                auto changing = make (identityModel, sampleRate, blockSize);
                auto settled = make (identityModel, sampleRate, blockSize);
                for (auto* p : {changing.get(), settled.get()})
                {
                    setParameter (*p, ids::drivetype, static_cast<float> (drivetype));
                    setParameter (*p, ids::predrive, 1.0f);
                    setParameter (*p, change.id, change.from);
                }
                setParameter (*settled, change.id, change.to);
                const auto y = render (*changing, input, blockSize,
                                       [&] (int start)
                                       {
                                           if (start == changeAt)
                                               setParameter (*changing, change.id, change.to);
                                       });
                const auto reference = render (*settled, input, blockSize);

                // Levels over whole cycles of the tone, so the filters' phase does not count.
                constexpr int cycle = 48;
                int lastAway = -1;
                for (int k = 0; changeAt + k + cycle <= input.getNumSamples(); k += cycle)
                {
                    const int from = changeAt + k;
                    if (std::abs (rms (y, from, from + cycle) / rms (reference, from, from + cycle) - 1.0f) >
                        1e-3f)
                        lastAway = k + cycle;
                }
                // Read to the 1 ms of a window, and alike everywhere to within a window.
                EXPECT_NEAR (lastAway / sampleRate, 0.05, 0.0015);
                settleTimes.push_back (lastAway);
            }
    const auto [fastest, slowest] = std::minmax_element (settleTimes.begin(), settleTimes.end());
    EXPECT_LE (*slowest - *fastest, 48);
}

// A change of position on music, with the shipped models: no 10 ms window falls more than 0.5 dB
// below the quieter position's steady render (a model starting far from the state the music
// would have left, or an output offset changing ahead of the crossfade, costs 1 to 2.5 dB), no
// sample of the change steps further than either steady render ever does, and the old model is
// heard untouched, at its own output level, until the new one has warmed up.
TEST_F (SignalChainTest, PositionChangeOnMusicHasNoHoleAndNoStep)
{
    struct Case
    {
        float from, to;
        int blockSize;
        double sampleRate;
    };
    const Case cases[] = {
        {0.0f, 2.0f, 64, 48000.0}, {0.0f, 1.0f, 512, 44100.0},  {5.0f, 0.0f, 4096, 48000.0},
        {2.0f, 5.0f, 32, 44100.0}, {3.0f, 4.0f, 2048, 44100.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.from) + " to " + juce::String (c.to) + ", block " +
                      juce::String (c.blockSize) + " at " + juce::String (c.sampleRate));
        const int changeAt = static_cast<int> (c.sampleRate) / c.blockSize * c.blockSize;
        const auto input = musicLike (changeAt + static_cast<int> (0.5 * c.sampleRate), c.sampleRate);

        std::array<juce::AudioBuffer<float>, 2> steady;
        for (int which = 0; which < 2; ++which)
        {
            VerizidedAudioProcessor processor;
            prepare (processor, c.sampleRate, c.blockSize);
            setParameter (processor, ids::drivetype, which == 0 ? c.from : c.to);
            steady[static_cast<size_t> (which)] = render (processor, input, c.blockSize);
        }
        VerizidedAudioProcessor processor;
        prepare (processor, c.sampleRate, c.blockSize);
        setParameter (processor, ids::drivetype, c.from);
        const auto y = render (processor, input, c.blockSize,
                               [&] (int start)
                               {
                                   if (start == changeAt)
                                       setParameter (processor, ids::drivetype, c.to);
                               });

        const int warmUp = juce::roundToInt (0.025 * c.sampleRate);
        EXPECT_EQ (maxDifference (y, steady[0], 0, changeAt + warmUp), 0.0f);

        const int window = static_cast<int> (0.01 * c.sampleRate);
        float worstDipDb = 0.0f;
        for (int from = changeAt; from + window <= changeAt + static_cast<int> (0.2 * c.sampleRate);
             from += window / 4)
        {
            const float quieter =
                juce::jmin (rms (steady[0], from, from + window), rms (steady[1], from, from + window));
            const float dipDb = juce::Decibels::gainToDecibels (rms (y, from, from + window) / quieter);
            worstDipDb = juce::jmin (worstDipDb, dipDb);
        }
        EXPECT_GT (worstDipDb, -0.5f);

        const float largestOwnStep = juce::jmax (largestStep (steady[0], 0, input.getNumSamples()),
                                                 largestStep (steady[1], 0, input.getNumSamples()));
        EXPECT_LE (largestStep (y, changeAt, changeAt + static_cast<int> (0.1 * c.sampleRate)),
                   largestOwnStep);
    }
}

// The first block starts at the parameters' values: the dry part is at 1 - mix from the first
// sample, the wet path fades in from silence over 10 ms, and nothing else moves.
TEST_F (SignalChainTest, FirstBlockAfterCreation)
{
    auto processor = make (colouringModel, rate, 512);
    setParameter (*processor, ids::mix, 50.0f);
    EXPECT_FALSE (processor->hasModel());

    const auto input = delayed (sine (2, 512, 440.0, rate, 0.5f), *processor);
    const auto output = render (*processor, sine (2, 512, 440.0, rate, 0.5f), 512);

    EXPECT_TRUE (processor->hasModel());
    EXPECT_EQ (processor->getLoadedModelIndex(), 5);
    juce::AudioBuffer<float> wet (1, 512);
    for (int i = 0; i < 512; ++i)
        wet.setSample (0, i, output.getSample (1, i) - input.getSample (1, i) * 0.5f);
    EXPECT_LT (std::abs (wet.getSample (0, 0)), 1e-5f) << "the wet path starts from silence";
    EXPECT_LT (rms (wet, 0, 44), 0.1f * rms (wet, 441, 512)) << "and rises over 10 ms";
    EXPECT_GT (rms (wet, 441, 512), 1e-3f);
}

// The same audio and the same parameter changes sound the same at every block size, constant or
// varying, at every position and at a rate where the model stage runs resampled: parameters set
// before the first block, then output, drive, mix and position changes during the render.
TEST_F (SignalChainTest, RendersAreTheSameAtEveryBlockSize)
{
    struct Change
    {
        int at;
        const char* id;
        float value;
    };
    const std::vector<int> constantSizes[] = {{1}, {32}, {64}, {512}, {4096}};
    const std::vector<int> varyingSizes = {1, 100, 7, 513, 3000, 64, 2048, 1500};
    for (const double sampleRate : {48000.0, 44100.0})
        for (int drivetype = 0; drivetype < 6; ++drivetype)
        {
            if (sampleRate != 48000.0 && drivetype % 3 != 0)
                continue;
            SCOPED_TRACE (juce::String (sampleRate) + " Hz, position " + juce::String (drivetype));
            const std::vector<Change> changes = {
                {0, ids::predrive, 0.6f},
                {0, ids::postgain, -3.0f},
                {0, ids::drivetype, static_cast<float> (drivetype)},
                {6000, ids::postgain, -12.0f},
                {12000, ids::predrive, 1.2f},
                {18000, ids::mix, 60.0f},
                {24000, ids::drivetype, static_cast<float> ((drivetype + 2) % 6)},
                {30000, ids::postgain, 4.0f}};
            const auto input = musicLike (36000, sampleRate);

            const auto renderIn = [&] (const std::vector<int>& sizes)
            {
                VerizidedAudioProcessor processor;
                prepare (processor, sampleRate, 4096);
                auto output = input;
                juce::MidiBuffer midi;
                size_t nextChange = 0, nextSize = 0;
                for (int start = 0; start < output.getNumSamples();)
                {
                    for (; nextChange < changes.size() && changes[nextChange].at == start; ++nextChange)
                        setParameter (processor, changes[nextChange].id, changes[nextChange].value);
                    const int limit =
                        nextChange < changes.size() ? changes[nextChange].at : output.getNumSamples();
                    const int length = juce::jmin (sizes[nextSize++ % sizes.size()], limit - start);
                    juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), 2, start, length);
                    processor.processBlock (block, midi);
                    start += length;
                }
                return output;
            };
            const auto reference = renderIn ({512});
            for (const auto& sizes : constantSizes)
            {
                SCOPED_TRACE (sizes.front());
                EXPECT_LT (maxDifference (renderIn (sizes), reference, 0, input.getNumSamples()), 3.2e-5f);
            }
            EXPECT_LT (maxDifference (renderIn (varyingSizes), reference, 0, input.getNumSamples()), 3.2e-5f);
        }
}

// Mono runs channel 0 exactly as stereo does; stereo with equal channels gives equal channels,
// since both engines hold the same model.
TEST_F (SignalChainTest, MonoAndStereoAgree)
{
    const auto left = sine (1, 8820, 500.0, rate, 0.4f);
    auto stereoInput = sine (2, 8820, 500.0, rate, 0.4f);
    auto mono = make (colouringModel, rate, 441, 1);
    auto stereo = make (colouringModel);

    const auto monoOutput = render (*mono, left, 441);
    const auto stereoOutput = render (*stereo, stereoInput, 441);

    EXPECT_EQ (maxDifference (monoOutput, stereoOutput, 0, 8820), 0.0f);
    float largest = 0.0f;
    for (int i = 0; i < 8820; ++i)
        largest =
            juce::jmax (largest, std::abs (stereoOutput.getSample (0, i) - stereoOutput.getSample (1, i)));
    EXPECT_EQ (largest, 0.0f);
}

// An empty block loads the first model but takes no time from the fade-in; later ones change
// nothing.
TEST_F (SignalChainTest, ZeroSampleBlocks)
{
    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;
    const auto input = sine (2, 441 * 20, 1000.0, rate, 0.5f);

    auto startsEmpty = make (identityModel);
    startsEmpty->processBlock (empty, midi);
    EXPECT_TRUE (startsEmpty->hasModel());
    auto firstBlock = input;
    juce::AudioBuffer<float> block (firstBlock.getArrayOfWritePointers(), 2, 0, 441);
    startsEmpty->processBlock (block, midi);
    EXPECT_GT (rms (firstBlock, 300, 441), 1e-3f)
        << "the fade-in counts time, not blocks: the first samples after it are heard";

    auto withEmptyBlocks = make (identityModel);
    auto without = make (identityModel);
    const auto y = render (*withEmptyBlocks, input, 441,
                           [&] (int start)
                           {
                               if (start >= 441 * 5)
                                   withEmptyBlocks->processBlock (empty, midi);
                           });
    EXPECT_EQ (maxDifference (y, render (*without, input, 441), 0, input.getNumSamples()), 0.0f);
}

// Once prepared, blocks allocate nothing and take no lock, whatever the parameters, the power
// switch, the block length, the sample rate, hostile input or changes of position do, during a
// transition or not.
TEST_F (SignalChainTest, NoAllocationOrLockInAnyBlock)
{
    constexpr int blockSize = 256;
    // At 44.1 kHz the model stage runs resampled, at 96 kHz with its state history.
    for (const double sampleRate : {44100.0, 48000.0, 96000.0})
    {
        SCOPED_TRACE (sampleRate);
        auto processor = make (colouringModel, sampleRate, blockSize);
        auto buffer = sine (2, 3 * blockSize + 17, 1000.0, sampleRate, 0.5f);
        juce::MidiBuffer midi;
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, 0, blockSize);
        juce::AudioBuffer<float> empty (2, 0);
        processor->processBlock (block, midi);

        std::size_t allocations = 0, locks = 0;
        const auto process = [&] (juce::AudioBuffer<float>& b)
        {
            AllocationCounter::Guard allocationGuard;
            LockCounter::Guard lockGuard;
            processor->processBlock (b, midi);
            allocations += allocationGuard.count();
            locks += lockGuard.count();
        };
        for (int i = 0; i < 120; ++i)
        {
            setParameter (*processor, ids::mix, static_cast<float> ((i * 7) % 101));
            setParameter (*processor, ids::postgain, static_cast<float> (i % 48 - 24));
            setParameter (*processor, ids::predrive, 0.1f + 0.01f * static_cast<float> (i % 50));
            setParameter (*processor, ids::power, (i / 20) % 2 == 0 ? 1.0f : 0.0f);
            // Changes every few blocks, so some arrive during the warm-up or the crossfade.
            if (i % 3 == 0)
                setParameter (*processor, ids::drivetype, static_cast<float> ((i / 3) % 6));
            // Input that must be cleared, and input loud enough to reach the output ceiling.
            if (i % 10 == 5)
                for (int channel = 0; channel < 2; ++channel)
                {
                    block.setSample (channel, 3, 1.0e30f);
                    block.setSample (channel, 4, std::numeric_limits<float>::quiet_NaN());
                    block.setSample (channel, 5, 999.0f);
                }
            process (i % 10 == 3 ? empty : i % 10 == 7 ? buffer : block);
        }
        EXPECT_EQ (allocations, 0u);
        EXPECT_EQ (locks, 0u);
    }
}

// A NaN and an infinity in the input must not leave the engines or the filters broken.
TEST_F (SignalChainTest, NonFiniteInputRecovers)
{
    constexpr int blockSize = 441;
    const int burstAt = 20 * blockSize;
    auto input = sine (2, 44100, 700.0, rate, 0.3f);
    const auto clean = input;
    input.setSample (0, burstAt + 100, std::numeric_limits<float>::quiet_NaN());
    input.setSample (1, burstAt + 200, std::numeric_limits<float>::infinity());

    auto processor = make (colouringModel);
    auto reference = make (colouringModel);
    const auto y = render (*processor, input, blockSize);
    const auto expected = render (*reference, clean, blockSize);

    for (int channel = 0; channel < 2; ++channel)
        for (int i = burstAt + blockSize; i < y.getNumSamples(); ++i)
            ASSERT_TRUE (std::isfinite (y.getSample (channel, i)))
                << "channel " << channel << ", sample " << i;
    EXPECT_NEAR (rms (y, 39690, 44100), rms (expected, 39690, 44100), 0.02f * rms (expected, 39690, 44100));
}

// A block longer than the prepared size sounds as the same audio in prepared-size blocks would.
TEST_F (SignalChainTest, OversizedBlock)
{
    constexpr int prepared = 256, hostBlock = 1000;
    const auto input = sine (2, 10 * hostBlock, 1000.0, 48000.0, 0.5f);
    auto oversized = make (colouringModel, 48000.0, prepared);
    auto reference = make (colouringModel, 48000.0, prepared);

    const auto y = render (*oversized, input, hostBlock);
    auto expected = input;
    juce::MidiBuffer midi;
    for (int start = 0; start < input.getNumSamples(); start += hostBlock)
        for (int offset = 0; offset < hostBlock; offset += prepared)
        {
            juce::AudioBuffer<float> piece (expected.getArrayOfWritePointers(), 2, start + offset,
                                            juce::jmin (prepared, hostBlock - offset));
            reference->processBlock (piece, midi);
        }
    EXPECT_EQ (maxDifference (y, expected, 0, input.getNumSamples()), 0.0f);
}

// Power off gives the input back unchanged; both switches crossfade, so the output never steps
// by more than the tone itself does from one sample to the next.
TEST_F (SignalChainTest, PowerSwitchBypassesWithoutClick)
{
    constexpr int blockSize = 441;
    const int offAt = 50 * blockSize, onAt = 100 * blockSize;
    const auto input = sine (2, 150 * blockSize, 1000.0, rate, 0.5f);
    auto processor = make (identityModel);
    auto reference = make (identityModel);
    const auto y = render (*processor, input, blockSize,
                           [&] (int start)
                           {
                               if (start == offAt || start == onAt)
                                   setParameter (*processor, ids::power, start == offAt ? 0.0f : 1.0f);
                           });
    const auto expected = render (*reference, input, blockSize);
    const auto bypassed = delayed (input, *processor);

    constexpr int crossfadeSamples = 882; // 20 ms
    EXPECT_EQ (maxDifference (y, bypassed, offAt + crossfadeSamples, onAt), 0.0f);
    EXPECT_GT (maxDifference (y, bypassed, offAt, offAt + crossfadeSamples / 2), 0.05f);

    float naturalStep = 0.0f, largestStep = 0.0f;
    for (int i = 10 * blockSize; i < y.getNumSamples(); ++i)
    {
        naturalStep =
            juce::jmax (naturalStep, std::abs (input.getSample (0, i) - input.getSample (0, i - 1)));
        largestStep = juce::jmax (largestStep, std::abs (y.getSample (0, i) - y.getSample (0, i - 1)));
    }
    EXPECT_LT (largestStep, 1.05f * naturalStep);

    // Back on, the device sounds as one that was never switched off.
    EXPECT_LT (maxDifference (y, expected, onAt + 20 * blockSize, y.getNumSamples()), 1e-4f);
}

// Hosts that send the saved parameter values with the first block (LV2 does) must get the
// bypass from the first sample when the power was saved off, not a crossfade into it.
TEST_F (SignalChainTest, PowerOffFromTheFirstBlockBypassesAtOnce)
{
    constexpr int blockSize = 441;
    const auto input = sine (2, 10 * blockSize, 1000.0, rate, 0.5f);
    auto processor = make (identityModel);
    const auto y = render (*processor, input, blockSize,
                           [&] (int start)
                           {
                               if (start == 0)
                                   setParameter (*processor, ids::power, 0.0f);
                           });
    EXPECT_EQ (maxDifference (y, delayed (input, *processor), 0, y.getNumSamples()), 0.0f);
}

// A model with a second input takes the drive there; the audio reaches it with a fixed gain of
// 1.5, so with weights that ignore the second input the drive changes nothing.
TEST_F (SignalChainTest, ConditionedModelTakesTheDriveAsInput)
{
    const auto input = sine (2, 44100, 1000.0, rate, 0.5f);
    const auto renderAtDrive = [&] (float predrive)
    {
        auto processor = make (modelDocument (0.0f, 1, 2));
        setParameter (*processor, ids::predrive, predrive);
        auto output = render (*processor, input, 441);
        EXPECT_EQ (processor->getLoadedModelIndex(), 5);
        return output;
    };
    const auto low = renderAtDrive (0.5f);
    const auto high = renderAtDrive (1.5f);

    EXPECT_EQ (maxDifference (low, high, 0, input.getNumSamples()), 0.0f);
    EXPECT_NEAR (rms (low, 39690, 44100) * std::sqrt (2.0f), 0.5f * 1.5f * 0.2f * gainOf (9.0f) * 0.99975f,
                 2e-4f);
}

// With the power off the meter is fed silence, so the needle comes to rest instead of freezing on
// the last reading. The reading comes from the shared analysis thread; the waits are bounded.
TEST_F (SignalChainTest, MeterRestsWhilePowerIsOff)
{
    auto processor = make (identityModel, 48000.0, 480);
    setParameter (*processor, ids::predrive, 2.0f); // a level above 1 before the model reads as reduction
    processor->meterTask.setShouldBeRunning (true);

    const auto waitFor = [&] (auto condition)
    {
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + 10000.0;
        while (!condition() && juce::Time::getMillisecondCounterHiRes() < deadline)
            std::this_thread::yield();
        return condition();
    };

    const auto input = sine (2, 48000, 1000.0, 48000.0, 0.5f);
    render (*processor, input, 480);
    EXPECT_TRUE (waitFor ([&] { return processor->meterTask.getGainReductionDb() < -3.0f; }))
        << processor->meterTask.getGainReductionDb();

    setParameter (*processor, ids::power, 0.0f);
    render (*processor, sine (2, 4800, 1000.0, 48000.0, 0.5f), 480);
    EXPECT_TRUE (waitFor ([&] { return processor->meterTask.getGainReductionDb() >= 0.0f; }))
        << processor->meterTask.getGainReductionDb();

    processor->meterTask.setShouldBeRunning (false);
}

// The meter's second tap is the model stage's output before the output gain and without the
// position's output offset: the same signal through the same (pass-through) model reads the same
// level at every position, and keeps reading it while a change of position crossfades the offset.
TEST_F (SignalChainTest, MeterTapReadsTheSameAtEveryPosition)
{
    using nvx30d::processor::BlockParameters;
    using nvx30d::processor::ModelSet;
    using nvx30d::processor::SignalChain;
    constexpr int blockSize = 96, numBlocks = 500; // two cycles of the tone per block, 1 s at 48 kHz
    constexpr int changeAt = 250;
    ModelSet::Documents documents;
    documents.fill ({identityModel.data(), static_cast<int> (identityModel.size())});
    const auto models = ModelSet::parse (documents);

    // The level of tap 1 against tap 0 in each block, in dB, the position changing at changeAt.
    const auto tapRatiosDb = [&] (int from, int to)
    {
        SignalChain chain;
        chain.useModels (models);
        BlockParameters parameters;
        parameters.position = from;
        chain.prepare ({48000.0, blockSize, 2}, parameters);
        auto buffer = sine (2, blockSize * numBlocks, 1000.0, 48000.0, 0.1f);
        std::vector<float> ratios;
        for (int b = 0; b < numBlocks; ++b)
        {
            parameters.position = b < changeAt ? from : to;
            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, b * blockSize, blockSize);
            chain.process (block, parameters);
            const auto& taps = chain.getMeterTaps();
            ratios.push_back (juce::Decibels::gainToDecibels (taps.getRMSLevel (1, 0, blockSize) /
                                                              taps.getRMSLevel (0, 0, blockSize)));
        }
        return ratios;
    };

    // Between the taps: the 35 Hz high-pass and the trim of 0.2 (-14 dB), nothing of the position.
    const float expectedDb = -13.98f;
    for (int position = 0; position < 6; ++position)
    {
        SCOPED_TRACE (position);
        EXPECT_NEAR (tapRatiosDb (position, position).back(), expectedDb, 0.1f);
    }
    for (const auto& [from, to] : {std::pair{5, 0}, std::pair{0, 1}, std::pair{4, 2}})
    {
        SCOPED_TRACE (juce::String (from) + " to " + juce::String (to));
        const auto ratios = tapRatiosDb (from, to);
        const auto [lowest, highest] = std::minmax_element (ratios.begin() + changeAt / 2, ratios.end());
        EXPECT_NEAR (*lowest, expectedDb, 0.1f);
        EXPECT_NEAR (*highest, expectedDb, 0.1f);
    }
}
