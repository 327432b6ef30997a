#pragma once

#include "convert/CodecFit.h"
#include "convert/Decoder.h"
#include "convert/Encoder.h"
#include "measure/LoudnessMeter.h"
#include "model/CodecCheck.h"
#include "taps/RenderTap.h"

#include <memory>

// A render's tap that encodes the master as it is written, decodes every packet at once with the
// same library and measures the decoded stream: what a distributor's encoder makes of the file,
// without a file. The decoder's output is trimmed as a gapless player trims it: the encoder's
// delay at the start, its padding at the end.
class CodecRoundTrip : public RenderTap
{
public:
    // `rate` and `channels`: the master's (a mono master encodes its left channel, as its file
    // holds it). Throws RenderError when the encoder cannot be opened.
    CodecRoundTrip (const CodecSetting& setting, double rate, int channels = 2);
    ~CodecRoundTrip() override;

    void process (const AlignedBlock& block) override;
    void finish() override;

    CodecCheck result() const;

private:
    void take (const float* left, const float* right, int frames);

    CodecSetting setting;
    Encoder encoder;
    std::unique_ptr<Decoder> decoder;
    LoudnessMeter meter;
    juce::int64 toSkip = 0, kept = 0;
};
