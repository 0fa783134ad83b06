// Built with -mavx512f -mavx2 -mfma: only reached through lstmKernels() on CPUs that have them.
#include "model/LstmStep.h"
#include "model/simd/FloatVec16.h"
#include "model/simd/FloatVec8.h"

namespace nvx30d::model::detail
{
const LstmKernels& avx512Kernels() noexcept
{
    // The 40-value state arrays are not whole sixteen-lane vectors, so only the gate sums are
    // sixteen lanes wide; activations and state update are those of the AVX2 path.
    static constexpr LstmKernels kernels =
        step::makeKernels<simd::FloatVec16, simd::FloatVec8> (LstmPath::avx512, "avx512");
    return kernels;
}
} // namespace nvx30d::model::detail
