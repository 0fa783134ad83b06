#include "FmaPeak.h"

#include <chrono>

#if defined(__x86_64__)
#include <immintrin.h>

namespace
{
// Twelve independent chains: more than latency times issue width (4 cycles x 2 pipes on the
// CPUs measured), so the chains never wait on each other and the pipes stay full.
constexpr int numChains = 12;
constexpr long iterations = 1L << 21;

template <typename Run> double multiplyAddsPerNanosecond (Run&& run, int lanes)
{
    using Clock = std::chrono::steady_clock;
    double best = 0.0;
    // The best of a few runs: the peak is what the core can do, not what a shared machine gave.
    for (int attempt = 0; attempt < 5; ++attempt)
    {
        const auto start = Clock::now();
        run();
        const std::chrono::duration<double, std::nano> elapsed = Clock::now() - start;
        const double rate = static_cast<double> (iterations) * numChains * lanes / elapsed.count();
        best = rate > best ? rate : best;
    }
    return best;
}

volatile float sink;

// Each chain multiplies by a value just below 1 and adds a small one, so it settles on a
// normal number and never reaches subnormals or infinity.
#define NVX30D_FMA_CHAINS(Vec, set1, fmadd, first)                                                           \
    Vec chain[numChains];                                                                                    \
    for (int c = 0; c < numChains; ++c)                                                                      \
        chain[c] = set1 (1.0f + 0.01f * static_cast<float> (c));                                             \
    const Vec factor = set1 (0.999999f);                                                                     \
    const Vec addend = set1 (1e-6f);                                                                         \
    for (long i = 0; i < iterations; ++i)                                                                    \
        for (int c = 0; c < numChains; ++c)                                                                  \
            chain[c] = fmadd (chain[c], factor, addend);                                                     \
    float total = 0.0f;                                                                                      \
    for (int c = 0; c < numChains; ++c)                                                                      \
        total += first (chain[c]);                                                                           \
    sink = total;

__attribute__ ((target ("avx2,fma"))) void runFma4()
{
    NVX30D_FMA_CHAINS (__m128, _mm_set1_ps, _mm_fmadd_ps, _mm_cvtss_f32)
}

__attribute__ ((target ("avx2,fma"))) float firstOf8 (__m256 a)
{
    return _mm256_cvtss_f32 (a);
}

__attribute__ ((target ("avx2,fma"))) void runFma8()
{
    NVX30D_FMA_CHAINS (__m256, _mm256_set1_ps, _mm256_fmadd_ps, firstOf8)
}

__attribute__ ((target ("avx512f"))) float firstOf16 (__m512 a)
{
    return _mm512_cvtss_f32 (a);
}

__attribute__ ((target ("avx512f"))) void runFma16()
{
    NVX30D_FMA_CHAINS (__m512, _mm512_set1_ps, _mm512_fmadd_ps, firstOf16)
}
#undef NVX30D_FMA_CHAINS
} // namespace
#endif

double measureFmaPeak (int lanes)
{
#if defined(__x86_64__)
    __builtin_cpu_init();
    const bool hasFma = __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
    if (lanes == 4 && hasFma)
        return multiplyAddsPerNanosecond (runFma4, 4);
    if (lanes == 8 && hasFma)
        return multiplyAddsPerNanosecond (runFma8, 8);
    if (lanes == 16 && __builtin_cpu_supports ("avx512f"))
        return multiplyAddsPerNanosecond (runFma16, 16);
#endif
    (void)lanes;
    return 0.0;
}
