#include "convert/RateConverter.h"

#include "common/RenderError.h"

#include <soxr.h>

#include <cmath>

namespace
{
    // Frames of output per call to libsoxr: it fills what it can, and is asked again until the
    // block's input is taken and it has nothing more to give.
    constexpr size_t framesPerCall = 8192;

    void check (soxr_error_t error)
    {
        if (error != nullptr)
            throw RenderError (juce::String ("the sample-rate converter failed: ") + error);
    }
}

void RateConverter::Deleter::operator() (soxr* s) const
{
    soxr_delete (s);
}

RateConverter::RateConverter (double in, double out, std::vector<RenderTap*> taps)
    : inputRate (in), outputRate (out), next (std::move (taps))
{
    // Float in and out, one array per channel, as the render holds them. Linear phase is the
    // default of the recipe, named so that a reader sees it was chosen; one thread, as the render
    // already gives the converter a thread of its own.
    const auto io = soxr_io_spec (SOXR_FLOAT32_S, SOXR_FLOAT32_S);
    const auto quality = soxr_quality_spec (SOXR_VHQ | SOXR_LINEAR_PHASE, 0);
    const auto runtime = soxr_runtime_spec (1);
    soxr_error_t error = nullptr;
    resampler.reset (soxr_create (inputRate, outputRate, 2, &error, &io, &quality, &runtime));
    check (error);
    if (resampler == nullptr)
        throw RenderError ("the sample-rate converter could not be set up for " + juce::String (inputRate, 0) + " Hz -> "
                           + juce::String (outputRate, 0) + " Hz");
    for (auto& c : converted)
        c.resize (framesPerCall);
}

RateConverter::~RateConverter() = default;

juce::int64 RateConverter::outputLength (juce::int64 inputFrames, double in, double out)
{
    return (juce::int64) std::llround ((double) inputFrames * out / in);
}

juce::String RateConverter::describe()
{
    return "soxr very high quality, linear phase";
}

void RateConverter::process (const AlignedBlock& block)
{
    framesIn += block.frames;
    size_t taken = 0;
    for (;;)
    {
        const float* const in[2] { block.output[0] + taken, block.output[1] + taken };
        float* out[2] { converted[0].data(), converted[1].data() };
        size_t used = 0, made = 0;
        check (soxr_process (resampler.get(), in, (size_t) block.frames - taken, &used, out, framesPerCall, &made));
        taken += used;
        emit (made);
        if (taken == (size_t) block.frames && made < framesPerCall)
            break;
    }
}

void RateConverter::finish()
{
    // No more input: libsoxr gives what its filter still holds, then nothing.
    const auto expected = outputLength (framesIn, inputRate, outputRate);
    for (;;)
    {
        float* out[2] { converted[0].data(), converted[1].data() };
        size_t made = 0;
        check (soxr_process (resampler.get(), nullptr, 0, nullptr, out, framesPerCall, &made));
        // Never past round (input x ratio): the length the file's other figures assume.
        made = (size_t) juce::jmax ((juce::int64) 0, juce::jmin ((juce::int64) made, expected - framesOut));
        if (made == 0)
            break;
        emit (made);
    }
    // libsoxr rounds the length as outputLength does; should it fall short by a frame, the
    // filter's tail has decayed to nothing by then.
    while (framesOut < expected)
    {
        const auto n = (size_t) juce::jmin ((juce::int64) framesPerCall, expected - framesOut);
        for (auto& c : converted)
            std::fill (c.begin(), c.begin() + (std::ptrdiff_t) n, 0.0f);
        emit (n);
    }
    for (auto* tap : next)
        tap->finish();
}

void RateConverter::emit (size_t n)
{
    if (n == 0)
        return;
    const AlignedBlock block { { nullptr, nullptr }, { converted[0].data(), converted[1].data() }, framesOut, (int) n };
    for (auto* tap : next)
        tap->process (block);
    framesOut += (juce::int64) n;
}
