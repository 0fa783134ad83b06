#pragma once

#include "model/LstmSlot.h"

#include <vector>

namespace nvx30d::model
{

/** The instruction-set paths of the engine. Every path computes the same step in the same
    layout; they differ in vector width and in whether multiply-adds are fused.
    - fourLane: FloatVec, the build's baseline (SSE2 on x86-64, NEON on arm64, portable C++
      elsewhere or with NVX30D_FORCE_SCALAR);
    - avx2: eight lanes with fused multiply-adds, on x86-64 CPUs with AVX2 and FMA;
    - avx512: the gate sums sixteen lanes wide, the rest as avx2, on x86-64 CPUs with AVX-512F. */
enum class LstmPath
{
    fourLane,
    avx2,
    avx512
};

class RecurrentStateDelay;

/** One block of samples for a slot. Conditioned slots ramp input 1 from rampStart by rampStep
    per sample (reaching rampStart + numSamples * rampStep on the last) while isRamping is set,
    and otherwise leave it as it is. With a stateDelay, every step starts from its delayed state
    and records the state it produced there. With numChains of 2 or more instead (a whole
    multiple of the training rate), the steps form that many interleaved chains: step k runs in
    place on chains[(firstChain + k) % numChains], which is the state of numChains samples back,
    and the slot's own state is left as the newest one. Without either (at the training rate)
    every step starts from the previous one. */
struct LstmBlock
{
    const float* input;
    float* output;
    int numSamples;
    bool isRamping;
    float rampStart;
    float rampStep;
    RecurrentStateDelay* stateDelay;
    LstmState* chains = nullptr;
    int numChains = 0;
    int firstChain = 0;
};

/** The entry points of one path, compiled for its instruction set. All are real-time safe. */
struct LstmKernels
{
    LstmPath path;

    /** Short name for reports: "sse2", "neon" or "scalar" for fourLane, "avx2", "avx512". */
    const char* name;

    /** Runs a block: output[k] = network (inputs of sample k) + input[k]; in place allowed. */
    void (*run1) (LstmSlot<1>& slot, const LstmBlock& block) noexcept;
    void (*run2) (LstmSlot<2>& slot, const LstmBlock& block) noexcept;

    /** Only the gate sums of one step, for benchmarks. */
    void (*gateSums1) (LstmSlot<1>& slot) noexcept;

    /** The path's sigmoid and tanh in place over count values, count a multiple of 16 and
        values 64-byte aligned, for tests. */
    void (*sigmoid) (float* values, int count) noexcept;
    void (*hyperbolicTangent) (float* values, int count) noexcept;
};

/** Whether this build has the path and this CPU can run it. */
[[nodiscard]] bool isLstmPathSupported (LstmPath path) noexcept;

/** The path engines use unless told otherwise: the fastest supported one on this CPU, chosen
    once per process (avx2 where the CPU has it; avx512 instead only when a short timing on the
    first call shows its gate sums clearly faster). Not real-time safe on its first call. */
[[nodiscard]] LstmPath defaultLstmPath() noexcept;

/** The entry points of path; those of defaultLstmPath() when path is not supported. */
[[nodiscard]] const LstmKernels& lstmKernels (LstmPath path) noexcept;

/** Every supported path, baseline first. Allocates. */
[[nodiscard]] std::vector<LstmPath> supportedLstmPaths();

namespace detail
{
// Defined by the path translation units under model/paths.
const LstmKernels& fourLaneKernels() noexcept;
const LstmKernels& avx2Kernels() noexcept;
const LstmKernels& avx512Kernels() noexcept;
} // namespace detail

} // namespace nvx30d::model
