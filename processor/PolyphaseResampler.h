#pragma once

#include <vector>

namespace nvx30d::processor
{
/** A fixed-ratio sample-rate converter: the input zero-stuffed by upFactor, low-passed by one
    linear-phase prototype filter and kept every downFactor-th sample, computed per output as a
    dot product of one phase of the filter with the latest input. The ratio out / in is
    upFactor / downFactor exactly.

    The prototype is a Kaiser-windowed sinc at in * upFactor: flat to passHz, at least
    stopAttenuationDb down from stopHz. Two converters made with the same prototype length and
    edges, one each way, give a round trip that delays by a whole number of samples of the lower
    rate (see PolyphaseDesign).

    prepare() allocates; reset() and process() are real-time safe. */
class PolyphaseResampler
{
public:
    /** The prototype of a pair of converters between two rates. */
    struct Design
    {
        int upFactor = 1;
        int downFactor = 1;
        int length = 1;
        double cutoff = 0.25;
        double kaiserBeta = 0.0;
    };

    /** Prepares a conversion by upFactor / downFactor with design's prototype, for numChannels
        channels and blocks of at most maxInputSamples. Allocates. */
    void prepare (const Design& design, int upFactor, int downFactor, int numChannels, int maxInputSamples);

    /** Clears every channel's history: the next output is the response to silence followed by the
        next input. */
    void reset() noexcept;

    /** Converts numInputs samples of one channel; writes at most maxOutputs samples (enough:
        numInputs * upFactor / downFactor + 1) and returns how many it wrote. */
    int process (int channel, const float* input, int numInputs, float* output, int maxOutputs) noexcept;

    /** Multiply-adds per output sample. */
    [[nodiscard]] int getTapsPerPhase() const noexcept { return taps; }

private:
    struct ChannelState
    {
        // The last taps - 1 inputs followed by the current block.
        std::vector<float> history;
        // Index in history of the newest input the next output needs, and its filter phase.
        int nextBase = 0;
        int nextPhase = 0;
    };

    int up = 1;
    int down = 1;
    int taps = 1;
    // taps coefficients per phase, in the order of the inputs they multiply (oldest first).
    std::vector<float> coefficients;
    std::vector<ChannelState> channels;
};

/** The prototype shared by the two converters between hostRate and modelRate (hostRate the
    lower): flat to passFraction * hostRate, stopped from (1 - passFraction) * hostRate, where the
    images and aliases of the pass band would start to fold back into it. Its length makes the
    round trip delay exactly roundTripDelay() host samples. */
struct PolyphaseDesign
{
    /** The integer ratio modelRate / hostRate = upFactor / downFactor and the prototype for it, or
        an invalid design (upFactor 0) when the ratio needs more than maxPhases phases. */
    static PolyphaseResampler::Design make (int hostRate, int modelRate, double passFraction,
                                            double stopAttenuationDb, int maxPhases);

    /** Host samples of delay of an up conversion followed by a down conversion with design. */
    static int roundTripDelay (const PolyphaseResampler::Design& design) noexcept;
};
} // namespace nvx30d::processor
