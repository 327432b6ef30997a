/*
 * Picks the widest vector level: the environment override comes first, then the processor's
 * features as the compiler's CPU builtins report them; widestSimd caches the answer in a
 * function-local static.
 */
#include "common/SimdLevel.h"

#include <cstdlib>
#include <cstring>

SimdLevel simdLevelFromEnvironment()
{
    if (const char* off = std::getenv ("SORVANDILUMETRIX_NO_AVX2"); off != nullptr && *off != '\0' && std::strcmp (off, "0") != 0)
        return SimdLevel::sse2;
    __builtin_cpu_init();
    // AVX-512 counts only when both the F and the DQ extensions are present.
    if (__builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512dq"))
        return SimdLevel::avx512;
    return __builtin_cpu_supports ("avx2") ? SimdLevel::avx2 : SimdLevel::sse2;
}

SimdLevel widestSimd()
{
    static const SimdLevel level = simdLevelFromEnvironment();
    return level;
}

const char* simdLevelName (SimdLevel level)
{
    switch (level)
    {
        case SimdLevel::avx512: return "AVX-512";
        case SimdLevel::avx2:   return "AVX2";
        case SimdLevel::sse2:   break;
    }
    return "SSE2";
}
