// Hosts save and restore state on threads of their own (autosave, background project saves), at
// any moment: here two such threads save and restore the states of several instances while the
// message thread opens and closes their editors, steps their preset selectors, saves and loads
// presets, and saves and restores state itself.
//
// NVX30D_STATE_STRESS_SECONDS sets how long the threads run (default below); the sanitizer runs
// raise it.
#include "presets/PresetBox.h"
#include "presets/ProcessorPresetManager.h"
#include "processor/ParameterIds.h"
#include "processor/PluginProcessor.h"
#include "processor/StateBlob.h"
#include "stress/StressSupport.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace
{
constexpr int numInstances = 8;
constexpr int numHostThreads = 2;
constexpr double defaultSeconds = 2.0;
constexpr int messageLoopMilliseconds = 5;

double runSeconds()
{
    if (const char* text = std::getenv ("NVX30D_STATE_STRESS_SECONDS"))
        return std::max (0.1, std::atof (text));
    return defaultSeconds;
}

void restoreState (VerizidedAudioProcessor& processor, const juce::MemoryBlock& state)
{
    processor.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
}

// States to restore: each instance's first state with predrive set to a value of its own, so
// that a restore always changes something.
std::vector<juce::MemoryBlock>
distinctStates (std::vector<std::unique_ptr<VerizidedAudioProcessor>>& processors)
{
    std::vector<juce::MemoryBlock> states;
    for (size_t i = 0; i < processors.size(); ++i)
    {
        stresstest::setPlainValue (*processors[i], ids::predrive, 0.1f + 0.2f * static_cast<float> (i));
        states.push_back (stresstest::saveState (*processors[i]));
    }
    return states;
}

struct HostThreadResult
{
    int numSaves = 0;
    int numRestores = 0;
    int numUnreadableSaves = 0;
};

// One host thread: saves or restores a random instance's state, as fast as it can.
void saveAndRestore (const std::vector<std::unique_ptr<VerizidedAudioProcessor>>& processors,
                     const std::vector<juce::MemoryBlock>& states, std::uint32_t seed,
                     const std::atomic<bool>& isDone, HostThreadResult& result)
{
    std::mt19937 random (seed);
    std::uniform_int_distribution<size_t> instance (0, processors.size() - 1);
    std::uniform_int_distribution<size_t> state (0, states.size() - 1);
    std::bernoulli_distribution isSave (0.5);
    while (!isDone.load())
    {
        auto& processor = *processors[instance (random)];
        if (isSave (random))
        {
            const auto saved = stresstest::saveState (processor);
            const auto tree = nvx30d::processor::readStateTree (saved.getData(), saved.getSize());
            if (!tree.hasType (ids::stateType) || tree.getNumChildren() != processor.getParameters().size())
                ++result.numUnreadableSaves;
            ++result.numSaves;
        }
        else
        {
            restoreState (processor, states[state (random)]);
            ++result.numRestores;
        }
    }
}

// One turn of the message thread on one instance.
void messageThreadTurn (VerizidedAudioProcessor& processor, const juce::File& presetFolder, int turn)
{
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
    juce::MessageManager::getInstance()->runDispatchLoopUntil (messageLoopMilliseconds);
    if (auto* box = editor == nullptr ? nullptr : stresstest::findPresetBox (*editor))
        box->selectNextPreset();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (messageLoopMilliseconds);

    const auto preset = presetFolder.getChildFile ("Host " + juce::String (turn % 3) + ".rcp");
    processor.presetManager->savePresetInternal (nullptr, preset);
    stresstest::setPlainValue (processor, ids::postgain, static_cast<float> (turn % 24));
    if (turn % 2 == 0)
        processor.presetManager->loadPreset (preset);
    else
        restoreState (processor, stresstest::saveState (processor));
    editor.reset();
}
} // namespace

TEST (HostThreadState, SavesAndRestoresOnHostThreadsBesideEditorsAndPresets)
{
    ScopedTestEnvironment environment;
    std::vector<std::unique_ptr<VerizidedAudioProcessor>> processors;
    for (int i = 0; i < numInstances; ++i)
        processors.push_back (std::make_unique<VerizidedAudioProcessor>());
    const auto states = distinctStates (processors);

    std::atomic<bool> isDone{false};
    std::array<HostThreadResult, numHostThreads> results{};
    std::vector<std::thread> hostThreads;
    for (int t = 0; t < numHostThreads; ++t)
        hostThreads.emplace_back (
            [&, t]
            {
                saveAndRestore (processors, states, static_cast<std::uint32_t> (t + 1), isDone,
                                results[static_cast<size_t> (t)]);
            });

    const auto presetFolder = environment.getPresetDirectory();
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double> (runSeconds());
    int turn = 0;
    for (; std::chrono::steady_clock::now() < end; ++turn)
        messageThreadTurn (*processors[static_cast<size_t> (turn % numInstances)], presetFolder, turn);
    isDone = true;
    for (auto& thread : hostThreads)
        thread.join();

    EXPECT_GE (turn, numInstances);
    RecordProperty ("messageThreadTurns", turn);
    int numSaves = 0;
    int numRestores = 0;
    for (const auto& result : results)
    {
        numSaves += result.numSaves;
        numRestores += result.numRestores;
        EXPECT_GT (result.numSaves, 0);
        EXPECT_GT (result.numRestores, 0);
        EXPECT_EQ (result.numUnreadableSaves, 0);
    }
    RecordProperty ("hostThreadSaves", numSaves);
    RecordProperty ("hostThreadRestores", numRestores);

    // Once the message thread has taken every restore over, a save gives the same bytes on
    // any thread, and restores to itself.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    for (int i = 0; i < numInstances; ++i)
    {
        SCOPED_TRACE ("instance " + std::to_string (i));
        auto& processor = *processors[static_cast<size_t> (i)];
        const auto onMessageThread = stresstest::saveState (processor);
        juce::MemoryBlock onHostThread;
        std::thread ([&] { processor.getStateInformation (onHostThread); }).join();
        EXPECT_EQ (onHostThread, onMessageThread);
        restoreState (processor, onMessageThread);
        EXPECT_EQ (stresstest::saveState (processor), onMessageThread);
    }
}

// The hand-over itself: a restore on a host thread is what that thread and every other saves
// at once, the audio follows it at once, and the message thread takes the tree over on its
// next turn, or at once when it saves first.
TEST (HostThreadState, RestoreOnAHostThreadIsSavedEverywhereAtOnce)
{
    ScopedTestEnvironment environment;
    VerizidedAudioProcessor source;
    stresstest::setPlainValue (source, ids::predrive, 1.5f);
    source.treeState->state.setProperty (ids::currentPreset, "Elsewhere", nullptr);
    const auto restored = stresstest::saveState (source);

    for (const bool isMessageThreadSavingFirst : {false, true})
    {
        SCOPED_TRACE (isMessageThreadSavingFirst ? "message thread saves first" : "message loop runs first");
        VerizidedAudioProcessor processor;
        juce::MemoryBlock savedOnHostThread;
        std::thread (
            [&]
            {
                restoreState (processor, restored);
                processor.getStateInformation (savedOnHostThread);
            })
            .join();
        EXPECT_EQ (savedOnHostThread, restored);
        EXPECT_FLOAT_EQ (processor.treeState->getRawParameterValue (ids::predrive)->load(), 1.5f);

        if (!isMessageThreadSavingFirst)
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
            EXPECT_EQ (processor.treeState->state[ids::currentPreset].toString(), "Elsewhere");
        }
        EXPECT_EQ (stresstest::saveState (processor), restored);
        EXPECT_EQ (processor.treeState->state[ids::currentPreset].toString(), "Elsewhere");
    }
}

// An edit that the tree has not heard of yet is saved, marked modified, on any thread alike.
TEST (HostThreadState, EditNotYetInTheTreeIsSavedMarkedOnEveryThread)
{
    ScopedTestEnvironment environment;
    VerizidedAudioProcessor processor;
    stresstest::setPlainValue (processor, ids::mix, 40.0f);
    juce::MemoryBlock onHostThread;
    std::thread ([&] { processor.getStateInformation (onHostThread); }).join();
    const auto onMessageThread = stresstest::saveState (processor);
    EXPECT_EQ (onHostThread, onMessageThread);
    const auto tree = nvx30d::processor::readStateTree (onHostThread.getData(), onHostThread.getSize());
    EXPECT_TRUE (static_cast<bool> (tree[ids::presetModified]));
}

// Hosts may construct instances on threads of their own, several at once: each first-time start
// writes the Default preset through a temporary file of its own, and none is left behind.
TEST (HostThreadState, InstancesConstructedOnFourThreadsAtOnce)
{
    ScopedTestEnvironment environment;
    constexpr int numThreads = 4;
    std::array<std::unique_ptr<VerizidedAudioProcessor>, numThreads> processors;
    std::vector<std::thread> threads;
    for (auto& processor : processors)
        threads.emplace_back ([&processor] { processor = std::make_unique<VerizidedAudioProcessor>(); });
    for (auto& thread : threads)
        thread.join();

    const auto folder = environment.getPresetDirectory();
    EXPECT_TRUE (folder.getChildFile ("Default.rcp").existsAsFile());
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, true, ".save-*").size(), 0);
    juce::StringArray modelFolders;
    for (auto& processor : processors)
        modelFolders.addIfNotAlreadyThere (processor->getModelFolder().getFullPathName());
    EXPECT_EQ (modelFolders.size(), numThreads);
}
