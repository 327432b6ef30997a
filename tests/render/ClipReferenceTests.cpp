// The statistics' clip reference in-process: what the clipper would give without its sidechain,
// and how many values it clips, for the values that take each branch.
#include "measure/ClipReference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

TEST (ClipReference, ClipsCountsAndSilencesLikeThePlugInsCore)
{
    constexpr float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float gain = 2.0f;
    // Exactly full scale after the gain is not clipped; just past it is. Non-finite inputs and
    // products that overflow to infinity are silence, not clips. 19 values: two groups of eight
    // and a tail, so both the fast path and the plain one take some of them.
    const std::vector<float> left { 0.5f, -0.5f, 0.50001f, -0.50001f, 0.25f, 3.0f, -3.0f, 0.0f,
                                    nan, inf, -inf, 3.0e38f, -3.0e38f, 1.0e-30f, -0.0f, 0.1f,
                                    0.7f, nan, -0.6f };
    const std::vector<float> right (left.rbegin(), left.rend());

    std::vector<float> expected[2];
    juce::int64 expectedClips = 0;
    for (const auto* side : { &left, &right })
    {
        auto& e = expected[side == &left ? 0 : 1];
        for (const float v : *side)
        {
            const float x = v * gain;
            const bool finite = std::isfinite (v) && std::isfinite (x);
            expectedClips += finite && std::abs (x) > 1.0f;
            e.push_back (finite ? juce::jlimit (-1.0f, 1.0f, x) : 0.0f);
        }
    }

    ClipReference reference (gain, false, 64);
    std::vector<float> out[2] { std::vector<float> (left.size()), std::vector<float> (left.size()) };
    const float* const in[2] { left.data(), right.data() };
    float* const outs[2] { out[0].data(), out[1].data() };
    reference.process (in, outs, (int) left.size());

    EXPECT_EQ (reference.clippedSamples(), expectedClips);
    for (int ch = 0; ch < 2; ++ch)
        for (size_t i = 0; i < left.size(); ++i)
            EXPECT_EQ (out[ch][i], expected[ch][i]) << "channel " << ch << ", value " << i;
}
