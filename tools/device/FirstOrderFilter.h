#pragma once

namespace device
{
/** A first-order IIR filter from the bilinear transform with a prewarped cutoff.
    One channel; plain C++ so the reference device and its tools need no framework. */
class FirstOrderFilter
{
public:
    /** Designs a high-pass at cutoffHz for sampleRate; keeps the state. */
    void setHighPass (double cutoffHz, double sampleRate) noexcept;
    /** Designs a low-pass at cutoffHz for sampleRate; keeps the state. */
    void setLowPass (double cutoffHz, double sampleRate) noexcept;
    /** Clears the state; keeps the design. */
    void reset() noexcept { state = 0.0; }

    /** Filters one sample (transposed direct form II, double precision state). */
    double process (double x) noexcept
    {
        const double y = b0 * x + state;
        state = b1 * x - a1 * y;
        return y;
    }

private:
    double b0 = 1.0, b1 = 0.0, a1 = 0.0;
    double state = 0.0;
};
} // namespace device
