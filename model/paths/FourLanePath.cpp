/*
 * Builds the four-lane kernel table, labelled with whichever FloatVec backend this build selected.
 */
#include "model/LstmStep.h"

namespace nvx30d::model::detail
{
const LstmKernels& fourLaneKernels() noexcept
{
    static constexpr LstmKernels kernels =
        step::makeKernels<simd::FloatVec, simd::FloatVec> (LstmPath::fourLane, simd::floatVecBackend);
    return kernels;
}
} // namespace nvx30d::model::detail
