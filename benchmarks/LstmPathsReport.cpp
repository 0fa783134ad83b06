// Prints how fast each engine path runs against what the machine can do: ns per sample per
// channel for every supported path, the measured multiply-add peaks, and each path's ratio to
// the arithmetic floor of one step. Paths are timed in interleaved rounds, so drifting load on
// a shared machine hits all of them alike. Usage: nvx30d_lstm_report [rounds]
#include "EnginePathTimes.h"
#include "FmaPeak.h"

#include "model/LstmPaths.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{
constexpr int blockSize = 4096;
} // namespace

int main (int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max (1, std::atoi (argv[1])) : 60;
    const auto times = timeEnginePaths (rounds, blockSize);

    const double peak4 = measureFmaPeak (4);
    const double peak8 = measureFmaPeak (8);
    const double peak16 = measureFmaPeak (16);
    const double floor4 = peak4 > 0.0 ? multiplyAddsPerStep / peak4 : 0.0;
    const double floor8 = peak8 > 0.0 ? multiplyAddsPerStep / peak8 : 0.0;

    std::printf ("Multiply-add peak, one core: 4-lane FMA %.1f/ns, 8-lane FMA %.1f/ns, 16-lane FMA %.1f/ns "
                 "(0: not available)\n",
                 peak4, peak8, peak16);
    std::printf (
        "Arithmetic floor of one step (%.0f multiply-adds): %.0f ns at the 4-lane peak, %.0f ns at the "
        "8-lane peak\n\n",
        multiplyAddsPerStep, floor4, floor8);
    std::printf ("Engine paths, ns per sample per channel, median of %d interleaved blocks of %d samples:\n",
                 rounds, blockSize);
    std::printf ("%-8s %10s %14s %14s %16s\n", "path", "median ns", "x 4-lane floor", "x 8-lane floor",
                 "x faster than 1st");
    const double baseline = times.front().nanoseconds;
    for (const auto& time : times)
    {
        const double ns = time.nanoseconds;
        std::printf ("%-8s %10.0f %14.2f %14.2f %16.2f\n", nvx30d::model::lstmKernels (time.path).name, ns,
                     floor4 > 0.0 ? ns / floor4 : 0.0, floor8 > 0.0 ? ns / floor8 : 0.0, baseline / ns);
    }
    std::printf ("\nDefault path on this CPU: %s\n",
                 nvx30d::model::lstmKernels (nvx30d::model::defaultLstmPath()).name);
    return 0;
}
