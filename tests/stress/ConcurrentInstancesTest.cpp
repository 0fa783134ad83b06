// Many instances at once, as a busy host session runs them: every instance renders on one of
// several audio threads with its recovery selector moved before every block, another thread
// automates the other parameters, and the message thread opens and closes editors (whose
// meters switch on the shared analysis thread) and saves and loads presets meanwhile.
//
// NVX30D_STRESS_BLOCKS sets the blocks each instance renders (default below); the sanitizer
// runs raise it.
#include "presets/PresetBox.h"
#include "presets/ProcessorPresetManager.h"
#include "processor/ParameterIds.h"
#include "stress/StressSupport.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace
{
using namespace nvx30d::processor;

constexpr int numInstances = 16;
constexpr int numAudioThreads = 4;
constexpr int defaultBlocksPerInstance = 24;
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;
constexpr int numRecoveryPositions = 6;
constexpr float signalAmplitude = 0.5f;
constexpr int editorOpenMilliseconds = 25;
// The message thread takes this many turns even when the audio threads finish first (a fast
// machine), so editors and presets are always exercised.
constexpr int minimumMessageThreadTurns = 4;
// A bounded wait for the audio threads; under a sanitizer a block that loads a model takes
// tens of milliseconds, so this is far beyond any healthy run.
constexpr auto renderDeadline = std::chrono::minutes (20);

int blocksPerInstance()
{
    if (const char* text = std::getenv ("NVX30D_STRESS_BLOCKS"))
        return std::max (1, std::atoi (text));
    return defaultBlocksPerInstance;
}

void runMessageLoop (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

struct AudioThreadResult
{
    int blocksRendered = 0;
    int nonFiniteBlocks = 0;
};

// One host audio thread: renders its instances in turn, moving each one's recovery selector
// to the next position before each of its blocks.
void renderInstances (const std::vector<VerizidedAudioProcessor*>& processors, int numBlocks,
                      std::uint32_t seed, AudioThreadResult& result)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> noise (-signalAmplitude, signalAmplitude);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    std::vector<int> positions (processors.size(), 0);

    for (int block = 0; block < numBlocks; ++block)
        for (size_t i = 0; i < processors.size(); ++i)
        {
            positions[i] = (positions[i] + 1) % numRecoveryPositions;
            stresstest::setPlainValue (*processors[i], ids::drivetype, static_cast<float> (positions[i]));
            for (int channel = 0; channel < 2; ++channel)
                for (int s = 0; s < blockSize; ++s)
                    buffer.setSample (channel, s, noise (random));
            stresstest::processAsHost (*processors[i], buffer, midi);
            if (!stresstest::isAllFinite (buffer))
                ++result.nonFiniteBlocks;
            ++result.blocksRendered;
        }
}

// Host automation from a thread of its own, over every parameter but the selector.
void automate (const std::vector<std::unique_ptr<VerizidedAudioProcessor>>& processors,
               const std::atomic<bool>& isDone)
{
    std::mt19937 random (99);
    std::uniform_real_distribution<float> normalised (0.0f, 1.0f);
    std::uniform_int_distribution<size_t> instance (0, processors.size() - 1);
    const std::array<const char*, 4> automated{ids::predrive, ids::postgain, ids::mix, ids::power};
    std::uniform_int_distribution<size_t> which (0, automated.size() - 1);

    while (!isDone.load())
    {
        auto& processor = *processors[instance (random)];
        const auto* id = automated[which (random)];
        // The power switch goes off rarely, so that most blocks run the whole chain.
        float value = normalised (random);
        if (id == ids::power)
            value = value < 0.1f ? 0.0f : 1.0f;
        processor.treeState->getParameter (id)->setValueNotifyingHost (value);
        std::this_thread::yield();
    }
}
} // namespace

TEST (ConcurrentInstances, SixteenInstancesRenderWhileEditorsPresetsAndAutomationRun)
{
    ScopedTestEnvironment environment;
    const int numBlocks = blocksPerInstance();

    std::vector<std::unique_ptr<VerizidedAudioProcessor>> processors;
    juce::Array<juce::File> modelFolders;
    for (int i = 0; i < numInstances; ++i)
    {
        processors.push_back (std::make_unique<VerizidedAudioProcessor>());
        auto& processor = *processors.back();
        processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);
        modelFolders.add (processor.getModelFolder());
    }

    std::array<AudioThreadResult, numAudioThreads> results{};
    std::atomic<int> numAudioThreadsRunning{numAudioThreads};
    std::vector<std::thread> audioThreads;
    for (int t = 0; t < numAudioThreads; ++t)
    {
        std::vector<VerizidedAudioProcessor*> own;
        for (int i = t; i < numInstances; i += numAudioThreads)
            own.push_back (processors[static_cast<size_t> (i)].get());
        audioThreads.emplace_back (
            [own, numBlocks, t, &results, &numAudioThreadsRunning]
            {
                renderInstances (own, numBlocks, static_cast<std::uint32_t> (t + 1),
                                 results[static_cast<size_t> (t)]);
                --numAudioThreadsRunning;
            });
    }
    std::atomic<bool> isAutomationDone{false};
    std::thread automationThread ([&] { automate (processors, isAutomationDone); });

    // The message thread's share, in turns over the instances while the audio threads run:
    // open an editor, step its preset selector, save a preset, load one as a host would, close
    // the editor.
    const auto presetFolder = environment.getPresetDirectory();
    const auto deadline = std::chrono::steady_clock::now() + renderDeadline;
    int turn = 0;
    int numEditorsOpened = 0;
    int numPresetsLoaded = 0;
    while ((numAudioThreadsRunning.load() > 0 || turn < minimumMessageThreadTurns) &&
           std::chrono::steady_clock::now() < deadline)
    {
        auto& processor = *processors[static_cast<size_t> (turn % numInstances)];
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        ++numEditorsOpened;
        runMessageLoop (editorOpenMilliseconds);
        if (auto* box = stresstest::findPresetBox (*editor))
            box->selectNextPreset();
        runMessageLoop (editorOpenMilliseconds);

        const auto saved = presetFolder.getChildFile ("Stress " + juce::String (turn % 4) + ".rcp");
        processor.presetManager->savePresetInternal (nullptr, saved);

        // Load what an earlier turn saved (another instance's settings), or on the first turn
        // this one's own, so that every turn loads one however few turns the audio leaves.
        const auto earlier = presetFolder.getChildFile ("Stress " + juce::String ((turn + 3) % 4) + ".rcp");
        const auto toLoad = earlier.existsAsFile() ? earlier : saved;
        juce::MemoryBlock bytes;
        if (toLoad.loadFileAsData (bytes))
        {
            processor.setStateInformation (bytes.getData(), static_cast<int> (bytes.getSize()));
            ++numPresetsLoaded;
        }
        editor.reset();
        ++turn;
    }
    const bool hasFinishedInTime = numAudioThreadsRunning.load() == 0;
    isAutomationDone = true;
    automationThread.join();
    // Without the deadline's failure the audio threads have ended; otherwise they end in time,
    // as each renders a fixed number of blocks.
    for (auto& thread : audioThreads)
        thread.join();
    ASSERT_TRUE (hasFinishedInTime) << "the audio threads did not finish within the deadline";

    EXPECT_GT (numEditorsOpened, 0);
    EXPECT_GT (numPresetsLoaded, 0);
    RecordProperty ("editorsOpened", numEditorsOpened);
    RecordProperty ("presetsLoaded", numPresetsLoaded);
    for (const auto& result : results)
    {
        EXPECT_EQ (result.blocksRendered, numBlocks * numInstances / numAudioThreads);
        EXPECT_EQ (result.nonFiniteBlocks, 0);
    }

    // Let the trees catch up with the last automated values before comparing states.
    runMessageLoop (600);
    {
        VerizidedAudioProcessor fresh;
        for (int i = 0; i < numInstances; ++i)
        {
            SCOPED_TRACE ("instance " + std::to_string (i));
            auto& processor = *processors[static_cast<size_t> (i)];
            const auto state = stresstest::saveState (processor);
            processor.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
            EXPECT_EQ (stresstest::saveState (processor), state)
                << "the instance saves other bytes after restoring its own";
            fresh.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
            EXPECT_EQ (stresstest::saveState (fresh), state) << "another instance restores it to other bytes";
        }
    }

    processors.clear();
    for (const auto& folder : modelFolders)
        EXPECT_FALSE (folder.exists() && folder.getNumberOfChildFiles (juce::File::findFiles) > 0)
            << folder.getFullPathName() << " still holds model files";
    EXPECT_EQ (environment.getRoot().findChildFiles (juce::File::findFiles, true, "*.json").size(), 0)
        << "model files were left behind";
}
