#pragma once

namespace capture
{
/** A compressor of another design than the reference device, to capture in tests: feed-forward,
    an RMS detector (10 ms), a 6 dB wide quadratic knee at -24 dBFS, ratio 4:1, attack 5 ms and a
    fixed release of 250 ms applied to the gain in dB, 6 dB of makeup and a soft clip at the output. */
class FeedForwardCompressor
{
public:
    explicit FeedForwardCompressor (double sampleRate = 48000.0);

    float processSample (float x) noexcept;
    void process (const float* in, float* out, long numSamples) noexcept;

private:
    [[nodiscard]] static double staticReductionDb (double levelDb) noexcept;

    double detectorCoefficient, attackCoefficient, releaseCoefficient;
    double meanSquare = 0.0, reductionDb = 0.0;
};
} // namespace capture
