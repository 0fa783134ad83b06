#include "CaptureTestSupport.h"
#include "LockCounter.h"
#include "processor/CaptureModels.h"
#include "processor/ParameterIds.h"
#include "processor/PluginProcessor.h"
#include "processor/Positions.h"
#include "processor/SignalChain.h"
#include "ProcessorTestSupport.h"
#include "resources/Resources.h"
#include "support/AllocationCounter.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <sys/stat.h>

using namespace processortest;
using capturetest::captureDocument;
using capturetest::writeFile;

namespace
{
struct CaptureProcessorTest : testing::Test
{
    ScopedTestEnvironment environment;
    const juce::File folder = environment.getRoot().getChildFile ("captures");
    const std::string identityModel = modelDocument (0.0f);
    const std::string colouringModel = modelDocument (0.3f, 7);

    CaptureProcessorTest() { folder.createDirectory(); }

    static float largestStep (const juce::AudioBuffer<float>& buffer, int from, int to)
    {
        float largest = 0.0f;
        for (int i = juce::jmax (1, from); i < to; ++i)
            largest = juce::jmax (largest, std::abs (buffer.getSample (0, i) - buffer.getSample (0, i - 1)));
        return largest;
    }

    static float maxDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b,
                                int from)
    {
        float largest = 0.0f;
        for (int channel = 0; channel < a.getNumChannels(); ++channel)
            for (int i = from; i < a.getNumSamples(); ++i)
                largest =
                    juce::jmax (largest, std::abs (a.getSample (channel, i) - b.getSample (channel, i)));
        return largest;
    }

    // A bass line under a chord that swells: levels that move, so the leveler works.
    static juce::AudioBuffer<float> program (int numSamples, double sampleRate)
    {
        juce::AudioBuffer<float> result (2, numSamples);
        const double twoPi = juce::MathConstants<double>::twoPi;
        for (int i = 0; i < numSamples; ++i)
        {
            const double t = i / sampleRate;
            const double swell = 0.5 + 0.5 * std::sin (twoPi * 0.7 * t);
            const double x = 0.25 * std::sin (twoPi * 55.0 * t) +
                             0.15 * swell * (std::sin (twoPi * 220.0 * t) + std::sin (twoPi * 329.6 * t));
            result.setSample (0, i, static_cast<float> (x));
            result.setSample (1, i, static_cast<float> (0.8 * x));
        }
        return result;
    }
};
} // namespace

// A capture taking over in the middle of the music: no gap, no step larger than either model's
// own, and the capture's name and chain once it plays; the built-in models come back the same way.
TEST_F (CaptureProcessorTest, SwapsInAndOutWithoutGapOrStep)
{
    constexpr double sampleRate = 48000.0;
    // A position whose model remembers a few tenths of a second, so the level settles in the test.
    constexpr int blockSize = 256, changeAt = 48128;
    constexpr float position = 2.0f;
    const auto file = writeFile (folder, "Colour.json", captureDocument ({{0, colouringModel}}, "Colour"));
    const auto input = program (changeAt * 2, sampleRate);

    const auto steady = [&] (bool withCapture)
    {
        VerizidedAudioProcessor processor;
        setParameter (processor, ids::drivetype, position);
        prepare (processor, sampleRate, blockSize);
        if (withCapture)
        {
            EXPECT_TRUE (processor.loadCapture (file).wasOk());
        }
        return render (processor, input, blockSize);
    };
    const auto builtIn = steady (false), captured = steady (true);
    const float ownStep =
        juce::jmax (largestStep (builtIn, 0, changeAt * 2), largestStep (captured, 0, changeAt * 2));

    for (const bool toCapture : {true, false})
    {
        SCOPED_TRACE (toCapture ? "to the capture" : "back to the built-in models");
        VerizidedAudioProcessor processor;
        setParameter (processor, ids::drivetype, position);
        prepare (processor, sampleRate, blockSize);
        if (!toCapture)
        {
            ASSERT_TRUE (processor.loadCapture (file).wasOk());
        }
        const auto y = render (processor, input, blockSize,
                               [&] (int start)
                               {
                                   if (start != changeAt)
                                       return;
                                   if (toCapture)
                                       EXPECT_TRUE (processor.loadCapture (file).wasOk());
                                   else
                                       processor.useBuiltInModels();
                               });
        EXPECT_EQ (processor.getCaptureName(), toCapture ? "Colour" : "");
        EXPECT_LE (largestStep (y, changeAt, changeAt + 4800), ownStep);
        // Each 5 ms window of the change holds sound: the switcher crossfades, it does not mute.
        for (int from = changeAt; from < changeAt + 9600; from += 240)
            EXPECT_GT (y.getRMSLevel (0, from, 240), 0.3f * juce::jmin (builtIn.getRMSLevel (0, from, 240),
                                                                        captured.getRMSLevel (0, from, 240)))
                << "at " << from;
        // Half a second on, it plays at the level of what it changed to.
        const auto& target = toCapture ? captured : builtIn;
        const int end = input.getNumSamples(), from = end - 12000;
        EXPECT_NEAR (juce::Decibels::gainToDecibels (y.getRMSLevel (0, from, end - from) /
                                                     target.getRMSLevel (0, from, end - from)),
                     0.0f, 0.2f);
    }
}

// An identity capture at the default settings gives the input back, level for level: nothing of
// the built-in chain (filters, drive factor, trim, base gain, position offsets) is heard. The
// drive then scales the input from unity and the output gain is the only gain after the model.
TEST_F (CaptureProcessorTest, DefaultSettingsPlayTheCapturedDeviceLevelForLevel)
{
    const auto file = writeFile (folder, "Identity.json", captureDocument ({{2, identityModel}}));
    struct Case
    {
        float predrive, postgainDb, mix, position;
        double sampleRate;
        float expectedGain;
    };
    const Case cases[] = {
        {0.32f, 0.0f, 100.0f, 0.0f, 48000.0, 1.0f},       {0.32f, 0.0f, 100.0f, 5.0f, 48000.0, 1.0f},
        {0.32f, 0.0f, 100.0f, 3.0f, 96000.0, 1.0f},       {0.64f, 0.0f, 100.0f, 1.0f, 48000.0, 2.0f},
        {0.32f, -6.0f, 100.0f, 4.0f, 48000.0, 0.501187f}, {0.16f, 0.0f, 50.0f, 2.0f, 48000.0, 0.75f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.predrive) + " " + juce::String (c.postgainDb) + " dB, mix " +
                      juce::String (c.mix) + ", position " + juce::String (c.position) + " at " +
                      juce::String (c.sampleRate));
        VerizidedAudioProcessor processor;
        setParameter (processor, ids::predrive, c.predrive);
        setParameter (processor, ids::postgain, c.postgainDb);
        setParameter (processor, ids::mix, c.mix);
        setParameter (processor, ids::drivetype, c.position);
        prepare (processor, c.sampleRate, 512);
        ASSERT_TRUE (processor.loadCapture (file).wasOk());
        // 10 Hz and 19 kHz: what the high-passes and the output low-pass would take away.
        auto input = sine (2, static_cast<int> (c.sampleRate / 2), 10.0, c.sampleRate, 0.2f);
        const auto high = sine (2, input.getNumSamples(), 19000.0, c.sampleRate, 0.1f);
        for (int channel = 0; channel < 2; ++channel)
            input.addFrom (channel, 0, high, channel, 0, input.getNumSamples());
        const auto y = render (processor, input, 512);
        juce::AudioBuffer<float> expected (input);
        expected.applyGain (c.expectedGain);
        EXPECT_LT (maxDifference (y, expected, static_cast<int> (c.sampleRate / 20)), 1e-5f);
    }
}

// A file that cannot be a capture is refused with one line naming it, and the models in use,
// the capture's name and the state all stay as they were.
TEST_F (CaptureProcessorTest, HostileFilesKeepTheCurrentModels)
{
    const auto good = writeFile (folder, "Good.json", captureDocument ({{1, colouringModel}}, "Good"));
    auto edited = nlohmann::json::parse (captureDocument ({{1, identityModel}}));
    edited["models"][0]["check"]["output"][10] =
        edited["models"][0]["check"]["output"][10].get<double>() + 0.01;
    std::string large = captureDocument ({{1, identityModel}});
    large.append ((4u << 20) - large.size() + 1, ' ');
    const auto fifo = folder.getChildFile ("fifo.json");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto subfolder = folder.getChildFile ("folder.json");
    subfolder.createDirectory();

    const std::pair<juce::File, const char*> cases[] = {
        {writeFile (folder, "Edited.json", edited.dump()), "does not reproduce its stored output"},
        {writeFile (folder, "Large.json", large), "larger than"},
        {writeFile (folder, "Text.json", "not json"), "not a JSON document"},
        {writeFile (folder, "Preset.json", "{\"models\": []}"), "not a capture document"},
        {fifo, "not a regular file"},
        {subfolder, "not a regular file"},
        {folder.getChildFile ("missing.json"), "No such file"},
    };
    const auto input = program (24000, 48000.0);
    VerizidedAudioProcessor reference;
    prepare (reference, 48000.0, 256);
    ASSERT_TRUE (reference.loadCapture (good).wasOk());
    const auto expected = render (reference, input, 256);
    for (const auto& [file, reason] : cases)
    {
        SCOPED_TRACE (file.getFileName());
        VerizidedAudioProcessor processor;
        prepare (processor, 48000.0, 256);
        ASSERT_TRUE (processor.loadCapture (good).wasOk());
        juce::MemoryBlock before, after;
        processor.getStateInformation (before);
        const auto result = processor.loadCapture (file);
        ASSERT_TRUE (result.failed());
        EXPECT_TRUE (result.getErrorMessage().contains (reason)) << result.getErrorMessage();
        EXPECT_TRUE (result.getErrorMessage().contains (file.getFullPathName())) << result.getErrorMessage();
        EXPECT_FALSE (result.getErrorMessage().containsChar ('\n'));
        EXPECT_EQ (processor.getCaptureName(), "Good");
        processor.getStateInformation (after);
        EXPECT_EQ (before, after);
        EXPECT_EQ (maxDifference (render (processor, input, 256), expected, 0), 0.0f);
    }
}

// The capture chain and a capture's own models allocate nothing and lock nothing in a block,
// changes of position and the arrival of a capture included.
TEST_F (CaptureProcessorTest, NoAllocationOrLockWhileACapturePlays)
{
    const auto file =
        writeFile (folder, "Two.json", captureDocument ({{0, colouringModel}, {4, identityModel}}));
    for (const double sampleRate : {44100.0, 48000.0})
    {
        SCOPED_TRACE (sampleRate);
        VerizidedAudioProcessor processor;
        prepare (processor, sampleRate, 256);
        auto buffer = sine (2, 256, 1000.0, sampleRate, 0.5f);
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
        std::size_t allocations = 0, locks = 0;
        for (int i = 0; i < 60; ++i)
        {
            if (i == 5)
            {
                ASSERT_TRUE (processor.loadCapture (file).wasOk());
            }
            if (i % 4 == 0)
                setParameter (processor, ids::drivetype, static_cast<float> ((i / 4) % 6));
            setParameter (processor, ids::predrive, 0.1f + 0.02f * static_cast<float> (i % 30));
            AllocationCounter::Guard allocationGuard;
            LockCounter::Guard lockGuard;
            processor.processBlock (buffer, midi);
            allocations += allocationGuard.count();
            locks += lockGuard.count();
        }
        EXPECT_EQ (allocations, 0u);
        EXPECT_EQ (locks, 0u);
    }
}

// The meter reads a capture as it reads the built-in model of its position: a device captured
// with more gain than the built-in model must not hold the needle at rest through its reduction.
TEST_F (CaptureProcessorTest, TheMeterReadsACaptureAsTheBuiltInModelOfItsPosition)
{
    using nvx30d::processor::BlockParameters;
    using nvx30d::processor::ModelSet;
    using nvx30d::processor::SignalChain;
    constexpr int position = 2, blockSize = 480, numBlocks = 100;
    const auto builtIn = resources::modelDocument (nvx30d::chain::positionAt (position).modelIndex);
    auto louder = nlohmann::json::parse (builtIn.data, builtIn.data + builtIn.size);
    for (auto& w : louder["state_dict"]["lin.weight"][0])
        w = 2.0 * w.get<double>();
    // Without the constant it would now play at rest, as the capture tool leaves every model.
    {
        RT_LSTM engine;
        const auto text = louder.dump();
        engine.load_json_text (text.data(), text.size(), "louder");
        engine.setState (nvx30d::processor::captureRestState (engine));
        float silence = 0.0f, offset = 0.0f;
        engine.process (&silence, &offset, 1);
        louder["state_dict"]["lin.bias"][0] = louder["state_dict"]["lin.bias"][0].get<double>() - offset;
    }
    const auto captured = nvx30d::processor::makeCaptureModels (captureDocument ({{position, louder.dump()}}),
                                                                "louder", "louder");

    // Tap 1 against tap 0 over the last block of a second of a quiet tone, in dB.
    const auto tapRatioDb = [&] (std::shared_ptr<const ModelSet> models, bool isCaptureChain)
    {
        SignalChain chain;
        chain.useModels (std::move (models));
        BlockParameters parameters;
        parameters.position = position;
        parameters.isCaptureChain = isCaptureChain;
        chain.prepare ({48000.0, blockSize, 2}, parameters);
        auto tone = sine (2, blockSize * numBlocks, 1000.0, 48000.0, 0.01f);
        for (int b = 0; b < numBlocks; ++b)
        {
            juce::AudioBuffer<float> block (tone.getArrayOfWritePointers(), 2, b * blockSize, blockSize);
            chain.process (block, parameters);
        }
        const auto& taps = chain.getMeterTaps();
        return juce::Decibels::gainToDecibels (taps.getRMSLevel (1, 0, blockSize) /
                                               taps.getRMSLevel (0, 0, blockSize));
    };
    const float builtInDb = tapRatioDb (ModelSet::embedded(), false);
    ModelSet::MeterGains ones;
    ones.fill (1.0f);
    // The louder model does play louder.
    ASSERT_GT (tapRatioDb (captured.models->withMeterGains (ones), true) - builtInDb, 3.0f);
    EXPECT_NEAR (tapRatioDb (captured.models, true), builtInDb, 0.3f);
}
