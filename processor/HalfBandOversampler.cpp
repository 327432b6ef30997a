// The x4 oversampler: JUCE's filter designs and latency, worked out as JUCE works them out, and the
// choice between the SSE2 and AVX2 builds of the kernels.
#include "HalfBandOversampler.h"

#include "Avx2Target.h"
#include "ClipperCore.h"

#include <cmath>

#include <immintrin.h>

namespace halfband
{
namespace sse2
{
#include "HalfBandKernels.h"
}

SORV_AVX2_BEGIN

namespace avx2
{
#include "HalfBandKernels.h"
}

SORV_AVX2_END

void Filters::clearState() noexcept
{
    const auto clear = [] (auto& cascade) { std::fill (&cascade.memory[0][0], &cascade.memory[0][0] + 4 * cascade.laneSections, 0.0f); };
    clear (up1);
    clear (up2);
    clear (down1);
    clear (down2);
    for (float* v : { down1Delayed, down2Delayed, delayIn, delayOut })
        std::fill (v, v + 4, 0.0f);
}
} // namespace halfband

namespace
{
    using Design = juce::dsp::FilterDesign<float>;
    using Structure = Design::IIRPolyphaseAllpassStructure;

    // The one filter that a stage's two chains add up to, as JUCE's stage computes it for its latency.
    juce::dsp::IIR::Coefficients<float> equivalentFilter (const Structure& structure)
    {
        constexpr auto one = 1.0f;
        using Poly = juce::dsp::Polynomial<float>;
        Poly numerator1 ({ one }), denominator1 ({ one }), numerator2 ({ one }), denominator2 ({ one });

        const auto multiply = [] (const auto& path, Poly& numerator, Poly& denominator)
        {
            for (auto* i : path)
            {
                auto coeffs = i->getRawCoefficients();
                if (i->getFilterOrder() == 1)
                {
                    numerator   = numerator  .getProductWith (Poly ({ coeffs[0], coeffs[1] }));
                    denominator = denominator.getProductWith (Poly ({ one,       coeffs[2] }));
                }
                else
                {
                    numerator   = numerator  .getProductWith (Poly ({ coeffs[0], coeffs[1], coeffs[2] }));
                    denominator = denominator.getProductWith (Poly ({ one,       coeffs[3], coeffs[4] }));
                }
            }
        };
        multiply (structure.directPath, numerator1, denominator1);
        multiply (structure.delayedPath, numerator2, denominator2);

        auto numerator = numerator1.getProductWith (denominator2).getSumWith (numerator2.getProductWith (denominator1));
        auto denominator = denominator1.getProductWith (denominator2);

        juce::dsp::IIR::Coefficients<float> result;
        result.coefficients.clear();
        const auto inversion = one / denominator[0];
        for (int i = 0; i <= numerator.getOrder(); ++i)
            result.coefficients.add (numerator[i] * inversion);
        for (int i = 1; i <= denominator.getOrder(); ++i)
            result.coefficients.add (denominator[i] * inversion);
        return result;
    }

    float delayAtLowFrequencies (const Structure& structure)
    {
        return static_cast<float> (-(equivalentFilter (structure).getPhaseForFrequency (0.0001, 1.0))
                                   / (0.0001 * juce::MathConstants<double>::twoPi));
    }

    // The all-pass coefficients in JUCE's order: the direct chain's, then the delayed chain's after
    // its leading pure delay.
    juce::Array<float> sectionCoefficients (const Structure& structure)
    {
        juce::Array<float> c;
        for (int i = 0; i < structure.directPath.size(); ++i)
            c.add (structure.directPath.getObjectPointer (i)->coefficients[0]);
        for (int i = 1; i < structure.delayedPath.size(); ++i)
            c.add (structure.delayedPath.getObjectPointer (i)->coefficients[0]);
        return c;
    }

    // Lanes of section m: (direct m, delayed m, direct m, delayed m), the delayed chain starting at
    // JUCE's index sections - sections / 2. False if the design has another number of sections.
    template <int sections>
    bool load (halfband::Cascade<sections>& cascade, const juce::Array<float>& c)
    {
        if (c.size() != sections)
            return false;
        constexpr int delayedSections = sections / 2, directSections = sections - delayedSections;
        for (int m = 0; m < (int) cascade.laneSections; ++m)
        {
            const float delayed = m < delayedSections ? c[directSections + m] : 0.0f;
            const float lanes[4] { c[m], delayed, c[m], delayed };
            std::copy (lanes, lanes + 4, cascade.alpha[(size_t) m]);
        }
        return true;
    }
}

HalfBandOversampler::HalfBandOversampler (Build build)
    : useAvx2 (build == Build::avx2 || (build == Build::automatic && clipper::hasAvx2()))
{
    // JUCE's maximum-quality settings for stage n (0 at the host rate): transition widths and
    // stop-band levels of the up- and down-sampling filters.
    float stageLatency[2] {};
    bool designsFit = true;
    for (int n = 0; n < 2; ++n)
    {
        const auto twUp = 0.10f * (n == 0 ? 0.5f : 1.0f);
        const auto twDown = 0.12f * (n == 0 ? 0.5f : 1.0f);
        const auto upDesign = Design::designIIRLowpassHalfBandPolyphaseAllpassMethod (twUp, -90.0f + 10.0f * (float) n);
        const auto downDesign = Design::designIIRLowpassHalfBandPolyphaseAllpassMethod (twDown, -75.0f + 10.0f * (float) n);

        stageLatency[n] = delayAtLowFrequencies (upDesign);
        stageLatency[n] += delayAtLowFrequencies (downDesign);

        const auto upSections = sectionCoefficients (upDesign), downSections = sectionCoefficients (downDesign);
        designsFit = designsFit && (n == 0 ? load (filters.up1, upSections) && load (filters.down1, downSections)
                                           : load (filters.up2, upSections) && load (filters.down2, downSections));
    }

    // The stages' latencies at the host rate, then the fractional delay that makes the sum whole.
    float uncompensated = 0.0f;
    size_t order = 1;
    for (float stage : stageLatency)
    {
        order *= 2;
        uncompensated += stage / static_cast<float> (order);
    }

    float fractionalDelay = 1.0f - (uncompensated - std::floor (uncompensated));
    if (juce::approximatelyEqual (fractionalDelay, 1.0f))
        fractionalDelay = 0.0f;
    else if (fractionalDelay < 0.618f)
        fractionalDelay += 1.0f;
    latency = uncompensated + fractionalDelay;

    // JUCE's Thiran delay line (eight samples long) split into whole and fractional samples; the
    // kernels do the case of no whole sample, the only one these designs lead to.
    const float delay = juce::jlimit (0.0f, 8.0f, fractionalDelay);
    int delayInt = static_cast<int> (std::floor (delay));
    float delayFrac = delay - static_cast<float> (delayInt);
    if (delayFrac < 0.618f && delayInt >= 1)
    {
        ++delayFrac;
        --delayInt;
    }
    const float alpha = (1 - delayFrac) / (1 + delayFrac);
    std::fill (filters.delayAlpha, filters.delayAlpha + 4, alpha);
    filters.fractionalDelay = fractionalDelay > 0.0f;

    usable = designsFit && (! filters.fractionalDelay || (delayInt == 0 && ! juce::approximatelyEqual (delayFrac, 0.0f)));
}

void HalfBandOversampler::prepare (int maxBlockSize)
{
    for (auto& channel : up)
        channel.assign ((size_t) (4 * juce::jmax (1, maxBlockSize)), 0.0f);
    reset();
}

void HalfBandOversampler::reset() noexcept
{
    filters.clearState();
}

void HalfBandOversampler::processUp (const float* left, const float* right, int n) noexcept
{
    jassert (4 * (size_t) n <= up[0].size());
    if (useAvx2)
        halfband::avx2::upsample (filters, left, right, n, upLeft(), upRight());
    else
        halfband::sse2::upsample (filters, left, right, n, upLeft(), upRight());
}

void HalfBandOversampler::processDown (float* left, float* right, int n) noexcept
{
    jassert (4 * (size_t) n <= up[0].size());
    if (useAvx2)
        halfband::avx2::downsample (filters, upLeft(), upRight(), n, left, right);
    else
        halfband::sse2::downsample (filters, upLeft(), upRight(), n, left, right);
}
