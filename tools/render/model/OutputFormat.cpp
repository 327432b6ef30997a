#include "model/OutputFormat.h"

#include "common/RenderError.h"

namespace
{
    struct ContainerName
    {
        const char* extension;
        OutputFormat::Container container;
    };
    constexpr ContainerName containerNames[] = {
        { "wav", OutputFormat::Container::wav },   { "aiff", OutputFormat::Container::aiff },
        { "aif", OutputFormat::Container::aiff },  { "flac", OutputFormat::Container::flac },
        { "w64", OutputFormat::Container::w64 },
    };
    constexpr const char* lossyNames[] = { "mp3", "ogg", "oga", "opus", "m4a", "aac", "wma" };
    constexpr const char* supported = ".wav, .aiff (.aif), .flac and .w64";

    const char* displayName (OutputFormat::Container c)
    {
        switch (c)
        {
            case OutputFormat::Container::aiff: return "AIFF";
            case OutputFormat::Container::flac: return "FLAC";
            case OutputFormat::Container::w64:  return "W64";
            case OutputFormat::Container::wav:  break;
        }
        return "WAV";
    }
}

juce::String OutputFormat::extension() const
{
    return juce::String (displayName (container)).toLowerCase();
}

juce::String OutputFormat::describe() const
{
    juce::String text = isFloat ? "32-bit float" : juce::String (bits) + "-bit";
    text << " stereo " << displayName (container);
    if (! isFloat)
    {
        text << (dither ? ", TPDF dither" : ", rounded without dither");
        if (dither && ditherSilence)
            text << " (silence too)";
    }
    return text;
}

OutputFormat::Container OutputFormat::containerNamed (const juce::String& givenName)
{
    const auto name = givenName.toLowerCase();
    for (const auto& c : containerNames)
        if (name == c.extension)
            return c.container;
    for (const auto* lossy : lossyNames)
        if (name == lossy)
            throw RenderError ("." + name + " is a lossy format: its encoder would change the loudness and true peak"
                               " after they were measured. Write " + juce::String (supported) + " and encode that file");
    throw RenderError ("unsupported output format '" + (name.isEmpty() ? juce::String ("no extension") : givenName)
                       + "' (writes " + supported + ")");
}

OutputFormat::Container OutputFormat::containerFor (const juce::File& file, const juce::String& what)
{
    try
    {
        return containerNamed (file.getFileExtension().trimCharactersAtStart ("."));
    }
    catch (const RenderError& e)
    {
        throw RenderError (what + " " + file.getFullPathName() + ": " + e.what());
    }
}

void OutputFormat::check() const
{
    if (container == Container::flac && isFloat)
        throw RenderError ("FLAC stores 16 or 24 bits, not 32-bit float: use --bits 16 or 24, or a .wav output");
}
