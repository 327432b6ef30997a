/*
 * Maps output file extensions to containers, describes a format in words, derives the lossy codec
 * setting, and rejects a container that cannot hold the sample format. containerFor takes a file's
 * extension and hands it to containerNamed. containerNamed looks in the written table, then in a
 * table of refused lossy extensions that carry a hint, and otherwise throws with the list of what
 * is written. containerFor adds the file's path to any such error. codecSetting fills in the
 * codec's default bitrate, and describe reads that setting for lossy containers.
 */
#include "model/OutputFormat.h"

#include "common/RenderError.h"

namespace
{
    struct ContainerName
    {
        const char* extension;
        OutputFormat::Container container;
    };
    // Two names map to AIFF. extension() returns the first match, so an AIFF output is named .aiff
    // rather than .aif.
    constexpr ContainerName containerNames[] = {
        { "wav", OutputFormat::Container::wav },   { "aiff", OutputFormat::Container::aiff },
        { "aif", OutputFormat::Container::aiff },  { "flac", OutputFormat::Container::flac },
        { "w64", OutputFormat::Container::w64 },   { "mp3", OutputFormat::Container::mp3 },
        { "m4a", OutputFormat::Container::m4a },   { "opus", OutputFormat::Container::opus },
        { "ogg", OutputFormat::Container::ogg },
    };
    // Lossy files this command does not write, and what to write instead.
    struct Instead
    {
        const char* extension;
        const char* hint;
    };
    // These are only consulted after containerNames has no match, so each extension gets its own
    // reason instead of the generic unsupported message.
    constexpr Instead unwritten[] = {
        { "aac", "raw AAC holds neither tags nor the encoder delay: write .m4a (AAC in MP4)" },
        { "oga", "write .ogg (Ogg Vorbis) or .opus (Ogg Opus)" },
        { "wma", "Windows Media Audio is not written" },
    };
    constexpr const char* supported = ".wav, .aiff (.aif), .flac, .w64, .mp3, .m4a, .opus and .ogg";

    // WAV falls out of the switch to the return below it, so every enumerator gets a name.
    const char* displayName (OutputFormat::Container c)
    {
        switch (c)
        {
            case OutputFormat::Container::aiff: return "AIFF";
            case OutputFormat::Container::flac: return "FLAC";
            case OutputFormat::Container::w64:  return "W64";
            case OutputFormat::Container::mp3:  return "MP3";
            case OutputFormat::Container::m4a:  return "AAC (M4A)";
            case OutputFormat::Container::opus: return "Ogg Opus";
            case OutputFormat::Container::ogg:  return "Ogg Vorbis";
            case OutputFormat::Container::wav:  break;
        }
        return "WAV";
    }
}

juce::String OutputFormat::extension() const
{
    // The "wav" after the loop is reached only for a value that has no entry in the table.
    for (const auto& c : containerNames)
        if (c.container == container)
            return c.extension;
    return "wav";
}

bool OutputFormat::isLossy() const
{
    return container == Container::mp3 || container == Container::m4a || container == Container::opus || container == Container::ogg;
}

// Lossless containers land in the aac case, so the result only means something when isLossy()
// holds; describe() and the JSON settings call it only then.
CodecSetting OutputFormat::codecSetting() const
{
    CodecSetting setting;
    switch (container)
    {
        case Container::mp3:  setting.codec = LossyCodec::mp3; break;
        case Container::opus: setting.codec = LossyCodec::opus; break;
        case Container::ogg:  setting.codec = LossyCodec::vorbis; break;
        case Container::m4a:
        case Container::wav: case Container::aiff: case Container::flac: case Container::w64: setting.codec = LossyCodec::aac; break;
    }
    // For example, an .mp3 with bitrateKbps 0 takes defaultBitrateKbps (mp3). Vorbis's default is
    // 0, so an .ogg without a bitrate keeps 0, and describe() then prints the quality form.
    setting.bitrateKbps = bitrateKbps > 0 ? bitrateKbps : lossy_codec::defaultBitrateKbps (setting.codec);
    return setting;
}

juce::String OutputFormat::describe() const
{
    if (isLossy())
    {
        const auto setting = codecSetting();
        // For example, MP3 at 320 gives "320 kbps stereo MP3", and an .ogg with no bitrate gives
        // "stereo Ogg Vorbis, quality 6".
        return setting.bitrateKbps > 0 ? juce::String (setting.bitrateKbps) + " kbps stereo " + displayName (container)
                                       : juce::String ("stereo ") + displayName (container) + ", quality 6";
    }
    // For example, 16 bits with dither and ditherSilence gives "16-bit stereo FLAC, TPDF dither
    // (silence too)". A float format skips the dither wording entirely.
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
    // Lowercased so "WAV" or "Aif" match. The error messages still show the name as it was given.
    const auto name = givenName.toLowerCase();
    for (const auto& c : containerNames)
        if (name == c.extension)
            return c.container;
    for (const auto& u : unwritten)
        if (name == u.extension)
            throw RenderError ("." + name + " is not written: " + u.hint);
    throw RenderError ("unsupported output format '" + (name.isEmpty() ? juce::String ("no extension") : givenName)
                       + "' (writes " + supported + ")");
}

OutputFormat::Container OutputFormat::containerFor (const juce::File& file, const juce::String& what)
{
    try
    {
        // JUCE's extension keeps its leading dot, which is trimmed so the table sees "wav". A file
        // without an extension passes an empty name, which is reported as "no extension".
        return containerNamed (file.getFileExtension().trimCharactersAtStart ("."));
    }
    catch (const RenderError& e)
    {
        // Prefixes the role and the path, e.g. "output /x/song.xyz: unsupported output format
        // ...".
        throw RenderError (what + " " + file.getFullPathName() + ": " + e.what());
    }
}

void OutputFormat::check() const
{
    // Only the FLAC and float pairing is rejected here; the bits value itself is not checked.
    if (container == Container::flac && isFloat)
        throw RenderError ("FLAC stores 16 or 24 bits, not 32-bit float: use --bits 16 or 24, or a .wav output");
}
