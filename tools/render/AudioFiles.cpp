#include "AudioFiles.h"

#include "AudioFile.h"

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
    if (numFrames > static_cast<size_t> (std::numeric_limits<int>::max()))
        return "input " + file.getFullPathName() + " is too long";

    loaded.sampleRate = read.sampleRate;
    loaded.audio.setSize (read.channels, static_cast<int> (numFrames));
    for (int channel = 0; channel < read.channels; ++channel)
    {
        auto* destination = loaded.audio.getWritePointer (channel);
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

juce::String writeWavFile (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate,
                           int bitsPerSample)
{
    const auto partial = file.getSiblingFile ("." + file.getFileName() + ".partial");
    partial.deleteFile();
    {
        auto stream = std::make_unique<juce::FileOutputStream> (partial);
        if (!stream->openedOk())
            return "cannot write output " + file.getFullPathName() + ": " +
                   stream->getStatus().getErrorMessage();

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (stream.get(), sampleRate, static_cast<unsigned int> (audio.getNumChannels()),
                                 bitsPerSample, {}, 0));
        if (writer == nullptr)
        {
            stream.reset();
            partial.deleteFile();
            return "cannot write output " + file.getFullPathName() + ": unsupported format";
        }
        stream.release(); // the writer owns the stream now
        const bool isWritten =
            writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()) && writer->flush();
        writer.reset();
        if (!isWritten)
        {
            partial.deleteFile();
            return "cannot write output " + file.getFullPathName() + ": write error";
        }
    }
    if (!partial.moveFileTo (file))
    {
        partial.deleteFile();
        return "cannot write output " + file.getFullPathName();
    }
    return {};
}
