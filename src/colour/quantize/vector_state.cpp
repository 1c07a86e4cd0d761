/*
 * Checks once at run time for AVX and only then enters the one function compiled for it, so other
 * processors never meet the instruction; other architectures get an empty function.
 */
#include "colour/quantize/vector_state.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace quorvel {

#if defined(__x86_64__) || defined(__i386__)

namespace {

__attribute__((target("avx"))) void zeroUpper()
{
    _mm256_zeroupper();
}

bool processorHasAvx()
{
    static const bool hasAvx = __builtin_cpu_supports("avx");
    return hasAvx;
}

} // namespace

void clearUpperVectorState()
{
    if (processorHasAvx())
        zeroUpper();
}

#else

void clearUpperVectorState()
{
}

#endif

} // namespace quorvel
