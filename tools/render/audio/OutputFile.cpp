#include "audio/OutputFile.h"

#include "common/RenderError.h"

juce::String OutputFormat::describe() const
{
    juce::String text = isFloat ? "32-bit float" : juce::String (bits) + "-bit";
    text << " stereo " << (container == Container::flac ? "FLAC" : "WAV");
    if (! isFloat)
        text << (dither ? ", TPDF dither" : ", rounded without dither");
    return text;
}

OutputFormat::Container OutputFormat::containerFor (const juce::File& file, const juce::String& what)
{
    if (file.hasFileExtension ("wav"))
        return Container::wav;
    if (file.hasFileExtension ("flac"))
        return Container::flac;
    const auto extension = file.getFileExtension();
    throw RenderError (what + " " + file.getFullPathName() + ": unsupported format '"
                       + (extension.isEmpty() ? juce::String ("no extension") : extension)
                       + "' (writes .wav and .flac)");
}

void OutputFormat::check() const
{
    if (container == Container::flac && isFloat)
        throw RenderError ("FLAC stores 16 or 24 bits, not 32-bit float: use --bits 16 or 24, or a .wav output");
}

OutputFile::OutputFile (const juce::File& target, double sampleRate, const OutputFormat& f)
    : file (target), format (f)
{
    format.check();
    auto stream = std::make_unique<juce::FileOutputStream> (file.temporaryFile());
    if (! stream->openedOk())
        throw RenderError ("cannot write to " + target.getParentDirectory().getFullPathName()
                           + " (" + stream->getStatus().getErrorMessage() + ")");

    std::unique_ptr<juce::AudioFormat> audioFormat;
    if (format.container == OutputFormat::Container::flac)
        audioFormat = std::make_unique<juce::FlacAudioFormat>();
    else
        audioFormat = std::make_unique<juce::WavAudioFormat>();

    // FLAC at compression level 5, the encoder's own default balance of size and speed.
    const int quality = format.container == OutputFormat::Container::flac ? 5 : 0;
    writer.reset (audioFormat->createWriterFor (stream.get(), sampleRate, 2, format.bits, {}, quality));
    if (writer == nullptr)
        throw RenderError ("cannot write a " + format.describe() + " file at " + juce::String (sampleRate) + " Hz");
    stream.release(); // the writer owns it now

    if (! format.isFloat)
        quantiser.emplace (format.bits, format.dither);
}

OutputFile::~OutputFile() = default;

void OutputFile::write (const float* left, const float* right, int numSamples)
{
    const float* samples[] = { left, right };
    bool ok = true;
    if (! quantiser.has_value())
    {
        ok = writer->writeFromFloatArrays (samples, 2, numSamples);
    }
    else
    {
        if (numSamples > codeCapacity)
        {
            for (auto& c : codes)
                c.allocate ((size_t) numSamples, false);
            codeCapacity = numSamples;
        }
        for (int ch = 0; ch < 2; ++ch)
            quantiser->quantise (ch, samples[ch], codes[ch].get(), numSamples);
        const int* channels[] = { codes[0].get(), codes[1].get(), nullptr };
        ok = writer->write (channels, numSamples);
    }
    if (! ok)
        throw RenderError ("cannot write the output: is the disk full?");
}

void OutputFile::commit()
{
    // The WAV writer reports a failed flush; the FLAC writer only finishes its stream when deleted.
    if (format.container == OutputFormat::Container::wav && ! writer->flush())
        throw RenderError ("cannot write the output: is the disk full?");
    writer.reset(); // completes the header
    if (file.temporaryFile().getSize() == 0)
        throw RenderError ("cannot write the output: is the disk full?");
    file.commit();
}
