/*
 * Runs the render tool as a child process and checks its files, exit codes and messages. Tests
 * that compare samples write a generated signal to a WAV file, render it and expect exact equality
 * with the input, a second render or a processor driven in the test itself. Tests of bad input
 * expect exit code 1, a single line of output and no output file. Each test makes its
 * ScopedTestEnvironment first, so that its files and any processor it creates use a temporary
 * folder. The tests are compiled only where NVX30D_RENDER_TOOL names the tool.
 */
#include "processor/PluginProcessor.h"
#include "support/TestEnvironment.h"
#include "support/ToolRun.h"
#include "support/WavTestFiles.h"

#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/stat.h>

#ifdef NVX30D_RENDER_TOOL

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int toolTimeoutMs = 60000;

ToolRun runRenderer (const juce::StringArray& arguments)
{
    return runTool (NVX30D_RENDER_TOOL, arguments, toolTimeoutMs);
}

juce::AudioBuffer<float> makeTestSignal (int numSamples)
{
    juce::AudioBuffer<float> audio (2, numSamples);
    // The fixed seed gives the same samples on each call with the same length, so two renders can
    // be compared.
    juce::Random random (7);
    for (int i = 0; i < numSamples; ++i)
    {
        // The left channel adds noise to the tone and the right one halves it, so swapped channels
        // or a shift by one sample would show. The left peak stays below 0.4 + 0.025 = 0.425,
        // clear of full scale.
        const auto tone = 0.4f * std::sin (2.0f * juce::MathConstants<float>::pi * 220.0f *
                                           static_cast<float> (i) / 48000.0f);
        audio.setSample (0, i, tone + 0.05f * (random.nextFloat() - 0.5f));
        audio.setSample (1, i, 0.5f * tone);
    }
    return audio;
}
// A copy of bytes with the 32-bit little-endian number at offset replaced.
juce::MemoryBlock withNumber (juce::MemoryBlock bytes, size_t offset, juce::uint32 value)
{
    // Writes the lowest byte first: 0x7ffffff0 is stored as f0 ff ff 7f. The block is passed by
    // value, so the caller's bytes stay as they are.
    for (size_t i = 0; i < 4; ++i)
        bytes[offset + i] = static_cast<char> ((value >> (8 * i)) & 0xff);
    return bytes;
}

// The offset just past the first occurrence of marker. The marker must be in bytes, as the result
// of a failed search is not told apart.
size_t offsetAfter (const juce::MemoryBlock& bytes, const char* marker)
{
    const auto* begin = static_cast<const char*> (bytes.getData());
    const std::string_view all (begin, bytes.getSize());
    return all.find (marker) + std::strlen (marker);
}

// Damaged audio files, each as a name and its bytes: WAV files whose header claims more than
// they hold, and FLAC files cut after their header, with corrupt frames, or claiming 2^31
// samples.
std::vector<std::pair<juce::String, juce::MemoryBlock>>
damagedAudioFiles (const juce::AudioBuffer<float>& signal)
{
    juce::MemoryBlock wav;
    {
        // The writer owns the stream. Both end with this scope, which completes the header and
        // trims the memory block to the bytes written, so wav must not be used before it closes.
        auto* stream = new juce::MemoryOutputStream (wav, false);
        std::unique_ptr<juce::AudioFormatWriter> writer (
            juce::WavAudioFormat().createWriterFor (stream, sampleRate, 2, 16, {}, 0));
        writer->writeFromAudioSampleBuffer (signal, 0, signal.getNumSamples());
    }
    juce::MemoryBlock flac;
    {
        auto* stream = new juce::MemoryOutputStream (flac, false);
        std::unique_ptr<juce::AudioFormatWriter> writer (
            juce::FlacAudioFormat().createWriterFor (stream, sampleRate, 2, 16, {}, 0));
        writer->writeFromAudioSampleBuffer (signal, 0, signal.getNumSamples());
    }
    // This is the offset of the data chunk's four-byte length field, not the length itself. The
    // samples start four bytes later.
    const auto dataSize = offsetAfter (wav, "data");
    const auto byteOf = [] (const juce::MemoryBlock& bytes, size_t i)
    { return static_cast<juce::uint8> (bytes[i]); };

    juce::MemoryBlock flipped (wav);
    // Flipping bit 5 of the third length byte changes the size by 0x20 << 16 = 2097152 bytes. One
    // second of 48 kHz 16-bit stereo holds 192000 (0x02ee00) bytes, so the header then claims
    // 0x22ee00 = 2289152.
    flipped[dataSize + 2] = static_cast<char> (byteOf (wav, dataSize + 2) ^ 0x20);
    // Keeps the header and a tenth of what follows it, about 19200 of 192000 bytes, while the
    // length field still claims them all.
    juce::MemoryBlock cut (wav.getData(), dataSize + 4 + (wav.getSize() - dataSize - 4) / 10);

    // The first frame starts with the sync code 0xFFF8, after the metadata blocks.
    size_t firstFrame = 42;
    // Offset 42 is the end of the "fLaC" marker (4 bytes), the first block header (4) and the
    // stream info (34). The search passes over further metadata blocks from there.
    while (!(byteOf (flac, firstFrame) == 0xff && byteOf (flac, firstFrame + 1) == 0xf8))
        ++firstFrame;
    juce::MemoryBlock corrupt (flac);
    // The metadata and the first 100 bytes from the first frame on stay intact, so the file still
    // opens as FLAC and the damage lies in the audio. XOR with a nonzero value changes each byte
    // it touches.
    for (size_t i = firstFrame + 100; i < corrupt.getSize(); i += 97)
        corrupt[i] = static_cast<char> (byteOf (flac, i) ^ 0x5a);
    // The total sample count is the low 36 bits of the eight bytes from offset 18: 2^31 is bit 31.
    juce::MemoryBlock claims (flac);
    // The number is big-endian, so bit 31 is the top bit of byte 22, and bytes 23 to 25 become
    // zero.
    for (size_t i = 0; i < 4; ++i)
        claims[22 + i] = static_cast<char> (i == 0 ? 0x80 : 0);
    // Only the low half of byte 21 belongs to the sample count, as its top four bits. The high
    // half is part of the bit depth and has to survive.
    claims[21] = static_cast<char> (byteOf (flac, 21) & 0xf0);

    // The first two files keep only 444 bytes of the WAV, yet their length fields claim 2147483632
    // and 4294967295 bytes.
    return {
        {"claims 2 GB.wav", withNumber (juce::MemoryBlock (wav.getData(), 444), dataSize, 0x7ffffff0)},
        {"claims 4 GB.wav", withNumber (juce::MemoryBlock (wav.getData(), 444), dataSize, 0xffffffff)},
        {"tenth of its data.wav", cut},
        {"flipped size byte.wav", flipped},
        {"header only.flac", juce::MemoryBlock (flac.getData(), firstFrame)},
        {"corrupt frames.flac", corrupt},
        {"claims 2^31 samples.flac", claims},
    };
}

/** Writes signal to a 48 kHz float WAV in folder, runs the tool on it with options and 32-bit float
    output, and returns what it wrote: nothing, after a failed expectation, when it fails. */
juce::AudioBuffer<float> renderThroughTool (const juce::File& folder, const juce::AudioBuffer<float>& signal,
                                            juce::StringArray options)
{
    // Callers may name a subfolder that does not exist yet. Renders that share a test need
    // separate folders, because the file names in them are fixed.
    folder.createDirectory();
    const auto input = folder.getChildFile ("in.wav");
    const auto output = folder.getChildFile ("out.wav");
    writeFloatWav (input, signal, sampleRate);

    // Both go in at the front, so the value is inserted before its option to end up behind it:
    // --format float, then the caller's options, then input and output.
    options.insert (0, "float");
    options.insert (0, "--format");
    options.add (input.getFullPathName());
    options.add (output.getFullPathName());
    const auto run = runRenderer (options);
    // These are EXPECT checks because ASSERT can only be used in a function returning void. After
    // a failed run the buffer is empty, so callers check its length before they index it.
    EXPECT_EQ (run.exitCode, 0) << run.output;
    auto [rendered, rate] = readWav (output);
    EXPECT_EQ (rate, sampleRate);
    EXPECT_EQ (rendered.getNumChannels(), signal.getNumChannels());
    EXPECT_EQ (rendered.getNumSamples(), signal.getNumSamples());
    return rendered;
}
} // namespace

// The tool must render exactly what a host driving the processor block by block gets.
TEST (RenderTool, MatchesTheProcessorDrivenInProcess)
{
    ScopedTestEnvironment environment;
    const auto signal = makeTestSignal (24000);
    const auto rendered = renderThroughTool (environment.getRoot(), signal,
                                             {"--block", "256", "--set", "postgain=-3", "--set", "mix=80"});
    ASSERT_EQ (rendered.getNumSamples(), signal.getNumSamples());

    VerizidedAudioProcessor processor;
    auto setPlain = [&] (const char* id, float value)
    {
        auto* parameter = processor.treeState->getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    };
    // Both values are set before prepareToPlay, so they hold from the first block on, as --set
    // values do.
    setPlain ("postgain", -3.0f);
    setPlain ("mix", 80.0f);
    // prepareToPlay does not store the rate and block size that getSampleRate and getBlockSize
    // report, so a host sets them with this call first.
    processor.setRateAndBufferSizeDetails (sampleRate, 256);
    processor.prepareToPlay (sampleRate, 256);
    auto expected = signal;
    juce::MidiBuffer midi;
    // 24000 samples make 93 blocks of 256 and a last one of 192, which jmin cuts to what is left.
    for (int start = 0; start < expected.getNumSamples(); start += 256)
    {
        // The block refers to the memory of expected and copies nothing, so processBlock writes
        // its result in place.
        juce::AudioBuffer<float> block (expected.getArrayOfWritePointers(), 2, start,
                                        juce::jmin (256, expected.getNumSamples() - start));
        processor.processBlock (block, midi);
    }

    // The comparison is exact, with no tolerance. ASSERT stops at the first sample that differs
    // instead of reporting thousands.
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < expected.getNumSamples(); ++i)
            ASSERT_EQ (rendered.getSample (channel, i), expected.getSample (channel, i))
                << channel << ":" << i;
}

// --at changes a parameter at its sample: the block that spans it is split there, and changes at
// one time are made in command-line order.
TEST (RenderTool, AutomationSplitsTheBlockAtItsTime)
{
    ScopedTestEnvironment environment;
    const auto signal = makeTestSignal (24000);
    // The times are out of order on purpose: the change at 0.1 s (sample 4800) is given after one
    // at 0.25 s (sample 12000) and must still come first. Of the two mix values for 0.25 s, the
    // later one, 70, has to win.
    const auto rendered = renderThroughTool (
        environment.getRoot(), signal,
        {"--block", "512", "--at", "0.25", "mix=50", "--at", "0.1", "drivetype=3", "--at", "0.25", "mix=70"});
    ASSERT_EQ (rendered.getNumSamples(), signal.getNumSamples());

    VerizidedAudioProcessor processor;
    auto setPlain = [&] (const char* id, float value)
    {
        auto* parameter = processor.treeState->getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    };
    processor.setRateAndBufferSizeDetails (sampleRate, 512);
    processor.prepareToPlay (sampleRate, 512);
    auto expected = signal;
    juce::MidiBuffer midi;
    // The end of the signal is the last entry, so the loop also renders the stretch after the
    // final change.
    const int changes[] = {4800, 12000, expected.getNumSamples()};
    int start = 0;
    for (int end : changes)
    {
        // Blocks start afresh at each change. The first stretch of 4800 samples is nine blocks of
        // 512 and one of 192, and the next block starts at 4800 rather than on a multiple of 512.
        for (int block = start; block < end; block += 512)
        {
            juce::AudioBuffer<float> view (expected.getArrayOfWritePointers(), 2, block,
                                           juce::jmin (512, end - block));
            processor.processBlock (view, midi);
        }
        if (end == 4800)
            setPlain ("drivetype", 3.0f);
        // The value 50 is left out here, since 70 replaces it before another sample is processed.
        if (end == 12000)
            setPlain ("mix", 70.0f);
        start = end;
    }

    for (int i = 0; i < expected.getNumSamples(); ++i)
        ASSERT_EQ (rendered.getSample (0, i), expected.getSample (0, i)) << i;
}

// Below 48 kHz the processor has latency; the tool compensates it, so with the dry signal alone
// the output is the input, sample for sample, once the gains have risen.
TEST (RenderTool, CompensatesTheLatency)
{
    constexpr double lowRate = 44100.0;
    ScopedTestEnvironment environment;
    const auto input = environment.getRoot().getChildFile ("in.wav");
    const auto output = environment.getRoot().getChildFile ("out.wav");
    const auto signal = makeTestSignal (22050);
    writeFloatWav (input, signal, lowRate);

    const auto run = runRenderer (
        {"--format", "float", "--set", "mix=0", input.getFullPathName(), output.getFullPathName()});
    ASSERT_EQ (run.exitCode, 0) << run.output;

    const auto [rendered, rate] = readWav (output);
    ASSERT_EQ (rendered.getNumSamples(), signal.getNumSamples());
    float largest = 0.0f;
    // The first 0.05 s, 2205 samples at this rate, are left out while the gains rise.
    for (int channel = 0; channel < 2; ++channel)
        for (int i = static_cast<int> (0.05 * lowRate); i < signal.getNumSamples(); ++i)
            largest = std::max (largest,
                                std::abs (rendered.getSample (channel, i) - signal.getSample (channel, i)));
    // Even one sample of uncompensated delay would leave a difference, because neighbouring
    // samples of the signal differ.
    EXPECT_EQ (largest, 0.0f);
}

TEST (RenderTool, DemoIsAudibleStereo)
{
    ScopedTestEnvironment environment;
    const auto output = environment.getRoot().getChildFile ("demo.wav");
    const auto run = runRenderer ({"--demo", output.getFullPathName()});
    ASSERT_EQ (run.exitCode, 0) << run.output;

    const auto [rendered, rate] = readWav (output);
    EXPECT_EQ (rate, sampleRate);
    EXPECT_EQ (rendered.getNumChannels(), 2);
    // The demo must last longer than five seconds, which is 240000 samples.
    EXPECT_GT (rendered.getNumSamples(), static_cast<int> (5 * sampleRate));
    EXPECT_GT (rendered.getMagnitude (0, rendered.getNumSamples()), 0.01f);
    // The demo is long enough for a progress bar, but the tool's error stream is a pipe here.
    EXPECT_FALSE (run.output.contains ("%")) << run.output;
}

TEST (RenderTool, BadInputFailsWithOneLineAndNoOutput)
{
    ScopedTestEnvironment environment;
    const auto root = environment.getRoot();
    const auto good = root.getChildFile ("good.wav");
    writeFloatWav (good, makeTestSignal (4800), sampleRate);
    const auto notAudio = root.getChildFile ("text.wav");
    notAudio.replaceWithText ("this is not audio");
    const auto output = root.getChildFile ("out.wav");
    // State files that once crashed or hung the renderer, or restored nothing silently.
    const auto endless = root.getChildFile ("endless.rcp");
    // Reading this link never reaches an end, so the tool has to refuse it by its file type before
    // it loads the contents.
    juce::File ("/dev/zero").createSymbolicLink (endless, true);
    // Opening a named pipe for reading blocks until something opens it for writing, which nothing
    // does here. A tool that tried would run into the timeout.
    const auto pipe = root.getChildFile ("pipe.rcp");
    ::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600);
    const auto stateArguments = [&] (const juce::File& state)
    {
        return juce::StringArray{"--state", state.getFullPathName(), good.getFullPathName(),
                                 output.getFullPathName()};
    };
    // A real saved state, from which cutState takes the first bytes to make files that start
    // correctly and then break off.
    juce::MemoryBlock saved;
    {
        VerizidedAudioProcessor processor;
        processor.getStateInformation (saved);
    }
    const auto cutState = [&] (size_t numBytes)
    {
        const auto file = root.getChildFile ("cut " + juce::String (numBytes) + ".rcp");
        file.replaceWithData (saved.getData(), numBytes);
        return stateArguments (file);
    };
    const auto withGood = [&] (juce::StringArray arguments)
    {
        arguments.add (good.getFullPathName());
        arguments.add (output.getFullPathName());
        return arguments;
    };
    // A folder with the name of an audio file, given as the output in one case. The checks after
    // the loop make sure that it is still there and empty.
    const auto folderOutput = root.getChildFile ("folder.wav");
    folderOutput.createDirectory();

    struct Case
    {
        juce::StringArray arguments;
        const char* message;
    };
    // The good input has 4800 samples at 48 kHz, so it ends at 0.1 s and a change at exactly 0.1
    // is already outside. The block size 4294967808 is 2^32 + 512, which would pass as 512 if cut
    // to 32 bits. Values such as 1e, 1-2 and 1.0.0 begin like numbers, so the whole text has to be
    // parsed. With --at 10 foo=1 both the time and the name are wrong, and the time is what must
    // be reported.
    const Case cases[] = {
        {stateArguments (endless), "not a regular file"},
        {stateArguments (pipe), "not a regular file"},
        {stateArguments (root), "not a regular file"},
        {stateArguments (notAudio), "restores no parameter"},
        {cutState (40), "restores no parameter"},
        {cutState (100), "restores no parameter"},
        {stateArguments (root.getChildFile ("missing.rcp")), "No such file"},
        {{root.getChildFile ("missing.wav").getFullPathName(), output.getFullPathName()}, "no such file"},
        {{notAudio.getFullPathName(), output.getFullPathName()}, "cannot read as audio"},
        {{good.getFullPathName(), folderOutput.getFullPathName()}, "it is a folder"},
        {withGood ({"--set", "predrive=1e"}), "not a number"},
        {withGood ({"--set", "predrive=1-2"}), "not a number"},
        {withGood ({"--set", "predrive=1.0.0"}), "not a number"},
        {withGood ({"--set", "drivetype=2.5"}), "not a whole number"},
        {withGood ({"--at", ".", "drivetype=1"}), "--at expects a time"},
        {withGood ({"--at", "-0.01", "drivetype=1"}), "--at expects a time"},
        {withGood ({"--at", "0.1", "drivetype=1"}), "not inside the input"},
        {withGood ({"--at", "10", "foo=1"}), "not inside the input"},
        {withGood ({"--at", "0.01", "drivetype=9"}), "outside 0 to 5"},
        {withGood ({"--block", "4294967808"}), "--block expects"},
        {{"--set", "loudness=3", good.getFullPathName(), output.getFullPathName()},
         "unknown parameter 'loudness'"},
        {{"--set", "predrive=2.5", good.getFullPathName(), output.getFullPathName()}, "outside 0.01 to 2"},
        {{"--set", "mix=lots", good.getFullPathName(), output.getFullPathName()}, "not a number"},
        {{"--set", "mix", good.getFullPathName(), output.getFullPathName()}, "--set expects ID=VALUE"},
        {{"--at", "soon", "mix=5", good.getFullPathName(), output.getFullPathName()}, "--at expects a time"},
        {{"--at", "0.01", "mix", good.getFullPathName(), output.getFullPathName()}, "--at expects ID=VALUE"},
        {{"--at", "0.01", "loudness=3", good.getFullPathName(), output.getFullPathName()},
         "unknown parameter 'loudness'"},
        {{"--block", "0", good.getFullPathName(), output.getFullPathName()}, "--block expects"},
        {{good.getFullPathName(), output.getFullPathName(), "--block"}, "--block needs a value"},
        {{"--format", "8", good.getFullPathName(), output.getFullPathName()}, "--format expects"},
        {{"--bogus", good.getFullPathName(), output.getFullPathName()}, "unknown option --bogus"},
        {{good.getFullPathName(), root.getChildFile ("no/such/folder/out.wav").getFullPathName()},
         "folder does not exist"},
    };

    for (const auto& c : cases)
    {
        // Adds the command line to a failure's message, as the cases share the same checks.
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        const auto run = runRenderer (c.arguments);
        EXPECT_EQ (run.exitCode, 1);
        EXPECT_TRUE (run.output.contains (c.message)) << run.output;
        // No line break is left after trimming, so the message is a single line.
        EXPECT_EQ (run.output.trim().indexOfChar ('\n'), -1) << run.output;
        // The cases share this path and nothing deletes it in between, so a case that leaves a
        // file also fails the ones after it.
        EXPECT_FALSE (output.exists());
        // A refused run must leave no hidden file ending in .partial behind either.
        EXPECT_EQ (root.getNumberOfChildFiles (juce::File::findFiles, ".*.partial"), 0);
    }
    EXPECT_TRUE (folderOutput.isDirectory());
    EXPECT_EQ (folderOutput.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

// libsndfile reads each of these up to what it can; the renderer refuses them instead of
// padding, stretching or silencing the audio.
TEST (RenderTool, DamagedAudioIsRefusedWithOneLineAndNoOutput)
{
    ScopedTestEnvironment environment;
    const auto root = environment.getRoot();
    const auto output = root.getChildFile ("out.wav");
    // One second of signal. The returned list owns its bytes and lives until the loop ends, so the
    // references into it stay valid.
    for (const auto& [name, bytes] : damagedAudioFiles (makeTestSignal (static_cast<int> (sampleRate))))
    {
        SCOPED_TRACE (name);
        const auto input = root.getChildFile (name);
        ASSERT_TRUE (input.replaceWithData (bytes.getData(), bytes.getSize()));
        const auto run = runRenderer ({input.getFullPathName(), output.getFullPathName()});
        EXPECT_EQ (run.exitCode, 1) << run.output;
        // The message is the same for each kind of damage; the trace above tells which file
        // failed.
        EXPECT_TRUE (run.output.contains ("cannot read input")) << run.output;
        EXPECT_EQ (run.output.trim().indexOfChar ('\n'), -1) << run.output;
        EXPECT_FALSE (output.exists());
    }
}

// Text in a state is taken as JUCE takes it: a preset name holding a stray byte from another
// program's encoding does not stop the parameters restoring.
TEST (RenderTool, StateWithAStrayByteInItsNameRestores)
{
    ScopedTestEnvironment environment;
    const auto root = environment.getRoot();
    juce::MemoryBlock state;
    {
        VerizidedAudioProcessor processor;
        auto& drive = *processor.treeState->getParameter ("predrive");
        drive.setValueNotifyingHost (drive.convertTo0to1 (1.5f));
        // The name goes straight into the state tree, so that the saved bytes hold a known text to
        // look for.
        processor.treeState->state.setProperty ("Current_Selected_Preset", "Velo", nullptr);
        processor.getStateInformation (state);
    }
    const auto* begin = static_cast<char*> (state.getData());
    const std::string_view presetName = "Velo";
    // Searches the raw bytes of the state, as the name's position in them is not fixed. The end of
    // the range means that it was not found.
    auto* name = std::search (begin, begin + state.getSize(), presetName.begin(), presetName.end());
    ASSERT_NE (name, begin + state.getSize());
    // Replaces the e of Velo. In UTF-8, 0xe9 starts a three-byte character and needs continuation
    // bytes, but an l follows, so the text is invalid. One byte takes the place of one, so lengths
    // in the state stay right.
    state[static_cast<size_t> (name - begin) + 1] = static_cast<char> (0xe9);
    const auto stateFile = root.getChildFile ("stray byte.rcp");
    ASSERT_TRUE (stateFile.replaceWithData (state.getData(), state.getSize()));

    const auto signal = makeTestSignal (4800);
    const auto restored =
        renderThroughTool (root.getChildFile ("restored"), signal, {"--state", stateFile.getFullPathName()});
    // The reference render gets the same predrive from the command line. Equal samples show that
    // the damaged state still restored its value.
    const auto set = renderThroughTool (root.getChildFile ("set"), signal, {"--set", "predrive=1.5"});
    // Two failed renders would both be empty and match here, but renderThroughTool has already
    // failed the test by then.
    ASSERT_EQ (restored.getNumSamples(), set.getNumSamples());
    for (int channel = 0; channel < set.getNumChannels(); ++channel)
        for (int i = 0; i < set.getNumSamples(); ++i)
            ASSERT_EQ (restored.getSample (channel, i), set.getSample (channel, i));
}

#endif
