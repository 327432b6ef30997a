// The staged SIMD form of the clipper core, compiled twice by ClipperSimd.cpp: for SSE2, and for
// AVX2 with SORV_CLIPPER_AVX2 set to 1, where the work that is independent per sample runs on four
// samples at a time. Each copy sits in a namespace of its own. Included after every header it uses,
// so that only the functions defined here take the AVX2 target.
//
// The SIMD form keeps left and right side by side: lanes 0 and 1 of a register for one sample, all
// four lanes for two samples where the work is per sample. Only two chains are serial, the high-pass
// memory and the smoothed gain; everything between them (level, division, link) is independent per
// sample. Written as one loop per sample, the long path from one chain to the other filled the
// out-of-order window and the core ran at a third of the speed of its chains. So the samples go in
// chunks through three stages, each chunk one stage further on every round:
//   stage 1  clip and high-pass        (chunk j)      serial in the high-pass memory
//   stage 2  level, gain, stereo link  (chunk j - 1)  independent per sample
//   stage 3  smoothing and output      (chunk j - 2)  serial in the gain
// and one loop runs a sample of every stage at a time, so the chains overlap and the work of stage 2
// fills the time they wait.
namespace
{
    constexpr int chunk = 16; // samples per stage: short, as the first two and last two rounds run one chain alone

    inline __m128 select (__m128 mask, __m128 a, __m128 b) noexcept
    {
        return _mm_or_ps (_mm_and_ps (mask, a), _mm_andnot_ps (mask, b));
    }

    inline __m128 loadPair (const float* p) noexcept { return _mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (p))); }
    inline void storePair (float* p, __m128 v) noexcept { _mm_store_sd (reinterpret_cast<double*> (p), _mm_castps_pd (v)); }

    struct Scratch
    {
        // Interleaved L R per sample. res and hp keep the previous sample's value in slots 0 and 1.
        alignas (16) float clipped[2 * chunk + 4];
        alignas (16) float res[2 * chunk + 4];
        alignas (16) float hp[2 * chunk + 4];
        alignas (16) float target[2 * chunk + 4];
        int count = 0;
    };

    struct Constants
    {
        __m128 inGain, absMask, maxFinite, one, minusOne, half;
        __m128 hpfCoeff, attack, release;
        __m128 guard, floor, thr, rangeScale, stereoAmt;
    };

    // Stage 1 for two samples from i (no state): input gain, non-finite to 0, clip, residual.
    // Returns the residuals, L0 R0 L1 R1.
    inline __m128 clipPair (__m128 in, int i, const Constants& k, Scratch& sc) noexcept
    {
        __m128 x = _mm_mul_ps (in, k.inGain);
        x = _mm_and_ps (x, _mm_cmple_ps (_mm_and_ps (x, k.absMask), k.maxFinite)); // non-finite -> 0
        // maxps(x, -1) then minps(.., 1) returns x unchanged inside, the limit outside.
        const __m128 clipped = _mm_min_ps (_mm_max_ps (x, k.minusOne), k.one);
        _mm_store_ps (sc.clipped + 2 * i, clipped);
        const __m128 res = _mm_sub_ps (x, clipped);
        _mm_storeu_ps (sc.res + 2 + 2 * i, res);
        return res;
    }

    inline __m128 inputPair (const float* left, const float* right, int i) noexcept
    {
        return _mm_unpacklo_ps (loadPair (left + i), loadPair (right + i)); // L0 R0 L1 R1
    }

    // Stage 1, serial: hp = ((y1 + res) - x1) x c, where x1 is the previous residual.
    inline void highPassStep (int i, __m128& y, const Constants& k, Scratch& sc) noexcept
    {
        y = _mm_mul_ps (_mm_sub_ps (_mm_add_ps (y, loadPair (sc.res + 2 + 2 * i)), loadPair (sc.res + 2 * i)), k.hpfCoeff);
        storePair (sc.hp + 2 + 2 * i, y);
    }

    // Stage 1, serial, for two samples from i with their residuals in registers: the residuals just
    // stored would come back through memory from the upper half of a store, and a load that cannot be
    // forwarded waits for the store to retire, which puts retirement on the chain.
    inline void highPassPair (int i, __m128 res, __m128& prevRes, __m128& y, const Constants& k, Scratch& sc) noexcept
    {
        const __m128 resHi = _mm_movehl_ps (res, res);
        const __m128 y0 = _mm_mul_ps (_mm_sub_ps (_mm_add_ps (y, res), prevRes), k.hpfCoeff);
        y = _mm_mul_ps (_mm_sub_ps (_mm_add_ps (y0, resHi), res), k.hpfCoeff);
        _mm_storeu_ps (sc.hp + 2 + 2 * i, _mm_movelh_ps (y0, y));
        prevRes = resHi;
    }

    // Stage 2 for two samples from i: level, computed gain, stereo link.
    inline void targetsPair (int i, const Constants& k, Scratch& sc) noexcept
    {
        const __m128 hp = _mm_loadu_ps (sc.hp + 2 + 2 * i);
        const __m128 prev = _mm_loadu_ps (sc.hp + 2 * i); // scPrev: the previous sample's hp

        const __m128 avg = _mm_and_ps (_mm_mul_ps (_mm_add_ps (prev, hp), k.half), k.absMask);
        const __m128 mag = _mm_and_ps (hp, k.absMask);
        // maxps and minps return their first operand when it is greater (smaller), else the second: the
        // comparisons of the plain form exactly, a NaN included.
        const __m128 peak = _mm_max_ps (avg, mag);
        const __m128 level = _mm_mul_ps (peak, k.rangeScale);

        const __m128 ratio = _mm_div_ps (k.thr, _mm_add_ps (level, k.guard));
        const __m128 limited = _mm_max_ps (ratio, k.floor);
        const __m128 g = select (_mm_cmpge_ps (k.thr, level), k.one, limited);

        const __m128 swapped = _mm_shuffle_ps (g, g, _MM_SHUFFLE (2, 3, 0, 1)); // L <-> R within each sample
        const __m128 low = _mm_min_ps (g, swapped);
        _mm_store_ps (sc.target + 2 * i, _mm_add_ps (_mm_mul_ps (_mm_sub_ps (g, low), k.stereoAmt), low));
    }

    // Stage 3, serial: the smoothed gain, then the output. With equal coefficients (as the plug-in
    // always has them) the choice between them is left out of the chain: it would pick the same bits.
    template <bool sameCoeffs>
    inline void smoothStep (float* left, float* right, int i, __m128& gain, const Constants& k, const Scratch& sc) noexcept
    {
        const __m128 target = loadPair (sc.target + 2 * i);
        const __m128 coeff = sameCoeffs ? k.release : select (_mm_cmpgt_ps (gain, target), k.attack, k.release);
        gain = _mm_add_ps (_mm_mul_ps (_mm_sub_ps (gain, target), coeff), target);
        const __m128 out = _mm_mul_ps (gain, loadPair (sc.clipped + 2 * i));
        _mm_store_ss (left + i, out);
        _mm_store_ss (right + i, _mm_shuffle_ps (out, out, _MM_SHUFFLE (1, 1, 1, 1)));
    }

    // Stage 3 for two samples from i: smoothStep twice, with the two outputs multiplied and stored together.
    template <bool sameCoeffs>
    inline void smoothPair (float* left, float* right, int i, __m128& gain, const Constants& k, const Scratch& sc) noexcept
    {
        const __m128 targets = _mm_load_ps (sc.target + 2 * i);
        const auto step = [&] (__m128 target)
        {
            const __m128 coeff = sameCoeffs ? k.release : select (_mm_cmpgt_ps (gain, target), k.attack, k.release);
            gain = _mm_add_ps (_mm_mul_ps (_mm_sub_ps (gain, target), coeff), target);
        };
        step (targets);
        const __m128 first = gain;
        step (_mm_movehl_ps (targets, targets));
        const __m128 out = _mm_mul_ps (_mm_movelh_ps (first, gain), _mm_load_ps (sc.clipped + 2 * i));
        const __m128 byChannel = _mm_shuffle_ps (out, out, _MM_SHUFFLE (3, 1, 2, 0)); // L0 L1 R0 R1
        _mm_storel_pi (reinterpret_cast<__m64*> (left + i), byChannel);
        _mm_storeh_pi (reinterpret_cast<__m64*> (right + i), byChannel);
    }

#if SORV_CLIPPER_AVX2
    inline __m256 both (__m128 v) noexcept { return _mm256_set_m128 (v, v); }

    // Stage 1 for four samples from i, as clipPair; returns the residuals of the first two and the last two.
    inline void clipQuad (const float* left, const float* right, int i, const Constants& k, Scratch& sc,
                          __m128& resFirst, __m128& resLast) noexcept
    {
        const __m128 l = _mm_loadu_ps (left + i), r = _mm_loadu_ps (right + i);
        __m256 x = _mm256_mul_ps (_mm256_set_m128 (_mm_unpackhi_ps (l, r), _mm_unpacklo_ps (l, r)), both (k.inGain));
        x = _mm256_and_ps (x, _mm256_cmp_ps (_mm256_and_ps (x, both (k.absMask)), both (k.maxFinite), _CMP_LE_OQ));
        const __m256 clipped = _mm256_min_ps (_mm256_max_ps (x, both (k.minusOne)), both (k.one));
        _mm256_storeu_ps (sc.clipped + 2 * i, clipped);
        const __m256 res = _mm256_sub_ps (x, clipped);
        _mm256_storeu_ps (sc.res + 2 + 2 * i, res);
        resFirst = _mm256_castps256_ps128 (res);
        resLast = _mm256_extractf128_ps (res, 1);
    }

    // Stage 2 for four samples from i, as targetsPair.
    inline void targetsQuad (int i, const Constants& k, Scratch& sc) noexcept
    {
        const __m256 hp = _mm256_loadu_ps (sc.hp + 2 + 2 * i);
        const __m256 prev = _mm256_loadu_ps (sc.hp + 2 * i);

        const __m256 avg = _mm256_and_ps (_mm256_mul_ps (_mm256_add_ps (prev, hp), both (k.half)), both (k.absMask));
        const __m256 mag = _mm256_and_ps (hp, both (k.absMask));
        const __m256 peak = _mm256_max_ps (avg, mag);
        const __m256 level = _mm256_mul_ps (peak, both (k.rangeScale));

        const __m256 ratio = _mm256_div_ps (both (k.thr), _mm256_add_ps (level, both (k.guard)));
        const __m256 limited = _mm256_max_ps (ratio, both (k.floor));
        const __m256 g = _mm256_blendv_ps (limited, both (k.one), _mm256_cmp_ps (both (k.thr), level, _CMP_GE_OQ));

        const __m256 swapped = _mm256_permute_ps (g, _MM_SHUFFLE (2, 3, 0, 1));
        const __m256 low = _mm256_min_ps (g, swapped);
        _mm256_storeu_ps (sc.target + 2 * i, _mm256_add_ps (_mm256_mul_ps (_mm256_sub_ps (g, low), both (k.stereoAmt)), low));
    }
#endif

    // Each stage on its own, for the chunks at the start and end of a block and a short last chunk.
    void stage1 (const float* left, const float* right, int n, __m128& y, const Constants& k, Scratch& sc) noexcept
    {
        int i = 0;
        for (; i + 2 <= n; i += 2)
            clipPair (inputPair (left, right, i), i, k, sc);
        if (i < n)
            clipPair (_mm_setr_ps (left[i], right[i], 0.0f, 0.0f), i, k, sc);
        __m128 hp = y; // a local: the stores could alias a reference and keep it in memory
        for (i = 0; i < n; ++i)
            highPassStep (i, hp, k, sc);
        y = hp;
        if (n % 2 != 0) // stage 2 works in sample pairs: give the odd one out a defined partner
            sc.hp[2 + 2 * n] = sc.hp[3 + 2 * n] = 0.0f;
    }

    void stage2 (int n, const Constants& k, Scratch& sc) noexcept
    {
        for (int i = 0; i < n; i += 2)
            targetsPair (i, k, sc);
    }

    template <bool sameCoeffs>
    void stage3 (float* left, float* right, int n, __m128& gain, const Constants& k, const Scratch& sc) noexcept
    {
        __m128 g = gain;
        for (int i = 0; i < n; ++i)
            smoothStep<sameCoeffs> (left, right, i, g, k, sc);
        gain = g;
    }

    // All three stages over full chunks, a pair of samples of each per round.
    template <bool sameCoeffs>
    void allStages (const float* inL, const float* inR, Scratch& s1, __m128& y, Scratch& s2,
                    float* outL, float* outR, const Scratch& s3, __m128& gain, const Constants& k) noexcept
    {
        __m128 hp = y, g = gain, prevRes = loadPair (s1.res);
#if SORV_CLIPPER_AVX2
        for (int i = 0; i < chunk; i += 4)
        {
            __m128 resFirst, resLast;
            clipQuad (inL, inR, i, k, s1, resFirst, resLast);
            highPassPair (i, resFirst, prevRes, hp, k, s1);
            highPassPair (i + 2, resLast, prevRes, hp, k, s1);
            targetsQuad (i, k, s2);
            smoothPair<sameCoeffs> (outL, outR, i, g, k, s3);
            smoothPair<sameCoeffs> (outL, outR, i + 2, g, k, s3);
        }
#else
        for (int i = 0; i < chunk; i += 2)
        {
            highPassPair (i, clipPair (inputPair (inL, inR, i), i, k, s1), prevRes, hp, k, s1);
            targetsPair (i, k, s2);
            smoothPair<sameCoeffs> (outL, outR, i, g, k, s3);
        }
#endif
        y = hp;
        gain = g;
    }

    inline float lane (__m128 v, int index) noexcept
    {
        alignas (16) float f[4];
        _mm_store_ps (f, v);
        return f[index];
    }

    // Stage 3 for a chunk whose output does not lie wholly inside the block: through a local buffer,
    // then each sample to its place.
    template <bool sameCoeffs>
    void stage3Placed (float* left, float* right, int n, int start, int count, __m128& gain, const Constants& k,
                       const Scratch& sc, const OutputPlacement& placement) noexcept
    {
        float outL[chunk], outR[chunk];
        stage3<sameCoeffs> (outL, outR, count, gain, k, sc);
        for (int j = 0; j < count; ++j)
        {
            const int to = start + j + placement.delay;
            (to < n ? left[to] : placement.tailL[to - n]) = outL[j];
            (to < n ? right[to] : placement.tailR[to - n]) = outR[j];
        }
    }

    // Output of sample i goes to i + delay: that sample's input was read two rounds earlier, since
    // the delay is at most one chunk.
    template <bool sameCoeffs>
    void runStages (float* left, float* right, int n, ClipperState& s, const Constants& k, const OutputPlacement& placement) noexcept
    {
        static_assert (maxOutputDelay <= chunk);
        const int delay = placement.delay;
        Scratch scratch[3];
        __m128 y = _mm_setr_ps (s.hpfL.y1, s.hpfR.y1, 0.0f, 0.0f);
        __m128 gain = _mm_setr_ps (s.gainL, s.gainR, 1.0f, 1.0f);
        float x1[2] { s.hpfL.x1, s.hpfR.x1 }, scPrev[2] { s.scPrevL, s.scPrevR };

        const int chunks = (n + chunk - 1) / chunk;
        // Round r: stage 1 on chunk r, stage 2 on chunk r - 1, stage 3 on chunk r - 2.
        for (int r = 0; r < chunks + 2; ++r)
        {
            Scratch& s1 = scratch[r % 3];
            Scratch& s2 = scratch[(r + 2) % 3];
            const Scratch& s3 = scratch[(r + 1) % 3];
            const bool has1 = r < chunks, has2 = r >= 1 && r - 1 < chunks, has3 = r >= 2;
            const int start1 = r * chunk, start3 = (r - 2) * chunk;

            if (has1)
            {
                s1.count = std::min (chunk, n - start1);
                std::memcpy (s1.res, x1, sizeof x1);
                std::memcpy (s1.hp, scPrev, sizeof scPrev);
            }

            if (has1 && has2 && has3 && s1.count == chunk)
            {
                // A full first-stage chunk two chunks on leaves room for the delayed output in the block.
                allStages<sameCoeffs> (left + start1, right + start1, s1, y, s2, left + start3 + delay, right + start3 + delay, s3, gain, k);
            }
            else
            {
                if (has1) stage1 (left + start1, right + start1, s1.count, y, k, s1);
                if (has2) stage2 (s2.count, k, s2);
                if (has3)
                {
                    if (start3 + s3.count + delay <= n)
                        stage3<sameCoeffs> (left + start3 + delay, right + start3 + delay, s3.count, gain, k, s3);
                    else
                        stage3Placed<sameCoeffs> (left, right, n, start3, s3.count, gain, k, s3, placement);
                }
            }

            if (has1)
            {
                std::memcpy (x1, s1.res + 2 * s1.count, sizeof x1);
                std::memcpy (scPrev, s1.hp + 2 * s1.count, sizeof scPrev);
            }
        }

        s.hpfL.x1 = x1[0];        s.hpfR.x1 = x1[1];
        s.hpfL.y1 = lane (y, 0);  s.hpfR.y1 = lane (y, 1);
        s.scPrevL = scPrev[0];    s.scPrevR = scPrev[1];
        s.gainL = lane (gain, 0); s.gainR = lane (gain, 1);
    }
}

// The staged core over n > 0 samples, output placed as `placement` says.
inline void run (float* left, float* right, int n, ClipperState& s, const ClipperCoeffs& k, const ClipperControls& c,
                 const OutputPlacement& placement) noexcept
{
    const Constants constants { _mm_set1_ps (c.inGain), _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff)),
                                _mm_set1_ps (std::numeric_limits<float>::max()), _mm_set1_ps (1.0f), _mm_set1_ps (-1.0f),
                                _mm_set1_ps (0.5f), _mm_set1_ps (k.hpfCoeff), _mm_set1_ps (k.attackCoeff),
                                _mm_set1_ps (k.releaseCoeff), _mm_set1_ps (levelGuard), _mm_set1_ps (gainFloor),
                                _mm_set1_ps (c.thrLin), _mm_set1_ps (c.rangeScale), _mm_set1_ps (c.stereoAmt) };

    if (std::memcmp (&k.attackCoeff, &k.releaseCoeff, sizeof (float)) == 0)
        runStages<true> (left, right, n, s, constants, placement);
    else
        runStages<false> (left, right, n, s, constants, placement);
}
