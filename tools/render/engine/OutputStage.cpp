#include "engine/OutputStage.h"

#include <cmath>

OutputStage::OutputStage (const OutputFormat& format, double gainDb, OutputFile* f, std::vector<RenderTap*> taps)
    : gain ((float) std::pow (10.0, gainDb / 20.0)), file (f), next (std::move (taps))
{
    if (! format.isFloat && ! format.isLossy())
    {
        quantiser.emplace (quantiserFor (format));
        unitPerCode = std::ldexp (1.0f, -31); // the codes come left-justified in 32 bits
    }
}

OutputFormat OutputStage::fileFormat (OutputFormat format)
{
    format.dither = false;
    return format;
}

void OutputStage::process (const AlignedBlock& block)
{
    const auto frames = (size_t) block.frames;
    for (int ch = 0; ch < 2; ++ch)
    {
        auto& s = samples[ch];
        s.resize (frames);
        const float* in = block.output[ch];
        for (size_t i = 0; i < frames; ++i)
            s[i] = in[i] * gain;
        if (quantiser.has_value())
        {
            // A code of 24 bits or fewer is exact in a float, and so is its product with a power of
            // two: the meters read the file's values.
            auto& c = codes[ch];
            c.resize (frames);
            quantiser->quantise (ch, s.data(), c.data(), block.frames);
            for (size_t i = 0; i < frames; ++i)
                s[i] = (float) c[i] * unitPerCode;
        }
    }
    if (file != nullptr && quantiser.has_value())
        file->writeCodes (codes[0].data(), codes[1].data(), block.frames);
    else if (file != nullptr)
        file->write (samples[0].data(), samples[1].data(), block.frames);

    const AlignedBlock written { { block.input[0], block.input[1] }, { samples[0].data(), samples[1].data() }, block.start, block.frames };
    for (auto* tap : next)
        tap->process (written);
}

void OutputStage::finish()
{
    for (auto* tap : next)
        tap->finish();
}
