/*
 * Synthesises a short stereo program by adding notes into one buffer. makeDemoProgram walks
 * through the bars and beats and calls the instruments of Voice with start times in seconds; they
 * convert these to samples and mix their sound in through addBoth. Snare and hats draw their noise
 * from one shared random generator, so the order of the calls is part of the result.
 */
#include "DemoProgram.h"

#include <cmath>

namespace
{
constexpr double beatsPerMinute = 120.0;
constexpr int numBars = 4;
constexpr int beatsPerBar = 4;
constexpr float twoPi = juce::MathConstants<float>::twoPi;

// Bar levels in dB: quiet verse to a loud chorus, then a pull-back.
constexpr float barGainDb[numBars] = {-20.0f, -12.0f, -4.0f, -10.0f};

// Equal temperament with note 69 at 440 Hz. Twelve notes down halve the frequency, so 57 gives 220
// Hz.
float midiToHz (int note)
{
    return 440.0f * std::pow (2.0f, static_cast<float> (note - 69) / 12.0f);
}

// Mixes notes into a buffer it only refers to, which must outlive it. Notes are added to what is
// already there, so the buffer has to be cleared first and overlapping notes sum without a limit.
struct Voice
{
    juce::AudioBuffer<float>& out;
    double sampleRate;

    int toSample (double seconds) const { return static_cast<int> (seconds * sampleRate); }

    // Leaves out samples beyond either end of the buffer, so a note may run past the end.
    void add (int channel, int index, float value)
    {
        if (index >= 0 && index < out.getNumSamples())
            out.addSample (channel, index, value);
    }

    void addBoth (int index, float left, float right)
    {
        add (0, index, left);
        add (1, index, right);
    }

    void kick (double start, float gain)
    {
        const auto begin = toSample (start);
        double phase = 0.0;
        for (int i = 0; i < toSample (0.4); ++i)
        {
            const auto t = static_cast<double> (i) / sampleRate;
            // The pitch falls from 155 Hz towards 45 Hz. Because it changes with every sample, the
            // phase is summed up in cycles and not computed from the time.
            const auto frequency = 45.0 + 110.0 * std::exp (-t * 30.0);
            phase += frequency / sampleRate;
            const auto value = gain * static_cast<float> (std::sin (twoPi * phase) * std::exp (-t * 9.0));
            addBoth (begin + i, value, value);
        }
    }

    void snare (double start, float gain, juce::Random& random)
    {
        const auto begin = toSample (start);
        float lowPassed = 0.0f;
        for (int i = 0; i < toSample (0.25); ++i)
        {
            const auto t = static_cast<float> (i) / static_cast<float> (sampleRate);
            const auto noise = random.nextFloat() * 2.0f - 1.0f;
            lowPassed += 0.5f * (noise - lowPassed);
            const auto body = std::sin (twoPi * 190.0f * t) * std::exp (-t * 25.0f);
            const auto value = gain * (0.6f * lowPassed * std::exp (-t * 16.0f) + 0.5f * body);
            addBoth (begin + i, value, 0.9f * value);
        }
    }

    void hat (double start, float gain, juce::Random& random)
    {
        const auto begin = toSample (start);
        float previous = 0.0f;
        for (int i = 0; i < toSample (0.06); ++i)
        {
            const auto t = static_cast<float> (i) / static_cast<float> (sampleRate);
            const auto noise = random.nextFloat() * 2.0f - 1.0f;
            const auto highPassed = noise - previous; // crude first difference: bright noise
            previous = noise;
            const auto value = gain * 0.25f * highPassed * std::exp (-t * 60.0f);
            addBoth (begin + i, 0.7f * value, value);
        }
    }

    void bass (double start, double length, int note, float gain)
    {
        const auto begin = toSample (start);
        const auto frequency = midiToHz (note);
        float phase = 0.0f, filtered = 0.0f;
        const auto numSamples = toSample (length);
        for (int i = 0; i < numSamples; ++i)
        {
            phase += frequency / static_cast<float> (sampleRate);
            // Keeps the phase from 0 to just under 1, which the saw needs to stay between -1 and
            // 1.
            phase -= std::floor (phase);
            const auto saw = 2.0f * phase - 1.0f;
            filtered += 0.08f * (saw - filtered);
            const auto t = static_cast<float> (i) / static_cast<float> (sampleRate);
            // Three factors: a rise over the first 5 ms (t * 200 reaches 1 at 0.005 s), an
            // exponential decay, and a linear fade over the last 200 samples, without which the
            // note would break off with a click.
            const auto envelope = std::min (1.0f, t * 200.0f) * std::exp (-t * 2.0f) *
                                  std::min (1.0f, static_cast<float> (numSamples - i) / 200.0f);
            const auto value = gain * 0.8f * filtered * envelope;
            addBoth (begin + i, value, value);
        }
    }

    void chord (double start, double length, std::initializer_list<int> notes, float gain)
    {
        const auto begin = toSample (start);
        const auto numSamples = toSample (length);
        int voiceIndex = 0;
        for (auto note : notes)
        {
            // Three notes get the factors 0.998, 1 and 1.002, and below them the pans 0.3, 0.5 and
            // 0.7. A pan of 0.3 puts 0.7 of the level on the left and 0.3 on the right. A fifth
            // note would reach a pan of 1.1 and a negative left level.
            const auto detune = 1.0f + 0.002f * static_cast<float> (voiceIndex - 1);
            const auto frequency = midiToHz (note) * detune;
            const auto pan = 0.3f + 0.2f * static_cast<float> (voiceIndex);
            float phase = 0.0f, filtered = 0.0f;
            for (int i = 0; i < numSamples; ++i)
            {
                phase += frequency / static_cast<float> (sampleRate);
                phase -= std::floor (phase);
                const auto triangle = 4.0f * std::abs (phase - 0.5f) - 1.0f;
                filtered += 0.2f * (triangle - filtered);
                const auto t = static_cast<float> (i) / static_cast<float> (sampleRate);
                const auto envelope = std::min (1.0f, t * 8.0f) *
                                      std::min (1.0f, static_cast<float> (numSamples - i) / 2000.0f);
                const auto value = gain * 0.18f * filtered * envelope;
                addBoth (begin + i, value * (1.0f - pan), value * pan);
            }
            ++voiceIndex;
        }
    }
};
} // namespace

juce::AudioBuffer<float> makeDemoProgram (double sampleRate)
{
    const double beat = 60.0 / beatsPerMinute;
    const double bar = beat * beatsPerBar;
    // Four bars of 2 seconds plus one more second: 432000 samples at 48 kHz. The last notes end
    // with the fourth bar, so the final second stays silent.
    const auto totalSamples = static_cast<int> ((numBars * bar + 1.0) * sampleRate);

    juce::AudioBuffer<float> out (2, totalSamples);
    out.clear();
    Voice voice{out, sampleRate};
    // The fixed seed gives the same noise on each call.
    juce::Random random (30);

    const int roots[numBars] = {45, 41, 48, 43}; // A, F, C, G
    const std::initializer_list<int> chords[numBars] = {
        {57, 60, 64}, {53, 57, 60}, {55, 60, 64}, {55, 59, 62}};

    for (int b = 0; b < numBars; ++b)
    {
        const auto gain = juce::Decibels::decibelsToGain (barGainDb[b]);
        const auto barStart = b * bar;
        voice.chord (barStart, bar, chords[b], gain);
        for (int k = 0; k < beatsPerBar; ++k)
        {
            const auto t = barStart + k * beat;
            if (k % 2 == 0)
                voice.kick (t, gain);
            else
                voice.snare (t, gain, random);
            voice.hat (t, gain, random);
            voice.hat (t + beat / 2, 0.6f * gain, random);
            // Each note lasts 0.45 s of the 0.5 s beat, which leaves a gap before the next. The
            // last beat of a bar plays seven semitones above the root: 52 instead of 45 in the
            // first bar.
            voice.bass (t, beat * 0.9, roots[b] + (k == 3 ? 7 : 0), gain);
        }
    }
    return out;
}
