#include "CaptureTestSupport.h"
#include "processor/CaptureSession.h"
#include "processor/ParameterIds.h"
#include "processor/PluginProcessor.h"
#include "ProcessorTestSupport.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <thread>

using namespace processortest;
using capturetest::captureDocument;
using capturetest::writeFile;

namespace
{
// Saved by the processor before captures existed, after predrive 0.71, drivetype 3, mix 62.5.
constexpr const char* savedBeforeCaptures =
    "4e565833304400010243757272656e745f53656c65637465645f5072657365740001090544656661756c74005072657365745f48"
    "61735f4265656e5f4d6f646966696564000101020105504152414d000102696400010b056472697665747970650076616c756500"
    "010904000000000000084000504152414d0001026964000105056d69780076616c7565000109040000000000404f400050415241"
    "4d000102696400010a05706f73746761696e0076616c756500010904000000000000000000504152414d000102696400010d0570"
    "6f77655220706f7765720076616c756500010904000000000000f03f00504152414d000102696400010a05707265647269766500"
    "76616c756500010904000000e051b8e63f00";

struct CaptureStateTest : testing::Test
{
    ScopedTestEnvironment environment;
    const juce::File folder = environment.getRoot();

    static void setBeforeCapturesValues (VerizidedAudioProcessor& processor)
    {
        setParameter (processor, ids::predrive, 0.71f);
        setParameter (processor, ids::drivetype, 3.0f);
        setParameter (processor, ids::mix, 62.5f);
    }
    static juce::MemoryBlock save (VerizidedAudioProcessor& processor)
    {
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        return block;
    }
    static void restore (VerizidedAudioProcessor& processor, const juce::MemoryBlock& block)
    {
        processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    }
    static juce::MemoryBlock beforeCaptures()
    {
        juce::MemoryBlock block;
        block.loadFromHexString (savedBeforeCaptures);
        return block;
    }
    static float maxDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        float largest = 0.0f;
        for (int i = 0; i < a.getNumSamples(); ++i)
            largest = juce::jmax (largest, std::abs (a.getSample (0, i) - b.getSample (0, i)));
        return largest;
    }
    juce::AudioBuffer<float> play (VerizidedAudioProcessor& processor)
    {
        prepare (processor, 48000.0, 256);
        return render (processor, sine (2, 12000, 220.0, 48000.0, 0.4f), 256);
    }
};
} // namespace

// Without a capture the state is the bytes it always was: never loaded, and loaded then left.
TEST_F (CaptureStateTest, WithoutACaptureTheStateIsTheBytesOfBefore)
{
    VerizidedAudioProcessor processor;
    setBeforeCapturesValues (processor);
    EXPECT_EQ (save (processor), beforeCaptures());

    const auto file = writeFile (folder, "One.json", captureDocument ({{0, modelDocument (0.2f, 3)}}));
    ASSERT_TRUE (processor.loadCapture (file).wasOk());
    EXPECT_NE (save (processor), beforeCaptures());
    processor.useBuiltInModels();
    EXPECT_EQ (save (processor), beforeCaptures());
}

// A session keeps the capture itself: restored where the file does not exist, it plays the
// same; a state from before captures, restored over a capture, plays the built-in models.
TEST_F (CaptureStateTest, SessionRestoresTheCaptureWithoutTheFile)
{
    const auto file =
        writeFile (folder, "Two.json",
                   captureDocument ({{1, modelDocument (0.3f, 7)}, {4, modelDocument (0.2f, 9)}}, "Bench"));
    VerizidedAudioProcessor original;
    setParameter (original, ids::drivetype, 4.0f);
    ASSERT_TRUE (original.loadCapture (file).wasOk());
    const auto saved = save (original);
    const auto heard = play (original);
    ASSERT_TRUE (file.deleteFile());

    VerizidedAudioProcessor restored;
    restore (restored, saved);
    EXPECT_EQ (restored.getCaptureName(), "Bench");
    EXPECT_EQ (save (restored), saved);
    EXPECT_EQ (maxDifference (play (restored), heard), 0.0f);

    restore (restored, beforeCaptures());
    EXPECT_EQ (restored.getCaptureName(), "");
    EXPECT_EQ (save (restored), beforeCaptures());
    // It plays at the built-in chain's level again, once the switcher's transition is over.
    VerizidedAudioProcessor builtIn;
    restore (builtIn, beforeCaptures());
    const auto now = play (restored), before = play (builtIn);
    EXPECT_NEAR (
        juce::Decibels::gainToDecibels (now.getRMSLevel (0, 6000, 6000) / before.getRMSLevel (0, 6000, 6000)),
        0.0f, 0.2f);
}

// A state whose capture is damaged or was edited restores the rest and plays the built-in
// models; the state then says so.
TEST_F (CaptureStateTest, DamagedCaptureInAStatePlaysTheBuiltInModels)
{
    const auto file = writeFile (folder, "Three.json", captureDocument ({{2, modelDocument (0.2f, 5)}}));
    VerizidedAudioProcessor original;
    setBeforeCapturesValues (original);
    ASSERT_TRUE (original.loadCapture (file).wasOk());
    const auto tree = juce::ValueTree::readFromData (save (original).getData(), save (original).getSize());
    const auto replaceDocument = [&] (const juce::var& document)
    {
        auto damaged = tree.createCopy();
        damaged.getChildWithName ("CAPTURE").setProperty ("document", document, nullptr);
        juce::MemoryBlock block;
        juce::MemoryOutputStream stream (block, false);
        damaged.writeToStream (stream);
        return block;
    };
    // A document whose model does not reproduce its check (one model's check vector, another's
    // weights), text instead of compressed bytes, and bytes that are no gzip.
    const auto other = captureDocument ({{2, modelDocument (0.2f, 6)}});
    const auto good = captureDocument ({{2, modelDocument (0.2f, 5)}});
    const auto edited =
        other.substr (0, other.find ("\"metadata\"")) + good.substr (good.find ("\"metadata\""));
    juce::MemoryBlock compressedEdit;
    {
        juce::MemoryOutputStream out (compressedEdit, false);
        juce::GZIPCompressorOutputStream gzip (out);
        gzip.write (edited.data(), edited.size());
    }
    for (const auto& document : {juce::var (compressedEdit), juce::var (juce::String ("text")),
                                 juce::var (juce::MemoryBlock ("junk", 4))})
    {
        VerizidedAudioProcessor processor;
        restore (processor, replaceDocument (document));
        EXPECT_EQ (processor.getCaptureName(), "");
        EXPECT_EQ (processor.treeState->getRawParameterValue (ids::predrive)->load(), 0.71f);
        EXPECT_EQ (save (processor), beforeCaptures());
    }
}

// Six full models, the most a capture holds, fit a state with room to spare.
TEST_F (CaptureStateTest, ACaptureOfSixModelsFitsAState)
{
    const auto text = capturetest::shippedModelsCapture();
    const auto file = writeFile (folder, "Six.json", text);
    VerizidedAudioProcessor processor;
    ASSERT_TRUE (processor.loadCapture (file).wasOk());
    const auto size = save (processor).getSize();
    std::printf ("six-model capture: document %zu bytes, state %zu bytes\n", text.size(), size);
    EXPECT_LT (size, nvx30d::processor::maxStoredCaptureBytes);
}

// A host restores from a thread of its own: the capture is read and verified when the message
// thread takes the state over (at its next turn or its next save), never on the host's thread,
// and the host's own saves hold the capture at once.
TEST_F (CaptureStateTest, RestoreOnAHostThreadLoadsTheCaptureOnTheMessageThread)
{
    const auto file =
        writeFile (folder, "Host.json", captureDocument ({{5, modelDocument (0.2f, 8)}}, "Host"));
    VerizidedAudioProcessor original;
    ASSERT_TRUE (original.loadCapture (file).wasOk());
    const auto saved = save (original);

    VerizidedAudioProcessor processor;
    juce::MemoryBlock savedOnHostThread;
    std::thread (
        [&]
        {
            restore (processor, saved);
            processor.getStateInformation (savedOnHostThread);
        })
        .join();
    EXPECT_EQ (savedOnHostThread, saved);
    EXPECT_EQ (processor.getCaptureName(), "") << "not loaded on the host's thread";
    EXPECT_EQ (save (processor), saved);
    EXPECT_EQ (processor.getCaptureName(), "Host");
}
