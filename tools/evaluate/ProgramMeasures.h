#pragma once

#include <vector>

/** Measures that compare a model with the reference device on program material. Plain
    C++; every signal is mono at 48 kHz. */
namespace evaluate
{
constexpr double sampleRate = 48000.0;
/** Frame length of the gain trajectories: 10 ms. */
constexpr long frameSamples = 480;
constexpr double frameSeconds = double (frameSamples) / sampleRate;

/** Gain (output RMS over input RMS, dB) per 10 ms frame. Frames whose input is below
    floorDb (dBFS RMS) carry the gain of the frame before, so that silence adds no noise. */
[[nodiscard]] std::vector<double> gainTrajectoryDb (const std::vector<float>& input,
                                                    const std::vector<float>& output, double floorDb = -60.0);

/** Mean and 95th percentile of |a - b| over frames from `skipFrames` on whose input is
    above floorDb (dB). */
struct TrajectoryDifference
{
    double meanAbsDb = 0.0;
    double percentile95Db = 0.0;
};
[[nodiscard]] TrajectoryDifference trajectoryDifference (const std::vector<float>& input,
                                                         const std::vector<float>& outputA,
                                                         const std::vector<float>& outputB, long skipFrames,
                                                         double floorDb = -50.0);

/** Mean of |model - device| over the points of two curves sampled every stepSeconds (an
    extra-reduction trace, in dB) that lie in [fromSeconds, toSeconds); a curve that ends
    early counts as settled at 0 dB from then on. 0 when no point lies in the span. */
[[nodiscard]] double curveDifferenceDb (const std::vector<double>& device, const std::vector<double>& model,
                                        double stepSeconds, double fromSeconds, double toSeconds);

/** Energy of a steady tone's output above minHz that is not at a harmonic of toneHz (more
    than guardHz from every harmonic below half the sample rate), relative to the energy at
    the tone, in dB. Reads the last 65536 samples through a Blackman-Harris window. */
[[nodiscard]] double nonHarmonicEnergyDb (const std::vector<float>& output, double toneHz,
                                          double minHz = 16000.0, double guardHz = 60.0);
} // namespace evaluate
