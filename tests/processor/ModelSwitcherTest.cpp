#include "processor/ModelSwitcher.h"
#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <functional>
#include <memory>

using nvx30d::processor::ModelSwitcher;
using namespace processortest;

namespace
{
struct Models
{
    std::unique_ptr<RT_LSTM> a = parsed (modelDocument (0.3f, 7));
    std::unique_ptr<RT_LSTM> b = parsed (modelDocument (0.3f, 11));
    std::unique_ptr<RT_LSTM> c = parsed (modelDocument (0.3f, 13));

    static std::unique_ptr<RT_LSTM> parsed (const std::string& text)
    {
        auto engine = std::make_unique<RT_LSTM>();
        engine->load_json_text (text.data(), text.size(), "test model");
        return engine;
    }
};

/** Runs input through switcher in blocks of blockSize, calling beforeBlock (first sample) first. */
juce::AudioBuffer<float> run (ModelSwitcher& switcher, juce::AudioBuffer<float> audio, int blockSize,
                              const BeforeBlock& beforeBlock = {})
{
    for (int start = 0; start < audio.getNumSamples(); start += blockSize)
    {
        if (beforeBlock)
            beforeBlock (start);
        juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), audio.getNumChannels(), start,
                                        juce::jmin (blockSize, audio.getNumSamples() - start));
        switcher.process (block, 0.0f);
    }
    return audio;
}

/** model run alone on input[from, end) from model's own state: what an engine that starts at from
    gives. */
juce::AudioBuffer<float> runFrom (const RT_LSTM& model, const juce::AudioBuffer<float>& input, int from)
{
    auto engine = std::make_unique<RT_LSTM>();
    engine->copyModelFrom (model);
    juce::AudioBuffer<float> result (1, input.getNumSamples() - from);
    result.copyFrom (0, 0, input, 0, from, result.getNumSamples());
    engine->process (result.getReadPointer (0), result.getWritePointer (0), result.getNumSamples());
    return result;
}

constexpr double rate = 48000.0;
constexpr int warmUp = 1200;   // 25 ms at 48 kHz
constexpr int crossfade = 960; // 20 ms

/** Runs input through a switcher prepared for blockSize that starts with first, handing it to
    change before the block that starts at changeAt. */
juce::AudioBuffer<float> runWithChangeAt (const RT_LSTM& first, const juce::AudioBuffer<float>& input,
                                          int blockSize, int changeAt,
                                          const std::function<void (ModelSwitcher&)>& change)
{
    ModelSwitcher switcher;
    switcher.prepare (rate, blockSize);
    switcher.install (first, 0);
    return run (switcher, input, blockSize,
                [&] (int start)
                {
                    if (start == changeAt)
                        change (switcher);
                });
}
} // namespace

// Until the warm-up ends the output is the old model's, bit for bit; after the crossfade it is
// the new model's as if it had started at the change, whatever the block size; in between it
// moves between the two without a step.
TEST (ModelSwitcher, WarmsUpThenCrossfadesAtEveryBlockSize)
{
    Models models;
    const auto input = sine (2, 16384, 220.0, rate, 0.5f);
    const int changeAt = 4096;
    for (int blockSize : {1, 32, 441, 4096, 16384})
    {
        SCOPED_TRACE (blockSize);
        auto switcher = std::make_unique<ModelSwitcher>();
        switcher->prepare (rate, blockSize);
        switcher->install (*models.a, 0);
        const int changeBlockStart = changeAt / blockSize * blockSize;
        const auto y = run (*switcher, input, blockSize,
                            [&] (int start)
                            {
                                if (start == changeBlockStart)
                                    switcher->change (*models.b, 1);
                            });
        const auto old = runFrom (*models.a, input, 0);
        const auto incoming = runFrom (*models.b, input, changeBlockStart);

        for (int i = 0; i < changeBlockStart + warmUp; ++i)
            ASSERT_EQ (y.getSample (0, i), old.getSample (0, i)) << "sample " << i;
        for (int i = changeBlockStart + warmUp; i < changeBlockStart + warmUp + crossfade; ++i)
        {
            const float lo = juce::jmin (old.getSample (0, i), incoming.getSample (0, i - changeBlockStart));
            const float hi = juce::jmax (old.getSample (0, i), incoming.getSample (0, i - changeBlockStart));
            ASSERT_TRUE (y.getSample (0, i) >= lo - 1e-6f && y.getSample (0, i) <= hi + 1e-6f)
                << "sample " << i;
        }
        for (int i = changeBlockStart + warmUp + crossfade; i < input.getNumSamples(); ++i)
            ASSERT_EQ (y.getSample (0, i), incoming.getSample (0, i - changeBlockStart)) << "sample " << i;
        EXPECT_EQ (y.getSample (1, 9000), y.getSample (0, 9000)) << "both channels run the same models";
        EXPECT_FALSE (switcher->isTransitioning());
    }
}

// A change while the new model only warms up replaces it, a change back cancels it; a change
// during the crossfade waits for it and then runs its own transition.
TEST (ModelSwitcher, ChangesDuringATransition)
{
    Models models;
    const auto input = sine (1, 12000, 330.0, rate, 0.4f);
    constexpr int blockSize = 100;
    const auto old = runFrom (*models.a, input, 0);

    struct Case
    {
        const char* what;
        int secondAt;
        int secondKey;
        int expectedStart; // where the model heard at the end started, or -1 for model a
    };
    const Case cases[] = {
        {"replaced while warming", 500, 2, 500},
        {"cancelled while warming", 500, 0, -1},
        {"queued behind the crossfade", 1500, 2, 2200},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto switcher = std::make_unique<ModelSwitcher>();
        switcher->prepare (rate, blockSize);
        switcher->install (*models.a, 0);
        const RT_LSTM* byKey[] = {models.a.get(), models.b.get(), models.c.get()};
        const auto y = run (*switcher, input, blockSize,
                            [&] (int start)
                            {
                                if (start == 0)
                                    switcher->change (*models.b, 1);
                                if (start == c.secondAt)
                                    switcher->change (*byKey[c.secondKey], c.secondKey);
                            });
        const auto last = y.getNumSamples() - 1;
        if (c.expectedStart < 0)
            EXPECT_EQ (y.getSample (0, last), old.getSample (0, last));
        else
            EXPECT_EQ (y.getSample (0, last),
                       runFrom (*models.c, input, c.expectedStart).getSample (0, last - c.expectedStart));
    }
}

// The fade-in after prepare() rises linearly over 10 ms, however the blocks split it.
TEST (ModelSwitcher, FadeInAfterPrepare)
{
    constexpr int fadeIn = 480;
    for (int blockSize : {7, 480, 2048})
    {
        SCOPED_TRACE (blockSize);
        ModelSwitcher switcher;
        switcher.prepare (rate, blockSize);
        juce::AudioBuffer<float> ones (2, 1024);
        for (int start = 0; start < ones.getNumSamples(); start += blockSize)
        {
            juce::AudioBuffer<float> block (ones.getArrayOfWritePointers(), 2, start,
                                            juce::jmin (blockSize, ones.getNumSamples() - start));
            for (int channel = 0; channel < 2; ++channel)
                juce::FloatVectorOperations::fill (block.getWritePointer (channel), 1.0f,
                                                   block.getNumSamples());
            switcher.applyFadeIn (block);
        }
        for (int i = 0; i < ones.getNumSamples(); ++i)
            ASSERT_FLOAT_EQ (ones.getSample (1, i), i < fadeIn ? static_cast<float> (i + 1) / fadeIn : 1.0f)
                << "sample " << i;
    }
}

// With settled copies, each channel's incoming engine starts from the copy settled nearest that
// channel's recent input level, not from the model's own state; its output level is the one
// given with the change, from the end of the crossfade on.
TEST (ModelSwitcher, IncomingStartsFromTheStateOfItsInputLevel)
{
    Models models;
    const nvx30d::processor::SettledModel settled (*models.b);
    constexpr int changeAt = 188 * 512; // 2 s: the input level has settled
    constexpr int blockSize = 512;
    for (float levelDb : {-34.0f, -10.0f})
    {
        SCOPED_TRACE (levelDb);
        const float rmsLevel = juce::Decibels::decibelsToGain (levelDb);
        const auto input = sine (2, changeAt + 4096, 220.0, rate, rmsLevel * std::sqrt (2.0f));
        const auto y = runWithChangeAt (*models.a, input, blockSize, changeAt,
                                        [&] (ModelSwitcher& switcher)
                                        { switcher.change (*models.b, 1, &settled, 0.5f); });

        const auto expected = runFrom (settled.nearest (rmsLevel), input, changeAt);

        const auto fromRest = runFrom (*models.b, input, changeAt);
        const int heard = changeAt + warmUp + crossfade;
        EXPECT_EQ (y.getSample (0, heard), 0.5f * expected.getSample (0, heard - changeAt));
        EXPECT_NE (expected.getSample (0, heard - changeAt), fromRest.getSample (0, heard - changeAt))
            << "the settled state must differ from rest for the check to mean anything";
    }
}

// Which level picks the incoming copy depends on what the model remembers. After a long quiet
// stretch, half a second at -25 dBFS and a 60 ms burst at -10 dBFS, the recent level is near
// -17 dB (copy -16), the 2 s level near -24 dB (copy -22), and noise with the burst's peaks
// near -12 dB (copy -10). The model's forget gates are held nearly open, so that it remembers
// its start state past the warm-up and the crossfade.
TEST (ModelSwitcher, IncomingStartLevelFollowsWhatTheModelRemembers)
{
    using Memory = ModelSwitcher::Memory;
    auto document = nlohmann::json::parse (modelDocument (0.3f, 11));
    auto& forgetBias = document["state_dict"]["rec.bias_ih_l0"];
    for (int unit = 40; unit < 80; ++unit)
        forgetBias[static_cast<size_t> (unit)] = 8.0f;
    const auto model = Models::parsed (document.dump());
    const nvx30d::processor::SettledModel settled (*model);
    Models models;

    constexpr int blockSize = 512;
    constexpr int changeAt = 610 * blockSize; // 6.5 s
    constexpr int length = changeAt + 4096;
    constexpr int middleFrom = changeAt - 24000;
    constexpr int burstFrom = changeAt - 2880;
    const auto atLevel = [] (float rmsDb)
    { return sine (2, length, 220.0, rate, juce::Decibels::decibelsToGain (rmsDb) * std::sqrt (2.0f)); };
    juce::AudioBuffer<float> input (atLevel (-34.0f));
    const auto middle = atLevel (-25.0f);
    const auto burst = atLevel (-10.0f);
    for (int channel = 0; channel < 2; ++channel)
    {
        input.copyFrom (channel, middleFrom, middle, channel, middleFrom, burstFrom - middleFrom);
        input.copyFrom (channel, burstFrom, burst, channel, burstFrom, length - burstFrom);
    }

    const struct
    {
        Memory memory;
        float startLevelDb;
    } cases[] = {{Memory::recentLevel, -16.0f}, {Memory::seconds, -22.0f}, {Memory::peaks, -10.0f}};
    const int heard = changeAt + warmUp + crossfade;
    std::vector<float> heardSamples;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.startLevelDb);
        const auto y = runWithChangeAt (*models.a, input, blockSize, changeAt,
                                        [&] (ModelSwitcher& switcher)
                                        { switcher.change (*model, 1, &settled, 1.0f, c.memory); });

        const auto expected =
            runFrom (settled.nearest (juce::Decibels::decibelsToGain (c.startLevelDb)), input, changeAt);
        EXPECT_EQ (y.getSample (0, heard), expected.getSample (0, heard - changeAt));
        heardSamples.push_back (y.getSample (0, heard));
    }
    EXPECT_NE (heardSamples[0], heardSamples[1])
        << "the start states must sound different for the check to mean anything";
    EXPECT_NE (heardSamples[0], heardSamples[2]);
    EXPECT_NE (heardSamples[1], heardSamples[2]);
}
