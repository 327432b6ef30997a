#pragma once

// The per-sample clipper with its residual sidechain. Every step is one separately rounded
// single-precision operation in a fixed order (the build forbids fused multiply-adds), so
// results are bit-exact across builds and machines.

struct OnePoleMemory
{
    float x1 = 0.0f; // previous filter input
    float y1 = 0.0f; // previous filter output
};

struct ClipperState
{
    float scPrevL = 0.0f, scPrevR = 0.0f; // previous high-pass output, for the two-point average
    OnePoleMemory hpfL, hpfR;
    float gainL = 1.0f, gainR = 1.0f;     // smoothed gains applied to the clipped signal
};

struct ClipperCoeffs
{
    float attackCoeff = 0.0f;  // smoothing when a gain moves down
    float releaseCoeff = 0.0f; // smoothing when a gain moves up or stays
    float hpfCoeff = 0.0f;     // sidechain one-pole high-pass

    // The rate and corner they were computed for (0, 0: never), so an unchanged block skips the exponentials.
    float forRate = 0.0f, forScHpfHz = 0.0f;
};

// Per-block control values, converted from the parameters.
struct ClipperControls
{
    float inGain = 1.0f;     // linear input gain
    float thrLin = 0.125f;   // linear threshold on the sidechain level
    float rangeScale = 1.0f; // multiplier of the sidechain level
    float stereoAmt = 1.0f;  // 0 links both channels to the lower gain, 1 keeps them independent
};

// computeControls with its last inputs remembered: a pure function, so an unchanged block may reuse it.
struct ClipperControlMemo
{
    float inputs[4] {};
    bool valid = false;
    ClipperControls controls;
};

// Where the core puts its output: sample i of the block at i + delay in the block, and the samples
// that land past its end in the tails (delay samples per channel). Delay 0: in place. This lets a
// latency delay come for free: the core writes behind the samples it has already read.
struct OutputPlacement
{
    int delay = 0;
    float* tailL = nullptr;
    float* tailR = nullptr;
};

namespace clipper
{
    // The longest delay the core can apply on its way out (see OutputPlacement).
    inline constexpr int maxOutputDelay = 16;

    inline constexpr float gainFloor = 3.1622778e-5f; // -90 dB
    inline constexpr float levelGuard = 1e-12f;

    // The coefficients for a core running at `rate` Hz with the sidechain corner at `scHpfHz`.
    ClipperCoeffs computeCoeffs (float rate, float scHpfHz) noexcept;

    // computeCoeffs, skipped when rate and corner are those the coefficients were computed for.
    void updateCoeffs (ClipperCoeffs&, float rate, float scHpfHz) noexcept;

    // computeControls, skipped when the raw values are those of the last call.
    const ClipperControls& updateControls (ClipperControlMemo&, float inputGainDb, float thresholdDb,
                                           float rangePercent, float stereoPercent) noexcept;

    // The per-block conversions of the raw parameter values (dB, dB, percent, percent).
    ClipperControls computeControls (float inputGainDb, float thresholdDb, float rangePercent, float stereoPercent) noexcept;

    // Runs the core in place over n stereo samples. Picks the settled fast path or the SIMD path;
    // both give exactly the bits of processPlain.
    void process (float* left, float* right, int n, ClipperState&, const ClipperCoeffs&, const ClipperControls&) noexcept;

    // The pieces of process, for a caller that applies the settled gains itself (on the way through a delay):
    // runsSettled is process's test for the settled path, clearSettledMemories its bookkeeping (the full
    // path would leave the memories at +0 whatever the signs of their zeros), processFull its other path.
    bool runsSettled (const float* left, const float* right, int n, const ClipperState&, const ClipperCoeffs&,
                      const ClipperControls&) noexcept;
    void clearSettledMemories (ClipperState&) noexcept;
    void processFull (float* left, float* right, int n, ClipperState&, const ClipperCoeffs&, const ClipperControls&,
                      const OutputPlacement&) noexcept;

    // The readable per-sample formulation, one sample pair at a time.
    void processPlain (float* left, float* right, int n, ClipperState&, const ClipperCoeffs&, const ClipperControls&) noexcept;

    // SIMD form of processPlain: left and right side by side, in passes over chunks of samples so that
    // only the two recurrences run serially; no data-dependent branches. Runs the AVX2 build where the
    // processor has it, else the SSE2 build. The output goes where `placement` says (its delay at most
    // maxOutputDelay).
    void processSimd (float* left, float* right, int n, ClipperState&, const ClipperCoeffs&, const ClipperControls&,
                      const OutputPlacement&) noexcept;
    void processSimd (float* left, float* right, int n, ClipperState&, const ClipperCoeffs&, const ClipperControls&) noexcept;

    // The two builds of processSimd on their own; processSimdAvx2 only where hasAvx2().
    bool hasAvx2() noexcept;
    void processSimdSse2 (float* left, float* right, int n, ClipperState&, const ClipperCoeffs&, const ClipperControls&) noexcept;
    void processSimdAvx2 (float* left, float* right, int n, ClipperState&, const ClipperCoeffs&, const ClipperControls&) noexcept;

    // True when the state is settled: filter memories and previous values exactly zero, and each
    // gain a fixed point of its smoothing step towards 1. Then unclipped input only sees gain x input.
    bool isSettled (const ClipperState&, const ClipperCoeffs&) noexcept;

    // Clears a channel's sidechain memories if they have become non-finite (only possible for
    // finite input near the float limit), so an overflow never leaves a lasting mute.
    void recoverFromOverflow (ClipperState&) noexcept;
}
