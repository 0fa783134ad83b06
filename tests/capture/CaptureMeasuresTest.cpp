#include "CaptureMeasures.h"
#include "SignalLayout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace
{
/** Extra gain reduction (dB) at a time after a burst's end. */
using ExtraReduction = std::function<double (double seconds)>;

/** A steady tone through a gain that follows `extra` after every burst of the capture signal and
    is unity elsewhere: the recording of a device with exactly that recovery. */
std::vector<float> outputWith (const std::vector<float>& signal, const ExtraReduction& extra)
{
    auto output = signal;
    for (const auto& b : capture::signalLayout().bursts)
        for (long k = b.after.start; k < b.after.end(); ++k)
            output[size_t (k)] *=
                float (std::pow (10.0, -extra (double (k - b.after.start) / capture::sampleRate) / 20.0));
    return output;
}
} // namespace

// A model is timed against the device's reduction: one that reaches it late but lets go as fast
// recovers as fast (timed from its own smaller peak it would look twice as slow); one that lets
// go twice as slowly is 100 % off.
TEST (CaptureMeasures, RecoveryIsTimedAgainstTheDevicesReduction)
{
    const auto& layout = capture::signalLayout();
    std::vector<float> signal (size_t (layout.totalLength));
    for (size_t k = 0; k < signal.size(); ++k)
        signal[k] = float (
            0.01 * std::sin (2.0 * 3.14159265358979 * capture::toneHz * double (k) / capture::sampleRate));
    const auto release = [] (double t, double seconds) { return 12.0 * std::exp (-t / seconds); };
    const auto device =
        capture::burstRecoveries (signal, outputWith (signal, [&] (double t) { return release (t, 2.0); }));
    struct Case
    {
        const char* name;
        ExtraReduction extra;
        double expectedError;
    };
    const Case cases[] = {
        {"the same", [&] (double t) { return release (t, 2.0); }, 0.0},
        {"late attack, same release",
         [&] (double t) { return (1.0 - std::exp (-t / 0.1)) * release (t, 2.0); }, 0.0},
        {"twice as slow", [&] (double t) { return release (t, 4.0); }, 1.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto model = capture::burstRecoveries (signal, outputWith (signal, c.extra), &device);
        ASSERT_EQ (model.size(), device.size());
        for (size_t k = 0; k < device.size(); ++k)
        {
            EXPECT_NEAR (device[k].extraReductionDb, 12.0, 0.2);
            EXPECT_NEAR (model[k].recoverySeconds / device[k].recoverySeconds - 1.0, c.expectedError, 0.1);
        }
    }
}
