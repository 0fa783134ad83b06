/*
 * Sets processor parameters from text and renders a buffer through the processor with timed
 * changes landing on exact samples. One helper finds the parameter and checks the value, so the
 * dry check and the real setting refuse the same texts with the same messages. Rendering sorts a
 * copy of the changes by time, cuts the audio at each of them and sets the new value before the
 * next piece runs. Checking the changes first, with the same sample rate and length, reports a bad
 * one before any audio is altered.
 */
#include "OfflineRenderer.h"

#include "BlockProcessing.h"
#include "RenderCommandLine.h"

#include <algorithm>
#include <cmath>

namespace
{
// The parameter and the plain value that text gives it, or a one-line message.
juce::String readParameterText (juce::AudioProcessor& processor, const juce::String& id,
                                const juce::String& text, juce::RangedAudioParameter*& parameter,
                                double& value)
{
    parameter = nullptr;
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
            ranged != nullptr && ranged->getParameterID() == id)
            parameter = ranged;

    if (parameter == nullptr)
        return "unknown parameter '" + id + "'";

    const auto range = parameter->getNormalisableRange();
    // Lower case lets "ON" and "On" match too. The words become 1 and 0 and then pass through the
    // same range check as a typed number.
    const auto trimmed = text.trim().toLowerCase();
    if (trimmed == "on" || trimmed == "true")
        value = 1.0;
    else if (trimmed == "off" || trimmed == "false")
        value = 0.0;
    else if (!parseWholeNumber (trimmed, value))
        return "value '" + text + "' for " + id + " is not a number";

    // convertTo0to1 snaps a value to the legal range, so without this test 150 for a range of 0 to
    // 100 would quietly become 100.
    if (value < range.start || value > range.end)
        return "value " + text + " for " + id + " is outside " + juce::String (range.start) + " to " +
               juce::String (range.end);
    // A selector or a switch has positions, not a continuum: 2.5 is none of them.
    if (range.interval >= 1.0f && value != std::round (value))
        return "value " + text + " for " + id + " is not a whole number";
    // An empty message promises a non-null parameter and a value inside its range;
    // setParameterFromText relies on both.
    return {};
}
} // namespace

juce::String checkParameterText (juce::AudioProcessor& processor, const juce::String& id,
                                 const juce::String& text)
{
    juce::RangedAudioParameter* parameter = nullptr;
    double value = 0.0;
    return readParameterText (processor, id, text, parameter, value);
}

juce::String setParameterFromText (juce::AudioProcessor& processor, const juce::String& id,
                                   const juce::String& text)
{
    juce::RangedAudioParameter* parameter = nullptr;
    double value = 0.0;
    if (auto message = readParameterText (processor, id, text, parameter, value); message.isNotEmpty())
        return message;
    // The host call takes a normalised position, not the parameter's own units: in an unskewed
    // range of 0 to 100, 25 becomes 0.25.
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (static_cast<float> (value)));
    return {};
}

juce::String checkChanges (juce::AudioProcessor& processor, const std::vector<TimedParameterChange>& changes,
                           int numSamples, double sampleRate)
{
    for (const auto& change : changes)
    {
        // Rounds as renderInPlace does, so both agree on what lies past the end. With 48000
        // samples at 48 kHz the last index is 47999, and a change at 1.0 s, sample 48000, is
        // refused.
        if (juce::roundToInt (change.seconds * sampleRate) >= numSamples)
            return "--at " + juce::String (change.seconds) + " is not inside the input, which lasts " +
                   juce::String (numSamples / sampleRate, 3) + " s";
        if (auto message = checkParameterText (processor, change.id, change.value); message.isNotEmpty())
            return "--at " + juce::String (change.seconds) + ": " + message;
    }
    return {};
}

juce::String renderInPlace (juce::AudioProcessor& processor, juce::AudioBuffer<float>& audio,
                            double sampleRate, int blockSize,
                            const std::vector<TimedParameterChange>& changes,
                            const std::function<void (double)>& onProgress)
{
    auto ordered = changes;
    // A plain sort could swap two changes of equal time, and the one made last decides the value.
    std::stable_sort (ordered.begin(), ordered.end(),
                      [] (const auto& a, const auto& b) { return a.seconds < b.seconds; });

    prepareForChannels (processor, sampleRate, blockSize, audio.getNumChannels());
    // The length before any latency tail is added: a change at or beyond it is skipped even though
    // the loop below runs on to alignedTotal.
    const int total = audio.getNumSamples();
    const auto sampleOf = [&] (size_t change)
    { return juce::roundToInt (ordered[change].seconds * sampleRate); };
    juce::String error;
    processAligned (
        processor, audio,
        [&] (juce::AudioBuffer<float>& aligned)
        {
            // With latency the input runs on past its end; changes stay at their input samples.
            const int alignedTotal = aligned.getNumSamples();
            size_t next = 0;
            int start = 0;
            while (start < alignedTotal && error.isEmpty())
            {
                // Makes the changes due at this start. With changes at samples 0 and 1000, the
                // first is set before any audio, 0 to 1000 runs, then the second is set and the
                // rest runs. A refused change stays at next, so end equals start, the segment is
                // empty and the loop stops.
                for (; next < ordered.size() && sampleOf (next) <= start && sampleOf (next) < total; ++next)
                    if (error = setParameterFromText (processor, ordered[next].id, ordered[next].value);
                        error.isNotEmpty())
                        break;

                // The segment up to the next change runs in whole blocks from its own start.
                const int end =
                    next < ordered.size() && sampleOf (next) < total ? sampleOf (next) : alignedTotal;
                // Refers to aligned's own channels without copying, so what the processor writes
                // lands in place.
                juce::AudioBuffer<float> segment (aligned.getArrayOfWritePointers(), aligned.getNumChannels(),
                                                  start, end - start);
                const auto segmentStart = start;
                processInBlocks (processor, segment, blockSize,
                                 [&] (double fraction)
                                 {
                                     // Maps the segment's fraction onto the whole run: halfway
                                     // through 1000 to 5000 of 10000 samples gives 3000 / 10000 =
                                     // 0.3.
                                     if (onProgress)
                                         onProgress ((segmentStart + fraction * (end - segmentStart)) /
                                                     alignedTotal);
                                 });
                start = end;
            }
        });
    // Reached after a refused change as well, because an error ends the loop and does not return
    // from here.
    processor.releaseResources();
    return error;
}
