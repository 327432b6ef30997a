#pragma once

// The widest vector instructions the render command's own kernels (the true peak, the clip
// reference, the dither) may use on this processor. Each kernel keeps a plain build beside its
// vector ones, and the tests hold every build to the plain one's results.
//
// SORVANDILUMETRIX_NO_AVX2 set (and not "0") keeps every kernel on the x86-64 baseline (SSE2), as
// it keeps the plug-in there, so that every path can be forced and compared.
enum class SimdLevel
{
    sse2,
    avx2,
    avx512
};

// Read once, on first use.
SimdLevel widestSimd();

// What the processor and the environment allow now, read afresh (for the tests).
SimdLevel simdLevelFromEnvironment();

const char* simdLevelName (SimdLevel level);
