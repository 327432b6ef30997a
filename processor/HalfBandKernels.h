// The x4 oversampler's kernels, compiled twice by HalfBandOversampler.cpp: for SSE2, and for AVX2
// (the same four-lane code in VEX form). Each copy sits in a namespace of its own.
//
// Every section's memory is a serial chain (add, multiply, subtract) from one sample to the next,
// so a pass is bound by the chains' latency. Both stages of a direction run in one pass, one
// host-rate sample at a time, so that the chains of the two stages overlap; the memories stay in
// registers for the whole block.
namespace
{
    inline __m128 select (__m128 mask, __m128 a, __m128 b) noexcept
    {
        return _mm_or_ps (_mm_and_ps (mask, a), _mm_andnot_ps (mask, b));
    }

    // JUCE's snapToZero: anything not beyond +-1e-8 (a NaN too) becomes +0.
    inline __m128 snappedToZero (__m128 v) noexcept
    {
        const __m128 limit = _mm_set1_ps (1.0e-8f);
        const __m128 keep = _mm_or_ps (_mm_cmplt_ps (v, _mm_sub_ps (_mm_setzero_ps(), limit)), _mm_cmpgt_ps (v, limit));
        return _mm_and_ps (v, keep);
    }

    // The lane of each channel's delayed chain, odd lanes, seen from the direct chain's lane.
    inline __m128 delayedLanes (__m128 v) noexcept { return _mm_shuffle_ps (v, v, _MM_SHUFFLE (3, 3, 1, 1)); }

    // A cascade's coefficients and memories in registers for one pass.
    template <int sections>
    struct Chains
    {
        using Stored = Cascade<sections>;
        static constexpr size_t lanes = Stored::laneSections;

        __m128 alpha[lanes], memory[lanes];

        explicit Chains (const Stored& c) noexcept
        {
            for (size_t m = 0; m < lanes; ++m)
            {
                alpha[m] = _mm_load_ps (c.alpha[m]);
                memory[m] = _mm_load_ps (c.memory[m]);
            }
        }

        // JUCE snaps the memories once at the end of every block.
        void snapAndStore (Stored& c) const noexcept
        {
            for (size_t m = 0; m < lanes; ++m)
                _mm_store_ps (c.memory[m], snappedToZero (memory[m]));
        }

        // One sample of each chain through all its sections: out = a x + m; m = x - a out.
        inline __m128 step (__m128 x, __m128 directLanes) noexcept
        {
            constexpr size_t full = Stored::lastIsDirectOnly ? lanes - 1 : lanes;
            for (size_t m = 0; m < full; ++m)
            {
                const __m128 out = _mm_add_ps (_mm_mul_ps (alpha[m], x), memory[m]);
                memory[m] = _mm_sub_ps (x, _mm_mul_ps (alpha[m], out));
                x = out;
            }
            if constexpr (Stored::lastIsDirectOnly)
            {
                // The delayed chains have no such section: their lanes pass through, their memory stays 0.
                constexpr size_t m = lanes - 1;
                const __m128 out = _mm_add_ps (_mm_mul_ps (alpha[m], x), memory[m]);
                memory[m] = _mm_and_ps (directLanes, _mm_sub_ps (x, _mm_mul_ps (alpha[m], out)));
                x = select (directLanes, out, x);
            }
            return x;
        }
    };

    inline __m128 directLaneMask() noexcept { return _mm_castsi128_ps (_mm_set_epi32 (0, -1, 0, -1)); }

    template <bool withFractionalDelay>
    void downsampleWith (Filters& f, const float* upLeft, const float* upRight, int n, float* left, float* right) noexcept
    {
        Chains<6> stage1 (f.down1);
        Chains<4> stage2 (f.down2);
        const __m128 direct = directLaneMask();
        const __m128 half = _mm_set1_ps (0.5f);
        __m128 delayed1 = _mm_load_ps (f.down1Delayed);
        __m128 delayed2 = _mm_load_ps (f.down2Delayed);
        const __m128 delayAlpha = _mm_load_ps (f.delayAlpha);
        __m128 delayIn = _mm_load_ps (f.delayIn);
        __m128 delayOut = _mm_load_ps (f.delayOut);

        for (int i = 0; i < n; ++i)
        {
            const __m128 l = _mm_loadu_ps (upLeft + 4 * i);
            const __m128 r = _mm_loadu_ps (upRight + 4 * i);

            // Stage 2: the even sample feeds the direct chain, the odd one the delayed chain; the
            // output is (previous delayed output + direct output) x 0.5, in lanes 0 and 2.
            const __m128 a = stage2.step (_mm_movelh_ps (l, r), direct);
            const __m128 twiceA = _mm_mul_ps (_mm_add_ps (delayedLanes (delayed2), a), half);
            const __m128 b = stage2.step (_mm_movehl_ps (r, l), direct);
            const __m128 twiceB = _mm_mul_ps (_mm_add_ps (delayedLanes (a), b), half);
            delayed2 = b;

            // Stage 1 on those two 2x samples: L L R R.
            const __m128 pairs = _mm_shuffle_ps (twiceA, twiceB, _MM_SHUFFLE (2, 0, 2, 0));
            const __m128 c = stage1.step (_mm_shuffle_ps (pairs, pairs, _MM_SHUFFLE (3, 1, 2, 0)), direct);
            __m128 y = _mm_mul_ps (_mm_add_ps (delayedLanes (delayed1), c), half);
            delayed1 = c;

            if constexpr (withFractionalDelay)
            {
                const __m128 out = _mm_add_ps (delayIn, _mm_mul_ps (delayAlpha, _mm_sub_ps (y, delayOut)));
                delayIn = y;
                delayOut = out;
                y = out;
            }

            _mm_store_ss (left + i, y);
            _mm_store_ss (right + i, _mm_movehl_ps (y, y));
        }

        stage1.snapAndStore (f.down1);
        stage2.snapAndStore (f.down2);
        _mm_store_ps (f.down1Delayed, delayed1);
        _mm_store_ps (f.down2Delayed, delayed2);
        _mm_store_ps (f.delayIn, delayIn);
        _mm_store_ps (f.delayOut, delayOut);
    }
}

void upsample (Filters& f, const float* left, const float* right, int n, float* upLeft, float* upRight) noexcept
{
    Chains<7> stage1 (f.up1);
    Chains<5> stage2 (f.up2);
    const __m128 direct = directLaneMask();

    for (int i = 0; i < n; ++i)
    {
        const __m128 lr = _mm_unpacklo_ps (_mm_load_ss (left + i), _mm_load_ss (right + i));
        // Both chains of a channel take the same input; the direct chain gives the even output sample.
        const __m128 twice = stage1.step (_mm_shuffle_ps (lr, lr, _MM_SHUFFLE (1, 1, 0, 0)), direct);
        const __m128 a = stage2.step (_mm_shuffle_ps (twice, twice, _MM_SHUFFLE (2, 2, 0, 0)), direct);
        const __m128 b = stage2.step (_mm_shuffle_ps (twice, twice, _MM_SHUFFLE (3, 3, 1, 1)), direct);
        _mm_storeu_ps (upLeft + 4 * i, _mm_movelh_ps (a, b));
        _mm_storeu_ps (upRight + 4 * i, _mm_movehl_ps (b, a));
    }

    stage1.snapAndStore (f.up1);
    stage2.snapAndStore (f.up2);
}

void downsample (Filters& f, const float* upLeft, const float* upRight, int n, float* left, float* right) noexcept
{
    if (f.fractionalDelay)
        downsampleWith<true> (f, upLeft, upRight, n, left, right);
    else
        downsampleWith<false> (f, upLeft, upRight, n, left, right);
}
