#pragma once

#include "model/RT_LSTM.h"
#include "processor/ModelSet.h"
#include "processor/Positions.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>

namespace nvx30d::processor
{
/** The model stage of both channels, and how it moves from one model to another without a gap
    or a click: the incoming model first runs beside the outgoing one on the same input, so its
    state has settled when it is heard, and then the output crossfades from one to the other.
    Times are in seconds, so a change sounds the same at every block size and sample rate. After
    prepare() the output fades in from silence.

    A change only copies the weights of one slot into the idle engines: no allocation, no lock.
    CPU doubles while a transition runs, and only then.

    Audio thread, or the message thread while it holds the processor's callback lock. */
class ModelSwitcher
{
public:
    static constexpr int numChannels = 2;
    static constexpr double warmUpSeconds = 0.025;
    static constexpr double crossfadeSeconds = 0.02;
    static constexpr double fadeInSeconds = 0.01;
    /** Time constant of the input level that picks an incoming model's settled state. */
    static constexpr double levelSeconds = 0.3;
    /** Time constant of the longer level that a model with a memory of seconds also heeds. */
    static constexpr double longLevelSeconds = 2.0;
    /** Release time of the peak level that a model following peaks heeds. */
    static constexpr double peakReleaseSeconds = 0.25;

    /** What an incoming model's memory follows, and so which input level picks its settled
        state. A model that follows peaks (FAST) starts from the copy settled at the level whose
        noise has the recent peaks (noise peaks at sqrt 3 times its RMS); one that remembers
        seconds (the slowest positions) from the copy nearest the lower of the recent level and
        the level over longLevelSeconds, since starting it more compressed than the music asks
        for would leave a dip as long as its recovery; any other from the recent level. */
    using Memory = chain::Memory;

    /** Sizes the incoming model's buffer for maxBlockSize samples, ends a transition at once
        (its model, or a queued one, becomes the model in use), clears every engine's state and
        restarts the fade-in. Allocates. */
    void prepare (double sampleRate, int maxBlockSize);

    /** Puts model (identified by key) into use at once, in both channels, with cleared states;
        drops any transition. For the first model, when nothing has been heard yet. outputGain
        scales the model's output (the stage's output level belongs to the model). */
    void install (const RT_LSTM& model, int key, float outputGain = 1.0f) noexcept;

    /** Moves to model (identified by key) over a transition. While the incoming model is still
        warming up, a new change replaces it, and a change back to the model in use cancels the
        transition; once the crossfade runs, the latest change waits for it to end. The model must
        stay valid and unchanged until the transition that uses it has started. Before prepare()
        the model is installed at once.

        settled, when given, holds copies of model settled at several input levels (and must
        stay valid as model must): each channel's incoming engine then starts from the copy
        nearest that channel's input level, as memory picks it, instead of from model's own
        state. outputGain scales the incoming model's output; it crossfades with the model, so a
        level that differs between models changes exactly as the sound does. */
    void change (const RT_LSTM& model, int key, const SettledModel* settled = nullptr,
                 float outputGain = 1.0f, Memory memory = Memory::recentLevel) noexcept;

    /** Runs channels 0 and 1 of piece through the model stage in place. conditioning is the
        second input of a model with two inputs. Samples beyond piece's channels and channels
        from 2 on are not touched. No allocation, no lock. */
    void process (juce::AudioBuffer<float>& piece, float conditioning) noexcept;

    /** Multiplies every channel by the fade-in after prepare(); does nothing once it has ended. */
    void applyFadeIn (juce::AudioBuffer<float>& piece) noexcept;

    /** Clears the states of every engine of one channel, as after a NaN reached them. */
    void resetChannel (int channel) noexcept;

    /** True when the model heard now takes a conditioning input. */
    [[nodiscard]] bool isConditioned() const noexcept { return engines[active][0].getInputSize() != 1; }

    [[nodiscard]] bool isTransitioning() const noexcept { return transitioning; }

    /** The output gain (the models' outputGain, crossfaded as the models are) that the last
        sample processed carried. Dividing the stage's output by it gives the models' own level,
        the same at every position. */
    [[nodiscard]] float getHeardOutputGain() const noexcept;

    /** Calls f on each of the four engines, for settings that every engine needs. */
    template <typename Function> void forEachEngine (Function&& f)
    {
        for (auto& set : engines)
            for (auto& engine : set)
                f (engine);
    }

private:
    using EnginePair = std::array<RT_LSTM, numChannels>;

    void begin (const RT_LSTM& model, int key, const SettledModel* settled, float outputGain,
                Memory memory) noexcept;
    [[nodiscard]] float startLevel (size_t channel, Memory memory) const noexcept;
    void followInputLevel (const juce::AudioBuffer<float>& piece, int numChainChannels, int n) noexcept;
    void finish() noexcept;
    void mixIncoming (juce::AudioBuffer<float>& piece, int numChainChannels) noexcept;
    [[nodiscard]] float incomingWeight (int sample) const noexcept;

    std::array<EnginePair, 2> engines;
    std::array<float, 2> outputGains{1.0f, 1.0f};
    int active = 0;
    int activeKey = -1;

    bool transitioning = false;
    int incomingKey = -1;
    int elapsed = 0;
    const RT_LSTM* queued = nullptr;
    const SettledModel* queuedSettled = nullptr;
    float queuedGain = 1.0f;
    Memory queuedMemory = Memory::recentLevel;
    int queuedKey = -1;

    // Mean square of each channel's input, smoothed over levelSeconds and over longLevelSeconds,
    // and its peak level, released over peakReleaseSeconds.
    std::array<float, numChannels> inputPower{};
    std::array<float, numChannels> longInputPower{};
    std::array<float, numChannels> inputPeak{};
    float powerCoefficient = 1.0f;
    float longPowerCoefficient = 1.0f;
    float peakRelease = 0.0f;

    int warmUpSamples = 0;
    int crossfadeSamples = 1;
    int fadeInSamples = 1;
    int fadeInPosition = 0;
    juce::AudioBuffer<float> incomingOutput;
};
} // namespace nvx30d::processor
