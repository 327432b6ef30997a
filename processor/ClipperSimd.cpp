// The SIMD core, built for SSE2 (every x86-64 processor) and for AVX2, and the choice between them
// at run time. Both give exactly the bits of processPlain: AVX2 only does more samples per
// instruction, never a different operation (no fused multiply-add).
#include "ClipperCore.h"
#include "Avx2Target.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <immintrin.h>

namespace clipper::sse2
{
#define SORV_CLIPPER_AVX2 0
#include "ClipperStages.h"
#undef SORV_CLIPPER_AVX2
}

SORV_AVX2_BEGIN

namespace clipper::avx2
{
#define SORV_CLIPPER_AVX2 1
#include "ClipperStages.h"
#undef SORV_CLIPPER_AVX2
}

SORV_AVX2_END

namespace clipper
{

bool hasAvx2() noexcept
{
    static const bool has = []
    {
        // SORVANDILUMETRIX_NO_AVX2 set (and not "0") keeps every processor on the SSE2 build: the
        // tests run that way too, and it rules the AVX2 build out should one ever need to.
        if (const char* off = std::getenv ("SORVANDILUMETRIX_NO_AVX2"); off != nullptr && *off != '\0' && std::strcmp (off, "0") != 0)
            return false;
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx2") != 0;
    }();
    return has;
}

void processSimdSse2 (float* left, float* right, int n, ClipperState& s, const ClipperCoeffs& k, const ClipperControls& c) noexcept
{
    if (n > 0)
        sse2::run (left, right, n, s, k, c, OutputPlacement {});
}

void processSimdAvx2 (float* left, float* right, int n, ClipperState& s, const ClipperCoeffs& k, const ClipperControls& c) noexcept
{
    assert (hasAvx2());
    if (n > 0)
        avx2::run (left, right, n, s, k, c, OutputPlacement {});
}

void processSimd (float* left, float* right, int n, ClipperState& s, const ClipperCoeffs& k, const ClipperControls& c) noexcept
{
    processSimd (left, right, n, s, k, c, OutputPlacement {});
}

void processSimd (float* left, float* right, int n, ClipperState& s, const ClipperCoeffs& k, const ClipperControls& c,
                  const OutputPlacement& placement) noexcept
{
    assert (placement.delay >= 0 && placement.delay <= maxOutputDelay);
    if (n <= 0)
        return;

    if (hasAvx2())
        avx2::run (left, right, n, s, k, c, placement);
    else
        sse2::run (left, right, n, s, k, c, placement);
}

} // namespace clipper
