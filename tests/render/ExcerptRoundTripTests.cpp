// The codec's overshoot read from short excerpts around a master's loudest crests stands for what
// the whole master's encode puts on top of it there: the excerpts only propose a ceiling, but a
// proposal that reads low sends the delivery round again, one that reads high costs loudness.
#include "RenderTestSupport.h"
#include "TruePeakReference.h"

#include "convert/CodecRoundTrip.h"
#include "convert/ExcerptRoundTrip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>

using namespace render_test;

namespace
{
    // The demo's dense material at -1 dBTP, as a loud master holds its ceiling: its corners are
    // where libavcodec's encoders put the most on top of the master.
    Audio loudMaster (ScratchFolder& dir, const char* seconds)
    {
        EXPECT_EQ (runProgram ({ SORV_DEMO_SIGNAL, dir.path ("demo.wav"), seconds, "4" }).exitCode, 0);
        auto master = readAudio (dir["demo.wav"]);
        const std::vector<float> left (master.samples.getReadPointer (0), master.samples.getReadPointer (0) + master.samples.getNumSamples());
        const std::vector<float> right (master.samples.getReadPointer (1), master.samples.getReadPointer (1) + master.samples.getNumSamples());
        const double peak = true_peak_reference::libebur128 (left, right, master.rate);
        master.samples.applyGain ((float) (std::pow (10.0, -1.0 / 20.0) / peak));
        return master;
    }

    // Each codec check over samples in memory, fed as a render feeds the check beside it.
    std::vector<CodecCheck> codecChecksOf (const juce::AudioBuffer<float>& master, double rate, const std::vector<CodecSetting>& codecs)
    {
        std::vector<CodecCheck> results;
        for (const auto& codec : codecs)
        {
            CodecRoundTrip check (codec, rate, master.getNumChannels());
            constexpr int block = 4096;
            for (int at = 0; at < master.getNumSamples(); at += block)
            {
                const int n = std::min (block, master.getNumSamples() - at);
                const float* out[2] { master.getReadPointer (0, at), master.getReadPointer (master.getNumChannels() - 1, at) };
                check.process ({ { out[0], out[1] }, { out[0], out[1] }, at, n });
            }
            check.finish();
            results.push_back (check.result());
        }
        return results;
    }
}

struct ExcerptCase
{
    const char* name;
    CodecSetting codec;
    double marginDb; // how far an excerpt's overshoot may read from the whole encode's
};

class ExcerptRoundTrip : public ::testing::TestWithParam<ExcerptCase> {};

TEST_P (ExcerptRoundTrip, OvershootAgreesWithTheWholeEncodeAtTheSamePlace)
{
    const auto& c = GetParam();
    ScratchFolder dir;
    const auto master = loudMaster (dir, "16");
    // The places a whole encode's decode peaks highest, as a delivery finds them.
    auto ranked = excerpt_round_trip::measureWhole (master.samples, master.rate, c.codec,
                                                    excerpt_round_trip::stretches (master.samples.getNumSamples(), master.rate, 1.0));
    std::stable_sort (ranked.begin(), ranked.end(), [] (const auto& a, const auto& b) { return *a.decodedPeakDbtp > *b.decodedPeakDbtp; });
    std::vector<excerpt_round_trip::Region> regions;
    for (size_t i = 0; i < 3; ++i)
        regions.push_back (ranked[i].region);
    const auto excerpts = excerpt_round_trip::measureExcerpts (master.samples, master.rate, c.codec, regions, 3.0, 2);
    const auto whole = excerpt_round_trip::measureWhole (master.samples, master.rate, c.codec, regions);
    ASSERT_EQ (excerpts.size(), whole.size());
    for (size_t i = 0; i < whole.size(); ++i)
    {
        ASSERT_TRUE (excerpts[i].db().has_value() && whole[i].db().has_value());
        EXPECT_NEAR (*excerpts[i].masterPeakDbtp, *whole[i].masterPeakDbtp, 1.0e-6);
        std::cout << c.name << ": overshoot " << *excerpts[i].db() << " dB in the excerpt, " << *whole[i].db() << " dB in the whole encode" << std::endl;
        EXPECT_NEAR (*excerpts[i].db(), *whole[i].db(), c.marginDb)
            << c.name << " region at " << regions[i].start << ": excerpt " << *excerpts[i].db() << " dB, whole " << *whole[i].db() << " dB";
    }
}

INSTANTIATE_TEST_SUITE_P (Codecs, ExcerptRoundTrip,
                          ::testing::Values (ExcerptCase { "Aac256", { LossyCodec::aac, 256 }, 0.2 },
                                             ExcerptCase { "Mp3_320", { LossyCodec::mp3, 320 }, 0.2 },
                                             ExcerptCase { "Opus160", { LossyCodec::opus, 160 }, 0.2 }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// The places are found by a whole encode measured stretch by stretch: its loudest stretch is the
// decode's peak as the codec check beside a render reads it.
TEST (ExcerptRoundTripWhole, LoudestStretchIsTheCodecChecksPeak)
{
    ScratchFolder dir;
    const auto master = loudMaster (dir, "16");
    const CodecSetting aac { LossyCodec::aac, 256 };
    const auto found = excerpt_round_trip::measureWhole (master.samples, master.rate, aac,
                                                         excerpt_round_trip::stretches (master.samples.getNumSamples(), master.rate, 1.0));
    double loudest = -HUGE_VAL;
    for (const auto& f : found)
        loudest = std::max (loudest, f.decodedPeakDbtp.value_or (-HUGE_VAL));
    const auto checks = codecChecksOf (master.samples, master.rate, { aac });
    ASSERT_EQ (checks.size(), 1u);
    ASSERT_TRUE (checks[0].decoded.truePeakDbtp.has_value());
    EXPECT_NEAR (loudest, *checks[0].decoded.truePeakDbtp, 0.01);
}
