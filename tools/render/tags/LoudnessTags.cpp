/*
 * Turns loudness figures into player-levelling tags and reads such tags back as figures. tagsFor
 * picks R128 gains for Opus and ReplayGain gains, linear peaks and their reference for every other
 * kind; write first removes every name both lists hold, so figures that are now absent (an
 * album's, say) leave no old tag behind, then sets tagsFor's. read parses only the track figures
 * back into LUFS and dBTP, and readAll adds those of the file's bext.
 */
#include "tags/LoudnessTags.h"

#include "common/RenderError.h"
#include "tags/BroadcastInfo.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace
{
    // The names write removes; isLoudnessTag matches them, and any other tag of these prefixes, by
    // prefix alone.
    const char* const replayGainNames[] = { "REPLAYGAIN_TRACK_GAIN", "REPLAYGAIN_TRACK_PEAK", "REPLAYGAIN_ALBUM_GAIN",
                                            "REPLAYGAIN_ALBUM_PEAK", "REPLAYGAIN_REFERENCE_LOUDNESS" };
    const char* const r128Names[] = { "R128_TRACK_GAIN", "R128_ALBUM_GAIN" };

    juce::String printed (const char* format, double value)
    {
        char text[64];
        // snprintf truncates a longer text to the buffer rather than overrun it.
        std::snprintf (text, sizeof (text), format, value);
        return text;
    }

    // The number a tag's text starts with ("-4.21 dB", "0.98", "-512"), if it is one.
    std::optional<double> leadingNumber (const juce::String& text)
    {
        const auto t = text.trim();
        // "-4.21 dB" keeps "-4.21"; a run with no digit, such as "+" or ".", gives no number.
        const auto number = t.initialSectionContainingOnly ("+-.0123456789eE");
        if (number.isEmpty() || ! number.containsAnyOf ("0123456789"))
            return std::nullopt;
        const auto value = number.getDoubleValue();
        // An overflowing exponent such as "1e999" reads as infinite and gives no number.
        return std::isfinite (value) ? std::optional<double> (value) : std::nullopt;
    }
}

juce::String loudness_tags::gainText (double lufs)
{
    // Example: -14 LUFS gives "-4.00 dB".
    return printed ("%.2f dB", replayGainReferenceLufs - lufs);
}

juce::String loudness_tags::peakText (double dbtp)
{
    // Example: 0 dBTP gives "1.000000".
    return printed ("%.6f", std::pow (10.0, dbtp / 20.0));
}

int loudness_tags::r128Gain (double lufs)
{
    // Example: -14 LUFS gives 256 * (-23 - -14) = -2304.
    const double q78 = std::round (256.0 * (r128ReferenceLufs - lufs));
    return (int) juce::jlimit ((double) std::numeric_limits<std::int16_t>::min(), (double) std::numeric_limits<std::int16_t>::max(), q78);
}

std::vector<std::pair<juce::String, juce::String>> loudness_tags::tagsFor (TagLibFile::Kind kind, const Figures& f)
{
    std::vector<std::pair<juce::String, juce::String>> tags;
    // An Opus file gets only the two R128 gains, and neither peaks nor a reference.
    if (kind == TagLibFile::Kind::opus)
    {
        // The header's output gain stays 0 (our encoder's): these gains apply on their own.
        if (f.trackLufs.has_value())
            tags.emplace_back ("R128_TRACK_GAIN", juce::String (r128Gain (*f.trackLufs)));
        if (f.albumLufs.has_value())
            tags.emplace_back ("R128_ALBUM_GAIN", juce::String (r128Gain (*f.albumLufs)));
        return tags;
    }
    if (f.trackLufs.has_value())
        tags.emplace_back ("REPLAYGAIN_TRACK_GAIN", gainText (*f.trackLufs));
    // A file of zeros peaks at nothing: 0 on the linear scale.
    tags.emplace_back ("REPLAYGAIN_TRACK_PEAK", f.trackPeakDbtp.has_value() ? peakText (*f.trackPeakDbtp) : juce::String ("0.000000"));
    if (f.albumLufs.has_value())
        tags.emplace_back ("REPLAYGAIN_ALBUM_GAIN", gainText (*f.albumLufs));
    // An album's peak is written whenever an album's loudness or peak is known, at 0 where the
    // peak is missing.
    if (f.albumLufs.has_value() || f.albumPeakDbtp.has_value())
        tags.emplace_back ("REPLAYGAIN_ALBUM_PEAK", f.albumPeakDbtp.has_value() ? peakText (*f.albumPeakDbtp) : juce::String ("0.000000"));
    // The reference is written on every non-Opus file, gain or no gain.
    tags.emplace_back ("REPLAYGAIN_REFERENCE_LOUDNESS", printed ("%.2f LUFS", replayGainReferenceLufs));
    return tags;
}

bool loudness_tags::isLoudnessTag (const juce::String& name)
{
    const auto upper = name.toUpperCase();
    return upper.startsWith ("REPLAYGAIN_") || upper.startsWith ("R128_");
}

void loudness_tags::write (TagLibFile& file, const Figures& figures)
{
    for (const auto* name : replayGainNames)
        file.removeText (name);
    for (const auto* name : r128Names)
        file.removeText (name);
    for (const auto& [name, value] : tagsFor (file.kind(), figures))
        file.setText (name, value);
}

std::vector<StoredLoudness> loudness_tags::read (const TagLibFile& file)
{
    using Figure = StoredLoudness::Figure;
    std::vector<StoredLoudness> stored;
    if (const auto text = file.text ("REPLAYGAIN_TRACK_GAIN"))
        if (const auto gain = leadingNumber (*text))
        {
            // The gain is against the reference the file states in LUFS, else -18 LUFS (an older
            // tagger's "89 dB" is the same level on its own scale).
            double reference = replayGainReferenceLufs;
            // Example: "-4.21 dB" against "-18.00 LUFS" reads as -18 - -4.21 = -13.79 LUFS; a
            // reference without "LUFS" in it, or with no leading number, leaves -18.
            if (const auto r = file.text ("REPLAYGAIN_REFERENCE_LOUDNESS"); r.has_value() && r->containsIgnoreCase ("LUFS"))
                reference = leadingNumber (*r).value_or (reference);
            stored.push_back ({ "REPLAYGAIN_TRACK_GAIN", *text, Figure::integrated, reference - *gain });
        }
    if (const auto text = file.text ("REPLAYGAIN_TRACK_PEAK"))
        if (const auto peak = leadingNumber (*text); peak.has_value() && *peak > 0.0)
            stored.push_back ({ "REPLAYGAIN_TRACK_PEAK", *text, Figure::truePeak, 20.0 * std::log10 (*peak) });
    if (const auto text = file.text ("R128_TRACK_GAIN"))
        if (const auto gain = leadingNumber (*text))
            stored.push_back ({ "R128_TRACK_GAIN", *text, Figure::integrated, r128ReferenceLufs - *gain / 256.0 });
    return stored;
}

std::vector<StoredLoudness> loudness_tags::readAll (const juce::File& file)
{
    std::vector<StoredLoudness> stored;
    // A kind TagLib does not detect gives no tag figures, yet its bext is still read below.
    if (const auto kind = TagLibFile::detect (file))
    {
        try
        {
            stored = read (TagLibFile (file, *kind));
        }
        catch (const RenderError&)
        {
            // Tags TagLib cannot read state nothing.
        }
    }
    // Any file is tried, since read gives nothing where libsndfile finds no bext.
    if (const auto bext = broadcast_info::read (file))
        for (auto& figure : broadcast_info::stored (*bext))
            stored.push_back (std::move (figure));
    return stored;
}
