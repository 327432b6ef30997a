#pragma once

#include "audio/Dither.h"
#include "audio/OutputFile.h"
#include "taps/RenderTap.h"

#include <optional>
#include <vector>

// The last stage before the file: one output gain for the whole file (the true-peak ceiling's),
// then the file's sample format, dither included. The file stores the codes as they come from
// here, and everything after it (the output's meters) takes the samples exactly as they are
// stored, so that the loudness and true peak reported are those of the file, not of the
// floating-point render.
class OutputStage : public RenderTap
{
public:
    // `file` is opened in fileFormat (format); null when the samples go only to `next` (a lossy
    // output's encoder among them, which takes them in float).
    OutputStage (const OutputFormat& format, double gainDb, OutputFile* file, std::vector<RenderTap*> next);

    void process (const AlignedBlock& block) override;
    void finish() override;

    // The format the file is opened in behind this stage: its samples already lie on the
    // format's steps, so the file only stores them (dithering again would add noise twice).
    static OutputFormat fileFormat (OutputFormat format);

private:
    float gain;
    std::optional<Quantiser> quantiser;
    float unitPerCode = 1.0f;
    OutputFile* file;
    std::vector<RenderTap*> next;
    std::vector<float> samples[2];
    std::vector<int> codes[2];
};
