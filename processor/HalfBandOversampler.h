#pragma once

#include <juce_dsp/juce_dsp.h>

#include <vector>

// The filters of the x4 oversampler in the form its SIMD kernels run them. A half-band stage splits
// each channel into a direct and a delayed chain of first-order all-pass sections; per stage and
// direction, the two chains of both channels run side by side as the four lanes of one register:
// (left direct, left delayed, right direct, right delayed). A chain with one section fewer than its
// partner passes its lane through the last one unchanged.
namespace halfband
{
    // `sections` all-pass sections in all, as JUCE's stage counts them: the first half (rounded up)
    // on the direct chain, the rest on the delayed one.
    template <int sections>
    struct Cascade
    {
        static constexpr size_t laneSections = (sections + 1) / 2;
        static constexpr bool lastIsDirectOnly = sections % 2 != 0;

        alignas (16) float alpha[laneSections][4] {};
        alignas (16) float memory[laneSections][4] {};
    };

    // JUCE's two stages at maximum quality: section counts of the designs, stage 1 at the host rate.
    struct Filters
    {
        Cascade<7> up1;
        Cascade<5> up2;
        Cascade<6> down1;
        Cascade<4> down2;

        // The delayed chain's previous output of each down stage, in lanes 1 and 3: the half-band
        // sum adds it to the direct chain's current output.
        alignas (16) float down1Delayed[4] {};
        alignas (16) float down2Delayed[4] {};

        // The integer-latency all-pass after down-sampling, y = x[n-1] + a (x[n] - y[n-1]), in lanes 0 and 2.
        bool fractionalDelay = false;
        alignas (16) float delayAlpha[4] {};
        alignas (16) float delayIn[4] {};
        alignas (16) float delayOut[4] {};

        void clearState() noexcept;
    };

    // The two builds of the kernels; they give the same bits. upsample writes 4n samples per channel,
    // downsample reads them back (after the core) and writes n.
    namespace sse2
    {
        void upsample (Filters&, const float* left, const float* right, int n, float* upLeft, float* upRight) noexcept;
        void downsample (Filters&, const float* upLeft, const float* upRight, int n, float* left, float* right) noexcept;
    }
    namespace avx2
    {
        void upsample (Filters&, const float* left, const float* right, int n, float* upLeft, float* upRight) noexcept;
        void downsample (Filters&, const float* upLeft, const float* upRight, int n, float* left, float* right) noexcept;
    }
}

// Stereo x4 up- and down-sampling with the same two half-band polyphase IIR stages, maximum quality,
// integer-latency compensation and snapping of tiny filter memories to zero as
// juce::dsp::Oversampling<float> (2 channels, factor 2, filterHalfBandPolyphaseIIR, true, true), and
// exactly its output bits: every lane does the float operations, in the same order, that JUCE's
// scalar code does for its channel and chain. JUCE runs one channel and one chain at a time; here all
// four go at once, and both stages of a direction in one pass.
class HalfBandOversampler
{
public:
    enum class Build { automatic, sse2, avx2 };

    explicit HalfBandOversampler (Build = Build::automatic);

    // False only if JUCE's designs ever stop having the section counts the kernels are built for.
    bool isUsable() const noexcept { return usable; }

    // JUCE's latency in samples at the host rate, with the compensation: a whole number.
    float getLatencyInSamples() const noexcept { return latency; }

    // Sizes the buffers for blocks of up to maxBlockSize samples (at least 1) and resets.
    void prepare (int maxBlockSize);
    void reset() noexcept;

    // Up-samples n samples per channel (n at most the prepared size) into upLeft() and upRight(),
    // 4n samples each, where the core works on them in place before processDown.
    void processUp (const float* left, const float* right, int n) noexcept;
    void processDown (float* left, float* right, int n) noexcept;

    float* upLeft() noexcept { return up[0].data(); }
    float* upRight() noexcept { return up[1].data(); }

private:
    halfband::Filters filters;
    bool useAvx2 = false;
    bool usable = false;
    float latency = 0.0f;
    std::vector<float> up[2];
};
