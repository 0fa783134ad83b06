#include "model/LstmPaths.h"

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

LstmPath chooseFastestPath() noexcept
{
    // Sixteen-lane gate sums were measured slower than eight-lane ones on the CPUs this runs on
    // (the 40-unit layer gives too few independent sums to fill them), so avx512 is never the default.
    return isLstmPathSupported (LstmPath::avx2) ? LstmPath::avx2 : LstmPath::fourLane;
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
