/*
 * Follows the six model files a processor writes into a temporary folder of its own: made by the
 * constructor, loaded by index or by name during playback, reported on stderr and deleted by the
 * destructor. Tests of loading mostly run a second processor as a reference on the same input;
 * where a load must not be heard, the outputs have to match sample for sample. Tests of messages
 * capture stderr around just the step in question, since the number of lines is part of what they
 * check.
 */
#include "processor/ParameterIds.h"
#include "processor/PluginProcessor.h"
#include "ProcessorTestSupport.h"
#include "resources/Resources.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <array>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace processortest;

namespace
{
// Processors are locals of the test bodies, so they are destroyed, and clean up their folders,
// before the environment member goes.
struct ModelProvisioningTest : testing::Test
{
    ScopedTestEnvironment environment;

    // The processor is taken by reference and reset here, so the caller's pointer is null
    // afterwards and the captured text covers the destructor alone. Without trimEnd the final
    // newline would add an empty line to the count.
    static juce::StringArray destroyCapturingStderr (std::unique_ptr<VerizidedAudioProcessor>& processor)
    {
        testing::internal::CaptureStderr();
        processor.reset();
        return juce::StringArray::fromLines (juce::String (testing::internal::GetCapturedStderr()).trimEnd());
    }

    // One block is 441 samples, 10 ms at 44.1 kHz, so the processor should have been prepared with
    // that rate and block size.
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
        // File numbers start at 1 while indices start at 0: index 0 is nvx01.json and index 5 is
        // nvx06.json.
        SCOPED_TRACE (i);
        const auto& file = processor.modelFiles[i];
        EXPECT_EQ (file.getParentDirectory(), folder);
        EXPECT_EQ (file.getFileName(), "nvx0" + juce::String (i + 1) + ".json");
        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes));
        const auto document = resources::modelDocument (i);
        EXPECT_EQ (bytes, juce::MemoryBlock (document.data, static_cast<size_t> (document.size)));
    }
    // Construction only provides the files; no model is in use until something asks for one.
    EXPECT_FALSE (processor.hasModel());
}

TEST_F (ModelProvisioningTest, CleanUpReportsEveryFileInOrder)
{
    auto processor = std::make_unique<VerizidedAudioProcessor>();
    // These are copies, because the processor that owns the list is gone by the time the paths are
    // checked.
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
    // Index 2 is nvx03.json. Its failure must keep its place in the report, as the third of six
    // lines, and must not stop the deletion of the three files after it.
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

    // Destroying the first instance is the risky moment: its clean-up must touch no file of the
    // second, which then still has to play.
    destroyCapturingStderr (first);
    for (const auto& file : second->modelFiles)
        EXPECT_TRUE (file.existsAsFile()) << file.getFullPathName();

    prepare (*second, 44100.0, 441);
    setParameter (*second, ids::drivetype, 2.0f);
    playBlocks (*second, 2);
    // In the cases these tests assert, the model index is 5 minus drivetype, so drivetype 2 gives
    // index 3.
    EXPECT_EQ (second->getLoadedModelIndex(), 3);
}

TEST_F (ModelProvisioningTest, PositionChoosesTheModel)
{
    // Each pair is a drivetype and the model index expected for it; the two ends and one value
    // between them show that the order is reversed.
    for (auto [drivetype, modelIndex] : {std::pair{0, 5}, {5, 0}, {3, 2}})
    {
        SCOPED_TRACE (drivetype);
        VerizidedAudioProcessor processor;
        // Only the expected index holds a model, so any other choice finds none.
        std::array<std::string, 6> texts;
        texts.fill ("not a model");
        texts[static_cast<size_t> (modelIndex)] = modelDocument (0.2f);
        // The placeholder texts are refused with messages on stderr, which are captured and
        // dropped to keep the test output readable.
        testing::internal::CaptureStderr();
        useModels (processor, texts);
        testing::internal::GetCapturedStderr();
        prepare (processor, 44100.0, 441);
        setParameter (processor, ids::drivetype, static_cast<float> (drivetype));
        // The position was set after prepare, so the right model has to be in use by the end of a
        // single block.
        playBlocks (processor, 1);
        EXPECT_TRUE (processor.hasModel());
        EXPECT_EQ (processor.getLoadedModelIndex(), modelIndex);
    }
}

// A bad file leaves the model in use alone: the output goes on exactly like that of a processor
// that never tried, the processor is not left suspended, and one line names the file.
TEST_F (ModelProvisioningTest, FailedLoadKeepsThePreviousModel)
{
    // The text is written over one model file, except in the first case, where the file is deleted
    // and the text is not used. The wrong shape comes from putting an extra number at the front of
    // each nested array's first row: [[1,2] becomes [[0.5, 1,2], one column too many.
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
        // Both processors go through the same steps; the failed load is the one difference between
        // them.
        VerizidedAudioProcessor processor, reference;
        for (auto* p : {&processor, &reference})
        {
            useModelAtEveryPosition (*p, model);
            prepare (*p, 44100.0, 441);
        }
        // This is the file of index 3, while the untouched drivetype has index 5 in use, so a load
        // that wrongly took effect would show in the index as well as in the sound.
        const auto badFile = processor.modelFiles[3];
        if (std::string (what) == "missing")
            badFile.deleteFile();
        else
            badFile.replaceWithText (juce::String (text));

        const auto input = sine (2, 441 * 40, 1000.0, 44100.0, 0.5f);
        testing::internal::CaptureStderr();
        // The load falls at sample 8820 of 17640, so half the output is compared after it. The
        // equality test works because block starts are multiples of 441.
        const auto y = render (processor, input, 441,
                               [&] (int start)
                               {
                                   if (start == 441 * 20)
                                       processor.loadConfig (badFile);
                               });
        // The capture ends before the reference renders, so the single line expected below can
        // only come from the processor with the bad file.
        const auto log = juce::String (testing::internal::GetCapturedStderr());
        const auto expected = render (reference, input, 441);

        EXPECT_EQ (processor.getLoadedModelIndex(), 5);
        EXPECT_FALSE (processor.isSuspended());
        EXPECT_TRUE (log.contains (badFile.getFullPathName())) << log;
        EXPECT_EQ (juce::StringArray::fromLines (log.trimEnd()).size(), 1) << log;
        // Exact equality is wanted, as even a restart of the same model's state could alter the
        // samples. ASSERT stops at the first difference instead of reporting thousands.
        for (int i = 0; i < y.getNumSamples(); ++i)
            ASSERT_EQ (y.getSample (0, i), expected.getSample (0, i)) << "sample " << i;
    }
}

// A file load during playback takes over like a change of position; a load of the file of
// another position plays that position's document.
TEST_F (ModelProvisioningTest, FileLoadTakesOverDuringPlayback)
{
    VerizidedAudioProcessor processor, reference;
    for (auto* p : {&processor, &reference})
        prepare (*p, 44100.0, 441);
    // Drivetype 2 selects index 3, the same document that the other processor gets through
    // loadConfig while its own drivetype stays as it was.
    setParameter (reference, ids::drivetype, 2.0f);
    const auto input = sine (2, 441 * 200, 1000.0, 44100.0, 0.5f);
    // The load comes at sample 4410 of 88200. The comparison uses the last 4410 samples, which
    // leaves 1.8 s for the transition to finish.
    const auto y = render (processor, input, 441,
                           [&] (int start)
                           {
                               if (start == 441 * 10)
                                   processor.loadConfig (processor.modelFiles[3]);
                           });
    const auto expected = render (reference, input, 441);
    EXPECT_EQ (processor.getLoadedModelIndex(), 3);
    // The output gains differ by position; the sound after the change is the document's.
    const int from = input.getNumSamples() - 4410;
    // These sums form a normalised correlation, which ignores a constant gain. If y were half of
    // expected, product would be 0.5 E and energyY 0.25 E, and 0.5 E / sqrt (0.25 E * E) is still
    // 1.
    double product = 0.0, energyY = 0.0, energyExpected = 0.0;
    for (int i = from; i < input.getNumSamples(); ++i)
    {
        product += y.getSample (0, i) * expected.getSample (0, i);
        energyY += juce::square (y.getSample (0, i));
        energyExpected += juce::square (expected.getSample (0, i));
    }
    EXPECT_GT (product / std::sqrt (energyY * energyExpected), 0.999);
}

TEST_F (ModelProvisioningTest, MissingModelsRunWithoutModelUntilASetHasThem)
{
    VerizidedAudioProcessor processor;
    std::array<std::string, 6> texts;
    // An empty array is valid JSON but holds no model, so each of the six documents is refused
    // after parsing.
    texts.fill ("[]");
    testing::internal::CaptureStderr();
    useModels (processor, texts);
    const auto log =
        juce::StringArray::fromLines (juce::String (testing::internal::GetCapturedStderr()).trimEnd());
    EXPECT_EQ (log.size(), 6) << "one line per refused document";
    prepare (processor, 44100.0, 441);
    const auto y = playBlocks (processor, 10);

    EXPECT_FALSE (processor.hasModel());
    EXPECT_FALSE (processor.isSuspended());
    EXPECT_GT (std::abs (y.getSample (0, y.getNumSamples() - 100)), 0.0f)
        << "the chain goes on without a model";

    // The new set reaches a processor that is already prepared and has played without a model; it
    // must pick one up without another prepare.
    useModelAtEveryPosition (processor, modelDocument (0.2f));
    setParameter (processor, ids::drivetype, 1.0f);
    playBlocks (processor, 1);
    EXPECT_EQ (processor.getLoadedModelIndex(), 4);
}

// The editor's load follows the position and leaves a model in use alone, so opening an editor
// during playback changes nothing that is heard.
TEST_F (ModelProvisioningTest, EditorLoadFollowsThePosition)
{
    VerizidedAudioProcessor processor, reference;
    for (auto* p : {&processor, &reference})
    {
        useModelAtEveryPosition (*p, modelDocument (0.3f, 9));
        prepare (*p, 44100.0, 441);
        setParameter (*p, ids::drivetype, 3.0f);
    }

    // No block has been rendered since drivetype was set, so index 2 shows that this call itself
    // follows the current position.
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
    // The second call came at sample 4410, with the right model already running. Loading it again
    // from a fresh state would break the equality from there on.
    for (int i = 0; i < y.getNumSamples(); ++i)
        ASSERT_EQ (y.getSample (0, i), expected.getSample (0, i)) << "sample " << i;
}

// The sound never depends on the model files: with the temporary folder unusable every position
// sounds exactly as with a writable one, and one line says the files could not be written.
TEST_F (ModelProvisioningTest, UnwritableTemporaryFolderStillSounds)
{
    const auto input = sine (2, 441 * 30, 1000.0, 44100.0, 0.5f);
    std::vector<juce::AudioBuffer<float>> expected;
    // The references are rendered first, while the temporary folder can still be written, with a
    // new processor for each position so that no state carries over.
    for (int drivetype = 0; drivetype < 6; ++drivetype)
    {
        VerizidedAudioProcessor reference;
        prepare (reference, 44100.0, 441);
        setParameter (reference, ids::drivetype, static_cast<float> (drivetype));
        expected.push_back (render (reference, input, 441));
    }

    // A file where the temporary folder should be: no folder and no file can be made.
    const auto blocked = environment.getRoot().getChildFile ("blocked");
    ASSERT_TRUE (blocked.replaceWithText ("x"));
    // The variable belongs to the whole process, so the value found here is put back after the
    // loop.
    const auto previous = juce::SystemStats::getEnvironmentVariable ("TMPDIR", {});
    setenv ("TMPDIR", blocked.getFullPathName().toRawUTF8(), 1);
    for (int drivetype = 0; drivetype < 6; ++drivetype)
    {
        SCOPED_TRACE (drivetype);
        // The files are written in the constructor, so the capture surrounds that alone. One line
        // is expected for the whole set, not one for each file.
        testing::internal::CaptureStderr();
        auto processor = std::make_unique<VerizidedAudioProcessor>();
        const auto log =
            juce::StringArray::fromLines (juce::String (testing::internal::GetCapturedStderr()).trimEnd());
        ASSERT_EQ (log.size(), 1) << log.joinIntoString ("|");
        EXPECT_TRUE (log[0].startsWith ("Could not write the model files")) << log[0];

        prepare (*processor, 44100.0, 441);
        setParameter (*processor, ids::drivetype, static_cast<float> (drivetype));
        const auto y = render (*processor, input, 441);
        for (int i = 0; i < y.getNumSamples(); ++i)
            ASSERT_EQ (y.getSample (0, i), expected[static_cast<size_t> (drivetype)].getSample (0, i))
                << "sample " << i;
        // Whatever the destructor reports about files that were never made is dropped unchecked.
        // Google Test allows one stderr capture at a time, so the earlier one had to end first.
        testing::internal::CaptureStderr();
        processor.reset();
        testing::internal::GetCapturedStderr();
    }
    setenv ("TMPDIR", previous.toRawUTF8(), 1);
}

// Folders whose lock nobody holds go at the next construction; a folder whose lock is held
// stays, even when its name gives a process id that this PID namespace does not know (as for a
// sandboxed host), and so does a folder without a lock file, whose owner cannot be told.
TEST_F (ModelProvisioningTest, OnlyFoldersWhoseLockNobodyHoldsAreRemoved)
{
    // The child exists only to supply a process id whose owner has ended. It leaves through _exit,
    // which skips the exit handlers and buffered output inherited from the test process, and
    // waitpid then reaps it.
    const pid_t child = fork();
    if (child == 0)
        _exit (0);
    ASSERT_GT (child, 0);
    waitpid (child, nullptr, 0);

    const auto temp = juce::File::getSpecialLocation (juce::File::tempDirectory);
    const auto folderOf = [&] (const juce::String& tail)
    { return temp.getChildFile ("NVX30D-models-" + juce::String (child) + "-" + tail); };
    const auto stale = folderOf ("stale");
    const auto live = folderOf ("live");
    const auto unlocked = folderOf ("nolock");
    // File::create also makes the missing parent folder, so this line creates the three folders
    // along with their model files.
    for (const auto& folder : {stale, live, unlocked})
        ASSERT_TRUE (folder.getChildFile ("nvx01.json").create().wasOk());
    ASSERT_TRUE (stale.getChildFile (nvx30d::processor::modelFolderLockName).create().wasOk());
    // The live folder carries the same dead process id as the stale one, so the held lock is all
    // that tells them apart. It must stay held until both processors below have been constructed.
    const auto liveLock = nvx30d::processor::ModelFolderLock::acquire (
        live.getChildFile (nvx30d::processor::modelFolderLockName));
    ASSERT_TRUE (liveLock.isHeld());

    {
        VerizidedAudioProcessor processor;
        // The sweep is part of construction, so its result can be checked before anything is
        // prepared or played.
        EXPECT_FALSE (stale.exists());
        EXPECT_TRUE (live.getChildFile ("nvx01.json").existsAsFile());
        EXPECT_TRUE (unlocked.getChildFile ("nvx01.json").existsAsFile());
        // The process id in the folder name is what the search at the end of the test relies on to
        // find leftovers.
        EXPECT_TRUE (processor.getModelFolder().getFileName().contains (juce::String (getpid())));

        // A second instance leaves the first one's folder alone.
        VerizidedAudioProcessor second;
        // The second constructor swept the same temporary folder while the first processor was
        // alive.
        EXPECT_TRUE (processor.getModelFolder().getChildFile ("nvx01.json").existsAsFile());
    }
    // The processors took their folders with them, lock files included.
    EXPECT_EQ (temp.findChildFiles (juce::File::findDirectories, false,
                                    "NVX30D-models-" + juce::String (getpid()) + "-*")
                   .size(),
               0);
}
