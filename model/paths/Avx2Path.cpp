// Built with -mavx2 -mfma: only reached through lstmKernels() on CPUs that have both.
#include "model/LstmStep.h"
#include "model/simd/FloatVec8.h"

namespace nvx30d::model::detail
{
const LstmKernels& avx2Kernels() noexcept
{
    static constexpr LstmKernels kernels =
        step::makeKernels<simd::FloatVec8, simd::FloatVec8> (LstmPath::avx2, "avx2");
    return kernels;
}
} // namespace nvx30d::model::detail
