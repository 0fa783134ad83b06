/*
 * Moves audio between files and JUCE buffers for the render tools. Reading turns the decoder's
 * interleaved samples into one array per channel. Writing goes to a hidden file beside the target,
 * through a hand-written float path or JUCE's PCM writer, and a rename puts it in place once all
 * of it is written. Problems come back as message text, and an empty string means success.
 */
#include "AudioFiles.h"

#include "AudioFile.h"
#include "FloatWavHeader.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <limits>
#include <stdexcept>

juce::String readAudioFile (const juce::File& file, LoadedAudio& loaded)
{
    if (!file.existsAsFile())
        return "cannot read input " + file.getFullPathName() + ": no such file";

    audiofile::InterleavedAudio read;
    try
    {
        read = audiofile::readInterleaved (file.getFullPathName().toStdString());
    }
    catch (const std::runtime_error& error)
    {
        return "cannot read input " + juce::String (juce::CharPointer_UTF8 (error.what()));
    }
    if (read.channels > 2)
        return "input " + file.getFullPathName() + " has " + juce::String (read.channels) +
               " channels; only mono and stereo are supported";
    const auto numFrames = read.samples.size() / static_cast<size_t> (read.channels);
    // AudioBuffer counts samples in int, so a longer file is refused before the cast below could
    // overflow.
    if (numFrames > static_cast<size_t> (std::numeric_limits<int>::max()))
        return "input " + file.getFullPathName() + " is too long";

    // Nothing in loaded changes before this point, so a refused file leaves it as it was.
    loaded.sampleRate = read.sampleRate;
    loaded.audio.setSize (read.channels, static_cast<int> (numFrames));
    for (int channel = 0; channel < read.channels; ++channel)
    {
        auto* destination = loaded.audio.getWritePointer (channel);
        // Samples lie frame by frame: in a stereo file, frame 3 of channel 1 comes from index 3 *
        // 2 + 1 = 7.
        for (size_t frame = 0; frame < numFrames; ++frame)
            destination[frame] =
                read.samples[frame * static_cast<size_t> (read.channels) + static_cast<size_t> (channel)];
    }
    return {};
}

juce::String checkOutputFolder (const juce::File& file)
{
    if (file.isDirectory())
        return "cannot write output " + file.getFullPathName() + ": it is a folder";
    if (!file.getParentDirectory().isDirectory())
        return "cannot write output " + file.getFullPathName() + ": folder does not exist";
    return {};
}

namespace
{
juce::String writeFloatWav (juce::OutputStream& out, const juce::AudioBuffer<float>& audio, double sampleRate)
{
    // JUCE stops a float file's format chunk after 16 bytes and writes no fact chunk, which
    // readers such as sox warn about.
    const auto header = audiofile::floatWavHeader (static_cast<std::uint32_t> (audio.getNumChannels()),
                                                   static_cast<std::uint32_t> (juce::roundToInt (sampleRate)),
                                                   static_cast<std::uint64_t> (audio.getNumSamples()));
    if (!header)
        return "too long for a WAV file (at most 4 GiB)";
    out.write (header->data(), header->size());
    for (int i = 0; i < audio.getNumSamples(); ++i)
        for (int channel = 0; channel < audio.getNumChannels(); ++channel)
            if (!out.writeFloat (audio.getSample (channel, i)))
                return "write error";
    out.flush();
    return {};
}

juce::String writePcmWav (std::unique_ptr<juce::OutputStream> stream, const juce::AudioBuffer<float>& audio,
                          double sampleRate, int bitsPerSample)
{
    juce::WavAudioFormat wav;
    // The writer gets a raw pointer while the unique_ptr still owns the stream, so the stream is
    // freed here if no writer can be made. Once one exists it deletes the stream itself, and
    // without the release below it would be deleted twice.
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (
        stream.get(), sampleRate, static_cast<unsigned int> (audio.getNumChannels()), bitsPerSample, {}, 0));
    if (writer == nullptr)
        return "unsupported format";
    stream.release(); // the writer owns the stream now
    const bool isWritten =
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()) && writer->flush();
    return isWritten ? juce::String() : juce::String ("write error");
}
} // namespace

juce::String writeWavFile (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate,
                           int bitsPerSample)
{
    const auto partial = file.getSiblingFile ("." + file.getFileName() + ".partial");
    // FileOutputStream opens an existing file at its end, so a leftover partial file would stay in
    // front of the new data.
    partial.deleteFile();
    juce::String failure;
    {
        // The inner scope closes the stream on success and failure alike, before the file is
        // deleted or renamed below.
        auto stream = std::make_unique<juce::FileOutputStream> (partial);
        if (!stream->openedOk())
            return "cannot write output " + file.getFullPathName() + ": " +
                   stream->getStatus().getErrorMessage();
        if (bitsPerSample == 32)
        {
            failure = writeFloatWav (*stream, audio, sampleRate);
            // Samples pass through the stream's buffer, so a disk error may first appear in the
            // final flush, which returns nothing; only the status shows it.
            if (failure.isEmpty() && stream->getStatus().failed())
                failure = "write error";
        }
        else
            failure = writePcmWav (std::move (stream), audio, sampleRate, bitsPerSample);
    }
    if (failure.isNotEmpty())
    {
        partial.deleteFile();
        return "cannot write output " + file.getFullPathName() + ": " + failure;
    }
    // An existing output stays untouched until this move, so a failed render leaves the earlier
    // file intact.
    if (!partial.moveFileTo (file))
    {
        partial.deleteFile();
        return "cannot write output " + file.getFullPathName();
    }
    return {};
}
