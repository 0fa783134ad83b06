/*
 * Checks how the trainer treats its input: command-line options, audio and list files,
 * checkpoints, model documents and the output folder of an earlier run. The parser and loader
 * tests build small files in a TemporaryFolder, make one call and let expectError look for
 * fragments of the message, so a refusal has to name what is at fault. One test starts the built
 * program through the shell and checks its exit code and stderr. The last test really trains:
 * makeSmallRun writes data and options, and a run stopped after two epochs must end with the same
 * numbers as an uninterrupted one.
 */
#include "AudioFileReader.h"
#include "Checkpoint.h"
#include "ModelDocument.h"
#include "TrainingOptions.h"
#include "TrainingSession.h"
#include "TrainingTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <sstream>

#include <sys/wait.h>

namespace nvx30d::training
{
namespace
{

using testing::TemporaryFolder;
using testing::writeBytes;
using testing::writeFloats;

// Puts the lowest byte first, the order RIFF uses for its numbers: (0x4000, 2) gives the bytes 00
// 40. Bits above numBytes are dropped, and numBytes may be at most 4, because a 32-bit value must
// not be shifted by 32.
std::string littleEndian (std::uint32_t value, int numBytes)
{
    std::string bytes;
    for (int i = 0; i < numBytes; ++i)
        bytes += static_cast<char> ((value >> (8 * i)) & 0xffu);
    return bytes;
}

/** A minimal RIFF/WAVE file with a 16-byte fmt chunk. */
std::string makeWave (int format, int numChannels, int sampleRate, int bitsPerSample, const std::string& data)
{
    // The six fields take 2 + 2 + 4 + 4 + 2 + 2 = 16 bytes, the chunk size written below. For mono
    // 16-bit at 48000 Hz the byte rate is 96000 and the frame size 2.
    std::string fmt =
        littleEndian (static_cast<std::uint32_t> (format), 2) +
        littleEndian (static_cast<std::uint32_t> (numChannels), 2) +
        littleEndian (static_cast<std::uint32_t> (sampleRate), 4) +
        littleEndian (static_cast<std::uint32_t> (sampleRate * numChannels * bitsPerSample / 8), 4) +
        littleEndian (static_cast<std::uint32_t> (numChannels * bitsPerSample / 8), 2) +
        littleEndian (static_cast<std::uint32_t> (bitsPerSample), 2);
    // RIFF wants a pad byte after a chunk of odd size. None is written here, so data must have an
    // even length, as it has in each call.
    std::string body = "WAVE" + std::string ("fmt ") + littleEndian (16, 4) + fmt + "data" +
                       littleEndian (static_cast<std::uint32_t> (data.size()), 4) + data;
    // The RIFF size counts what follows it, from WAVE to the last data byte: with 4 data bytes
    // that is 4 + 8 + 16 + 8 + 4 = 40.
    return "RIFF" + littleEndian (static_cast<std::uint32_t> (body.size()), 4) + body;
}

TEST (TrainerCommandLineTest, WaveFilesDecodeEveryAcceptedFormat)
{
    TemporaryFolder folder;
    float floats[] = {0.5f, -0.25f};
    // Copied in memory order, which is the file's order on a little-endian machine.
    std::string floatBytes (reinterpret_cast<const char*> (floats), sizeof (floats));
    struct Case
    {
        const char* name;
        int format, bits;
        std::string data;
    };
    // Each case encodes 0.5 and -0.25 with the same leading bits. In 16 bits 0x4000 is 16384 /
    // 32768 = 0.5, and 0xe000 is 57344 - 65536 = -8192, or -0.25. Both values are exact in float,
    // so the decoded samples can be compared without a tolerance.
    const Case cases[] = {
        {"pcm16", 1, 16, littleEndian (0x4000, 2) + littleEndian (0xe000, 2)},
        {"pcm24", 1, 24, littleEndian (0x400000, 3) + littleEndian (0xe00000, 3)},
        {"pcm32", 1, 32, littleEndian (0x40000000, 4) + littleEndian (0xe0000000, 4)},
        {"float32", 3, 32, floatBytes},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto path = folder.file (std::string (c.name) + ".wav");
        writeBytes (path, makeWave (c.format, 1, 48000, c.bits, c.data));
        EXPECT_EQ (readAudioFile (path), (std::vector<float>{0.5f, -0.25f}));
    }
}

/** Expects a TrainingError whose message contains every given fragment. */
template <typename Function> void expectError (Function&& function, const std::vector<std::string>& fragments)
{
    // Catches TrainingError alone; an exception of another type escapes and fails the test through
    // GoogleTest. The message must also be free of line breaks, since the program reports an error
    // as one line.
    try
    {
        function();
        ADD_FAILURE() << "no error";
    }
    catch (const TrainingError& e)
    {
        const std::string message = e.what();
        EXPECT_EQ (message.find ('\n'), std::string::npos) << message;
        for (const auto& fragment : fragments)
            EXPECT_NE (message.find (fragment), std::string::npos)
                << "'" << fragment << "' not in: " << message;
    }
}

TEST (TrainerCommandLineTest, BadOptionsAreRefusedNamingTheOption)
{
    // A complete set of required options. Each case is appended to it, so the appended part is
    // what the parser has to complain about.
    const std::vector<std::string> required{"--train",   "t", "--valid",  "v",
                                            "--out-dir", "d", "--export", "e"};
    struct Case
    {
        std::vector<std::string> extra;
        std::vector<std::string> fragments;
    };
    // Covers an unknown name, text that is no number, a number with trailing letters, values out
    // of range and a spread without its colon. The epochs case works because the extras go last,
    // which leaves the option with nothing after it.
    const Case cases[] = {
        {{"--speed", "3"}, {"unknown option", "--speed"}},
        {{"--window", "abc"}, {"--window", "abc"}},
        {{"--window", "0"}, {"--window", "out of range"}},
        {{"--lr", "nan"}, {"--lr"}},
        {{"--batch", "16x"}, {"--batch", "16x"}},
        {{"--forget-bias-spread", "2"}, {"--forget-bias-spread", "LO:HI"}},
        {{"--pre-emphasis", "1.5"}, {"--pre-emphasis"}},
        {{"--epochs"}, {"--epochs", "missing value"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.extra[0]);
        auto arguments = required;
        arguments.insert (arguments.end(), c.extra.begin(), c.extra.end());
        expectError ([&] { (void)parseTrainingOptions (arguments); }, c.fragments);
    }
    expectError (
        [] {
            (void)parseTrainingOptions ({"--train", "t", "--valid", "v", "--out-dir", "d"});
        },
        {"--export", "required"});

    // A value may start with a minus sign without being taken for an option, and a spread may run
    // downwards, as 0:-9 does. The window size is not given here, so the 2048 checked below is its
    // default.
    const auto options = parseTrainingOptions ({"--train", "t", "--valid", "v", "--out-dir", "d", "--export",
                                                "e", "--forget-bias-spread", "-1:3.5", "--input-bias-spread",
                                                "0:-9", "--minutes", "2.5"});
    ASSERT_TRUE (options.forgetBiasSpread.has_value());
    EXPECT_EQ (*options.forgetBiasSpread, std::make_pair (-1.0, 3.5));
    EXPECT_EQ (options.inputBiasSpread, std::make_pair (0.0, -9.0));
    EXPECT_EQ (options.maxMinutes, 2.5);
    EXPECT_EQ (options.windowSamples, 2048);
}

TEST (TrainerCommandLineTest, BadDataIsRefusedNamingTheFileAndLine)
{
    TemporaryFolder folder;
    const std::vector<float> good (600, 0.1f);
    writeFloats (folder.file ("in.f32"), good);
    writeFloats (folder.file ("short.f32"), std::vector<float> (599, 0.1f));
    // Fifty samples are fewer than the warm-up of 100 passed to loadSequenceList below, whereas
    // the 600 of the good file leave 500 to train on.
    writeFloats (folder.file ("tiny.f32"), std::vector<float> (50, 0.1f));
    auto withNan = good;
    // The message is expected to say sample 123, so it counts samples from zero.
    withNan[123] = std::numeric_limits<float>::quiet_NaN();
    writeFloats (folder.file ("nan.f32"), withNan);
    // Five bytes are not a whole number of four-byte floats.
    writeBytes (folder.file ("odd.f32"), "abcde");
    // The 8 data bytes make 2 stereo frames here and 4 mono samples in the next file. Both are
    // shorter than the warm-up, yet the cases expect the complaint to be about channels or rate.
    writeBytes (folder.file ("stereo.wav"), makeWave (1, 2, 48000, 16, std::string (8, '\0')));
    writeBytes (folder.file ("rate.wav"), makeWave (1, 1, 44100, 16, std::string (8, '\0')));
    writeBytes (folder.file ("junk.wav"), "not audio at all");

    struct Case
    {
        std::string listText;
        std::vector<std::string> fragments;
    };
    // Comment lines and blank lines count towards the line number, hence list.txt:3 in the first
    // case. Names are looked up beside the list. Neither missing.f32 nor in.mp3 exists, but the
    // expected words differ: the first cannot be opened, the second cannot be read.
    const Case cases[] = {
        {"# comment\n\nin.f32 missing.f32\n", {"list.txt:3", "missing.f32", "cannot open"}},
        {"in.f32 short.f32\n", {"list.txt:1", "600", "599"}},
        {"in.f32 nan.f32\n", {"nan.f32", "sample 123", "not finite"}},
        {"in.f32 odd.f32\n", {"odd.f32", "float32"}},
        {"in.f32\n", {"list.txt:1", "input-path target-path"}},
        {"in.f32 in.f32 in.f32\n", {"list.txt:1", "input-path target-path"}},
        {"tiny.f32 tiny.f32\n", {"tiny.f32", "warm-up"}},
        {"in.f32 in.mp3\n", {"in.mp3", "cannot read"}},
        {"stereo.wav stereo.wav\n", {"stereo.wav", "2 channels"}},
        {"rate.wav rate.wav\n", {"rate.wav", "44100"}},
        {"junk.wav junk.wav\n", {"junk.wav", "cannot read"}},
        {"# nothing\n", {"list.txt", "no sequences"}},
    };
    const auto listPath = folder.file ("list.txt");
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.listText);
        writeBytes (listPath, c.listText);
        expectError ([&] { (void)loadSequenceList (listPath, 100); }, c.fragments);
    }
    expectError ([&] { (void)loadSequenceList (folder.file ("absent.txt"), 100); }, {"absent.txt"});
}

TEST (TrainerCommandLineTest, TheHighFrequencyListPicksSequencesByTheirPaths)
{
    // The treble list lives in another folder and spells the same files another way.
    TemporaryFolder folder;
    const std::vector<float> samples (600, 0.1f);
    for (const char* name : {"a.f32", "b.f32", "c.f32"})
        writeFloats (folder.file (name), samples);
    // Each file serves once as input and once as target, so a sequence can be recognised only by
    // its pair of paths.
    writeBytes (folder.file ("train.txt"), "a.f32 b.f32\nb.f32 c.f32\nc.f32 a.f32\n");
    std::filesystem::create_directories (folder.path / "lists");
    // Names the pairs b to c and c to a, with relative paths that start from the lists folder and
    // one absolute path. Files a and b both occur here, but not as the pair a to b, so the first
    // sequence must stay without the term.
    writeBytes (folder.file ("lists/treble.txt"),
                "../b.f32 ./../c.f32\n" + folder.file ("c.f32") + " ../a.f32\n");
    auto sequences = loadSequenceList (folder.file ("train.txt"), 100);
    limitHighFrequencyTerm (sequences, folder.file ("lists/treble.txt"));
    ASSERT_EQ (sequences.size(), 3u);
    EXPECT_FALSE (sequences[0].hasHighFrequencyTerm);
    EXPECT_TRUE (sequences[1].hasHighFrequencyTerm);
    EXPECT_TRUE (sequences[2].hasHighFrequencyTerm);
    // The view handed to the trainer has to carry the flag as well.
    EXPECT_FALSE (sequences[0].getView().hasHighFrequencyTerm);
}

TEST (TrainerCommandLineTest, DamagedCheckpointsAndDocumentsAreRefused)
{
    TemporaryFolder folder;
    TrainingState state;
    state.parameters = makeInitialParameters (3);
    const auto path = folder.file ("checkpoint.bin");
    // The intact file is loaded first, which shows that the refusals below come from the damage
    // and not from the state itself.
    checkpoint::save (path, state);
    EXPECT_EQ (checkpoint::load (path).parameters, state.parameters);

    std::ifstream in (path, std::ios::binary);
    std::string bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    // The whole content is already in bytes, so the file can be overwritten in a shortened form
    // and restored afterwards.
    writeBytes (path, bytes.substr (0, bytes.size() - 9));
    expectError ([&] { (void)checkpoint::load (path); }, {"checkpoint.bin", "truncated"});
    // Flips one bit of the full-length content. The size is right again, so the loader has to
    // notice the change in the content itself.
    bytes[100] = static_cast<char> (bytes[100] ^ 1);
    writeBytes (path, bytes);
    expectError ([&] { (void)checkpoint::load (path); }, {"checkpoint.bin", "damaged"});

    const auto document = folder.file ("doc.json");
    auto text = modeldocument::toJson (state.parameters);
    // Keeps the document up to the last tensor's key and writes that tensor anew with two entries
    // where one belongs. The two braces close the inner and the outer object, so the text is still
    // valid JSON and the entry count is what gets refused.
    writeBytes (document, text.substr (0, text.find ("\"lin.bias\"")) + "\"lin.bias\": [0.1, 0.2]}}");
    expectError ([&] { (void)modeldocument::load (document); },
                 {"doc.json", "lin.bias", "1 numbers", "2 entries"});
    writeBytes (document, "{\"model_data\": {\"input_size\": 2}}");
    expectError ([&] { (void)modeldocument::load (document); }, {"doc.json", "input_size", "expected 1"});
}

TEST (TrainerCommandLineTest, TheProgramExitsWithOneLineForBadInput)
{
    const std::string program = std::string (NVX30D_BINARY_DIR) + "/tools/training/nvx30d-train";
    TemporaryFolder folder;
    writeFloats (folder.file ("a.f32"), std::vector<float> (300, 0.1f));
    writeFloats (folder.file ("b.f32"), std::vector<float> (299, 0.1f));
    writeBytes (folder.file ("list.txt"), "a.f32 b.f32\n");
    const std::string outputs =
        " --out-dir " + folder.file ("out") + " --export " + folder.file ("best.json");
    struct Case
    {
        std::string arguments;
        std::string fragment;
    };
    // The first case fails in the option parser, the second on a list that does not exist, and the
    // third on a pair of 300 and 299 samples. The warm-up of 16 keeps those short files long
    // enough for the length comparison to be the complaint.
    const Case cases[] = {
        {"--bogus 1", "unknown option '--bogus'"},
        {"--train " + folder.file ("none.txt") + " --valid " + folder.file ("none.txt") + outputs,
         "none.txt"},
        {"--train " + folder.file ("list.txt") + " --valid " + folder.file ("list.txt") + " --warmup 16" +
             outputs,
         "has 300 samples, target"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments);
        const auto errorPath = folder.file ("stderr.txt");
        // system() returns a wait status, not an exit code, so it has to be unpacked with the
        // macros below.
        const int status =
            std::system ((program + " " + c.arguments + " > /dev/null 2> " + errorPath).c_str());
        ASSERT_TRUE (WIFEXITED (status));
        EXPECT_EQ (WEXITSTATUS (status), 2);
        std::ifstream errors (errorPath);
        const std::string text ((std::istreambuf_iterator<char> (errors)), std::istreambuf_iterator<char>());
        EXPECT_EQ (text.rfind ("nvx30d-train: ", 0), 0u) << text;
        // The first line break must be the last character, which means exactly one line. Empty
        // output would satisfy this too, as 0 - 1 wraps round to npos, but the prefix check above
        // fails on it.
        EXPECT_EQ (text.find ('\n'), text.size() - 1) << text;
        EXPECT_NE (text.find (c.fragment), std::string::npos) << text;
    }
    EXPECT_FALSE (std::filesystem::exists (folder.file ("best.json")));
}

/** Writes a small leveler data set and returns the options of a short run on it. */
TrainingOptions makeSmallRun (const TemporaryFolder& folder, const std::string& outName)
{
    std::string trainList, validList;
    // Lengths run from 1500 to 1950 samples, so the sequences of a batch do not end together. The
    // first eight go to training and the last two to validation.
    for (int s = 0; s < 10; ++s)
    {
        std::vector<float> input, target;
        testing::makeLevelerTask (1500 + 50 * s, s, input, target);
        const auto name = std::to_string (s);
        writeFloats (folder.file ("in" + name + ".f32"), input);
        writeFloats (folder.file ("target" + name + ".f32"), target);
        (s < 8 ? trainList : validList) += "in" + name + ".f32 target" + name + ".f32\n";
    }
    writeBytes (folder.file ("train.txt"), trainList);
    writeBytes (folder.file ("valid.txt"), validList);
    return parseTrainingOptions ({"--train",
                                  folder.file ("train.txt"),
                                  "--valid",
                                  folder.file ("valid.txt"),
                                  "--out-dir",
                                  folder.file (outName),
                                  "--export",
                                  folder.file (outName + ".json"),
                                  "--window",
                                  "256",
                                  "--warmup",
                                  "200",
                                  "--batch",
                                  "4",
                                  "--threads",
                                  "2",
                                  "--envelope-weight",
                                  "0.1",
                                  "--dc-weight",
                                  "0.5",
                                  "--plateau-patience",
                                  "0"});
}

TEST (TrainerCommandLineTest, AStoppedRunResumesExactly)
{
    TemporaryFolder folder;
    auto straight = makeSmallRun (folder, "straight");
    // Writes the same file names again; only the output folder and the export path differ. Both
    // calls come before a session starts, so the two runs read the same data.
    auto split = makeSmallRun (folder, "split");
    std::ostringstream log;

    straight.maxEpochs = 4;
    TrainingSession (straight, log).run();

    split.maxEpochs = 2;
    TrainingSession (split, log).run();
    // The limit counts epochs from the very first one, so the resumed session adds two to the two
    // already done.
    split.maxEpochs = 4;
    split.seed = 99; // ignored on resume
    // The constructor finds the checkpoint in the output folder; hasResumed is already true before
    // run is called.
    TrainingSession resumed (split, log);
    EXPECT_TRUE (resumed.hasResumed());
    resumed.run();

    const auto a = checkpoint::load (folder.file ("straight/checkpoint.bin"));
    const auto b = checkpoint::load (folder.file ("split/checkpoint.bin"));
    EXPECT_EQ (a.numEpochsDone, 4);
    EXPECT_EQ (b.numEpochsDone, 4);
    // Compared without a tolerance: the checkpoint must hold the state in full, optimiser and
    // schedule included, or the later epochs would drift apart.
    EXPECT_EQ (a.parameters, b.parameters);
    EXPECT_EQ (a.optimiser.secondMoment, b.optimiser.secondMoment);
    EXPECT_EQ (a.schedule.learningRate, b.schedule.learningRate);
    EXPECT_EQ (a.bestParameters, b.bestParameters);
    // The model documents are expected to hold values rounded to float, so the checkpoint's values
    // are rounded before the exact comparison.
    const auto roundedToFloat = [] (ParameterVector p)
    {
        for (auto& value : p)
            value = static_cast<float> (value);
        return p;
    };
    EXPECT_EQ (modeldocument::load (folder.file ("straight.json")), roundedToFloat (a.bestParameters));
    EXPECT_EQ (modeldocument::load (folder.file ("straight/last.json")), roundedToFloat (a.parameters));

    // One line per epoch, and the csv log continued across the resume.
    std::ifstream csv (folder.file ("split/log.csv"));
    int numLines = 0;
    for (std::string line; std::getline (csv, line);)
        ++numLines;
    // Four epochs and one further line. A resume that started the file afresh would leave fewer.
    EXPECT_EQ (numLines, 5);
    EXPECT_NE (log.str().find ("epoch 4 train "), std::string::npos);
}

} // namespace
} // namespace nvx30d::training
