#include "model/LstmPaths.h"

#include <algorithm>
#include <chrono>

namespace nvx30d::model
{
namespace
{
bool cpuHas (LstmPath path) noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    switch (path)
    {
        case LstmPath::fourLane:
            return true;
        case LstmPath::avx2:
            return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
        case LstmPath::avx512:
            return __builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx2") &&
                   __builtin_cpu_supports ("fma");
    }
    return false;
#else
    return path == LstmPath::fourLane;
#endif
}

bool isBuilt (LstmPath path) noexcept
{
    switch (path)
    {
        case LstmPath::fourLane:
            return true;
        case LstmPath::avx2:
            return NVX30D_HAS_AVX2_PATH != 0;
        case LstmPath::avx512:
            return NVX30D_HAS_AVX512_PATH != 0;
    }
    return false;
}

/** The shortest of a few timings of the path's gate sums over a zeroed slot, in clock ticks. */
std::chrono::steady_clock::duration timeGateSums (LstmPath path) noexcept
{
    static LstmSlot<1> slot;
    constexpr int stepsPerTiming = 64;
    const auto gateSums = lstmKernels (path).gateSums1;
    auto shortest = std::chrono::steady_clock::duration::max();
    for (int timing = 0; timing < 5; ++timing)
    {
        const auto start = std::chrono::steady_clock::now();
        for (int step = 0; step < stepsPerTiming; ++step)
            gateSums (slot);
        shortest = std::min (shortest, std::chrono::steady_clock::now() - start);
    }
    return shortest;
}

LstmPath chooseFastestPath() noexcept
{
    if (!isLstmPathSupported (LstmPath::avx2))
        return LstmPath::fourLane;

    // Sixteen-lane gate sums beat eight-lane ones only on some CPUs (on others the wide
    // instructions run at half rate or lower the clock), so they are timed against each other
    // here, once, for well under a millisecond. Both paths compute every sum in the same order
    // with the same fused multiply-adds, so the choice never changes the output. The wide path
    // must win by a clear margin to be taken.
    if (isLstmPathSupported (LstmPath::avx512))
    {
        const auto eightLanes = timeGateSums (LstmPath::avx2);
        const auto sixteenLanes = timeGateSums (LstmPath::avx512);
        if (sixteenLanes * 10 < eightLanes * 9)
            return LstmPath::avx512;
    }
    return LstmPath::avx2;
}
} // namespace

bool isLstmPathSupported (LstmPath path) noexcept
{
    return isBuilt (path) && cpuHas (path);
}

LstmPath defaultLstmPath() noexcept
{
    static const LstmPath fastest = chooseFastestPath();
    return fastest;
}

const LstmKernels& lstmKernels (LstmPath path) noexcept
{
    if (!isLstmPathSupported (path))
        path = defaultLstmPath();

    switch (path)
    {
#if NVX30D_HAS_AVX2_PATH
        case LstmPath::avx2:
            return detail::avx2Kernels();
#endif
#if NVX30D_HAS_AVX512_PATH
        case LstmPath::avx512:
            return detail::avx512Kernels();
#endif
        default:
            return detail::fourLaneKernels();
    }
}

std::vector<LstmPath> supportedLstmPaths()
{
    std::vector<LstmPath> paths;
    for (const LstmPath path : {LstmPath::fourLane, LstmPath::avx2, LstmPath::avx512})
        if (isLstmPathSupported (path))
            paths.push_back (path);
    return paths;
}

} // namespace nvx30d::model
