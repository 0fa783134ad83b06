#include "processor/ParameterIds.h"
#include "processor/PluginProcessor.h"
#include "ProcessorTestSupport.h"
#include "resources/Resources.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace processortest;

namespace
{
struct ModelProvisioningTest : testing::Test
{
    ScopedTestEnvironment environment;

    static juce::StringArray destroyCapturingStderr (std::unique_ptr<VerizidedAudioProcessor>& processor)
    {
        testing::internal::CaptureStderr();
        processor.reset();
        return juce::StringArray::fromLines (juce::String (testing::internal::GetCapturedStderr()).trimEnd());
    }

    static juce::AudioBuffer<float> playBlocks (VerizidedAudioProcessor& processor, int numBlocks)
    {
        return render (processor, sine (2, 441 * numBlocks, 1000.0, 44100.0, 0.5f), 441);
    }
};
} // namespace

TEST_F (ModelProvisioningTest, FilesMatchTheEmbeddedDocuments)
{
    VerizidedAudioProcessor processor;

    const auto folder = processor.getModelFolder();
    EXPECT_TRUE (folder.isDirectory());
    EXPECT_TRUE (folder.isAChildOf (environment.getRoot()))
        << "the folder belongs below the temporary folder";
    ASSERT_EQ (processor.modelFiles.size(), 6);
    for (int i = 0; i < 6; ++i)
    {
        SCOPED_TRACE (i);
        const auto& file = processor.modelFiles[i];
        EXPECT_EQ (file.getParentDirectory(), folder);
        EXPECT_EQ (file.getFileName(), "nvx0" + juce::String (i + 1) + ".json");
        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes));
        const auto document = resources::modelDocument (i);
        EXPECT_EQ (bytes, juce::MemoryBlock (document.data, static_cast<size_t> (document.size)));
    }
    EXPECT_FALSE (processor.hasModel());
}

TEST_F (ModelProvisioningTest, CleanUpReportsEveryFileInOrder)
{
    auto processor = std::make_unique<VerizidedAudioProcessor>();
    const auto files = processor->modelFiles;
    const auto folder = processor->getModelFolder();

    const auto lines = destroyCapturingStderr (processor);

    ASSERT_EQ (lines.size(), 6) << lines.joinIntoString ("|");
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_EQ (lines[i], "Deleted file: " + files[i].getFullPathName());
        EXPECT_FALSE (files[i].exists());
    }
    EXPECT_FALSE (folder.exists());
}

TEST_F (ModelProvisioningTest, FileRemovedByOthersIsReportedAndTheRestDeleted)
{
    auto processor = std::make_unique<VerizidedAudioProcessor>();
    const auto files = processor->modelFiles;
    ASSERT_TRUE (files[2].deleteFile());

    const auto lines = destroyCapturingStderr (processor);

    ASSERT_EQ (lines.size(), 6);
    EXPECT_EQ (lines[2], "Failed to delete file: " + files[2].getFullPathName());
    for (int i : {0, 1, 3, 4, 5})
    {
        EXPECT_EQ (lines[i], "Deleted file: " + files[i].getFullPathName());
        EXPECT_FALSE (files[i].exists());
    }
}

TEST_F (ModelProvisioningTest, TwoInstancesKeepSeparateFolders)
{
    auto first = std::make_unique<VerizidedAudioProcessor>();
    auto second = std::make_unique<VerizidedAudioProcessor>();
    EXPECT_NE (first->getModelFolder(), second->getModelFolder());

    destroyCapturingStderr (first);
    for (const auto& file : second->modelFiles)
        EXPECT_TRUE (file.existsAsFile()) << file.getFullPathName();

    prepare (*second, 44100.0, 441);
    setParameter (*second, ids::drivetype, 2.0f);
    playBlocks (*second, 2);
    EXPECT_EQ (second->getLoadedModelIndex(), 3);
}

TEST_F (ModelProvisioningTest, PositionChoosesTheFile)
{
    for (auto [drivetype, modelIndex] : {std::pair{0, 5}, {5, 0}, {3, 2}})
    {
        SCOPED_TRACE (drivetype);
        VerizidedAudioProcessor processor;
        // Only the expected file holds a model, so any other choice fails to load.
        for (int i = 0; i < 6; ++i)
            if (i != modelIndex)
                processor.modelFiles[i].replaceWithText ("not a model");
        prepare (processor, 44100.0, 441);
        setParameter (processor, ids::drivetype, static_cast<float> (drivetype));
        playBlocks (processor, 1);
        EXPECT_TRUE (processor.hasModel());
        EXPECT_EQ (processor.getLoadedModelIndex(), modelIndex);
    }
}

// A bad file leaves the engines as they were: the output goes on exactly like that of a processor
// that never tried, and the processor is not left suspended.
TEST_F (ModelProvisioningTest, FailedLoadKeepsThePreviousModel)
{
    const std::pair<const char*, std::string> failures[] = {
        {"missing", ""},
        {"not JSON", "{ \"model_data\": "},
        {"wrong shape", juce::String (modelDocument (0.1f)).replace ("[[", "[[0.5, ").toStdString()},
        {"three inputs", modelDocument (0.1f, 1, 3)},
    };
    const auto model = modelDocument (0.3f, 5);
    for (const auto& [what, text] : failures)
    {
        SCOPED_TRACE (what);
        VerizidedAudioProcessor processor, reference;
        for (auto* p : {&processor, &reference})
        {
            writeAllModelFiles (*p, model);
            prepare (*p, 44100.0, 441);
        }
        const auto badFile = processor.modelFiles[3]; // drivetype 2, no output offset like drivetype 0
        if (std::string (what) == "missing")
            badFile.deleteFile();
        else
            badFile.replaceWithText (juce::String (text));

        const auto input = sine (2, 441 * 40, 1000.0, 44100.0, 0.5f);
        testing::internal::CaptureStderr();
        const auto y = render (processor, input, 441,
                               [&] (int start)
                               {
                                   if (start == 441 * 20)
                                       setParameter (processor, ids::drivetype, 2.0f);
                               });
        const auto log = juce::String (testing::internal::GetCapturedStderr());
        const auto expected = render (reference, input, 441);

        EXPECT_EQ (processor.getLoadedModelIndex(), 5);
        EXPECT_FALSE (processor.isSuspended());
        EXPECT_TRUE (log.contains (badFile.getFullPathName())) << log;
        EXPECT_EQ (juce::StringArray::fromLines (log.trimEnd()).size(), 1) << log;
        for (int i = 0; i < y.getNumSamples(); ++i)
            ASSERT_EQ (y.getSample (0, i), expected.getSample (0, i)) << "sample " << i;
    }
}

TEST_F (ModelProvisioningTest, FailedFirstLoadRunsWithoutModel)
{
    VerizidedAudioProcessor processor;
    writeAllModelFiles (processor, "[]");
    prepare (processor, 44100.0, 441);
    testing::internal::CaptureStderr();
    const auto y = playBlocks (processor, 10);
    testing::internal::GetCapturedStderr();

    EXPECT_FALSE (processor.hasModel());
    EXPECT_FALSE (processor.isSuspended());
    EXPECT_GT (std::abs (y.getSample (0, y.getNumSamples() - 100)), 0.0f)
        << "the chain goes on without a model";

    // Once the file is good again, the next change of position loads it.
    writeAllModelFiles (processor, modelDocument (0.2f));
    setParameter (processor, ids::drivetype, 1.0f);
    playBlocks (processor, 1);
    EXPECT_EQ (processor.getLoadedModelIndex(), 4);
}

// The editor's load follows the position and leaves an already loaded model alone, so opening an
// editor during playback does not restart the fade.
TEST_F (ModelProvisioningTest, EditorLoadFollowsThePosition)
{
    VerizidedAudioProcessor processor, reference;
    for (auto* p : {&processor, &reference})
    {
        writeAllModelFiles (*p, modelDocument (0.3f, 9));
        prepare (*p, 44100.0, 441);
        setParameter (*p, ids::drivetype, 3.0f);
    }

    processor.loadModelForEditor();
    EXPECT_EQ (processor.getLoadedModelIndex(), 2);
    EXPECT_FALSE (processor.isSuspended());

    const auto input = sine (2, 441 * 20, 1000.0, 44100.0, 0.5f);
    const auto y = render (processor, input, 441,
                           [&] (int start)
                           {
                               if (start == 441 * 10)
                                   processor.loadModelForEditor();
                           });
    const auto expected = render (reference, input, 441);
    // The editor's load took the place of the first block's: both played the same fade.
    for (int i = 0; i < y.getNumSamples(); ++i)
        ASSERT_EQ (y.getSample (0, i), expected.getSample (0, i)) << "sample " << i;
}
