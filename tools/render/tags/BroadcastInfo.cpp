/*
 * Reads a Broadcast Wave `bext` chunk through libsndfile, builds the one an output gets, and turns
 * a chunk's loudness fields back into figures. forOutput copies the input's origin fields,
 * rescales its time reference to the output's rate, appends one coding-history line and stores
 * each loudness figure through hundredths; stored reverses that, skipping fields marked notGiven.
 * read holds the reported history size to the array, so forOutput's read of the input's history
 * stays within it.
 */
#include "tags/BroadcastInfo.h"

#include <cmath>
#include <cstring>

namespace
{
    constexpr std::int16_t notGiven = 0x7fff;

    std::int16_t hundredths (const std::optional<double>& value)
    {
        if (! value.has_value() || ! std::isfinite (*value))
            return notGiven;
        // The upper bound 32766 keeps a real figure from ever reading as notGiven. Example:
        // -14.234 LUFS gives round(-1423.4) = -1423.
        return (std::int16_t) juce::jlimit (-32768.0, 32766.0, std::round (*value * 100.0));
    }

    // Both arrays must have the same size at compile time, so the copy cannot overrun; all n bytes
    // are copied, terminated or not.
    template <size_t n>
    void copyText (char (&to)[n], const char (&from)[n])
    {
        std::memcpy (to, from, n);
    }
}

std::optional<SF_BROADCAST_INFO> broadcast_info::read (const juce::File& file)
{
    SF_INFO info {};
    SNDFILE* f = sf_open (file.getFullPathName().toRawUTF8(), SFM_READ, &info);
    if (f == nullptr)
        return std::nullopt;
    SF_BROADCAST_INFO bext {};
    const bool has = sf_command (f, SFC_GET_BROADCAST_INFO, &bext, sizeof (bext)) == SF_TRUE;
    sf_close (f);
    if (! has)
        return std::nullopt;
    bext.coding_history_size = juce::jmin (bext.coding_history_size, (std::uint32_t) sizeof (bext.coding_history));
    return bext;
}

SF_BROADCAST_INFO broadcast_info::forOutput (const std::optional<SF_BROADCAST_INFO>& input, double inputRate, double outputRate, int bits,
                                             bool isFloat, int channels, const juce::String& software, const LoudnessStats* stats)
{
    SF_BROADCAST_INFO out {};
    juce::String history;
    if (input.has_value())
    {
        copyText (out.description, input->description);
        copyText (out.originator, input->originator);
        copyText (out.originator_reference, input->originator_reference);
        copyText (out.origination_date, input->origination_date);
        copyText (out.origination_time, input->origination_time);
        std::memcpy (out.umid, input->umid, sizeof (out.umid));
        // The sample the file starts at since midnight, counted at the output's rate.
        auto reference = ((std::uint64_t) input->time_reference_high << 32) | input->time_reference_low;
        if (inputRate > 0.0 && ! juce::exactlyEqual (inputRate, outputRate))
            reference = (std::uint64_t) std::llround ((double) reference * outputRate / inputRate);
        out.time_reference_low = (std::uint32_t) reference;
        out.time_reference_high = (std::uint32_t) (reference >> 32);
        // The history ends at its first NUL or at the array's end, whichever comes first.
        history = juce::String (input->coding_history, juce::jmin ((size_t) input->coding_history_size, sizeof (input->coding_history)))
                      .upToFirstOccurrenceOf (juce::String::charToString (0), false, false);
        // The line break keeps this render's line from running on from the input's last line.
        if (history.isNotEmpty() && ! history.endsWith ("\r\n"))
            history << "\r\n";
    }
    out.version = 2;
    // Example: a 24-bit stereo PCM output at 48000 Hz adds "A=PCM,F=48000,W=24,M=stereo,T=" and
    // the software name.
    history << "A=" << (isFloat ? "PCM_FLOAT" : "PCM") << ",F=" << juce::roundToInt (outputRate) << ",W=" << bits << ",M=" << (channels == 1 ? "mono" : "stereo") << ",T="
            << software << "\r\n";
    // The coding history is text of a fixed size here: an input's too long for it keeps its end.
    const auto bytes = history.toStdString();
    // Keeping one byte fewer than the array leaves its last byte zero, since `out` starts zeroed,
    // so the text stays terminated.
    const auto kept = bytes.size() < sizeof (out.coding_history) ? bytes : bytes.substr (bytes.size() - (sizeof (out.coding_history) - 1));
    std::memcpy (out.coding_history, kept.data(), kept.size());
    out.coding_history_size = (std::uint32_t) kept.size();

    // All five start as not given, so without `stats` none of them states a figure.
    out.loudness_value = notGiven;
    out.loudness_range = notGiven;
    out.max_true_peak_level = notGiven;
    out.max_momentary_loudness = notGiven;
    out.max_shortterm_loudness = notGiven;
    if (stats != nullptr)
    {
        out.loudness_value = hundredths (stats->integratedLufs);
        out.loudness_range = hundredths (stats->loudnessRangeLu);
        out.max_true_peak_level = hundredths (stats->truePeakDbtp);
        out.max_momentary_loudness = hundredths (stats->maxMomentaryLufs);
        out.max_shortterm_loudness = hundredths (stats->maxShortTermLufs);
    }
    return out;
}

std::vector<StoredLoudness> broadcast_info::stored (const SF_BROADCAST_INFO& info)
{
    using Figure = StoredLoudness::Figure;
    std::vector<StoredLoudness> figures;
    // The loudness fields belong to version 2 of the chunk; an earlier version gives no figures.
    if (info.version < 2)
        return figures;
    // Writers that know nothing of loudness leave every field 0: that states nothing.
    if (info.loudness_value == 0 && info.loudness_range == 0 && info.max_true_peak_level == 0 && info.max_momentary_loudness == 0
        && info.max_shortterm_loudness == 0)
        return figures;
    const struct
    {
        const char* name;
        std::int16_t value;
        Figure figure;
    } fields[] = { { "LoudnessValue", info.loudness_value, Figure::integrated },
                   { "LoudnessRange", info.loudness_range, Figure::loudnessRange },
                   { "MaxTruePeakLevel", info.max_true_peak_level, Figure::truePeak },
                   { "MaxMomentaryLoudness", info.max_momentary_loudness, Figure::maxMomentary },
                   { "MaxShortTermLoudness", info.max_shortterm_loudness, Figure::maxShortTerm } };
    for (const auto& f : fields)
        if (f.value != notGiven)
            figures.push_back ({ juce::String ("bext ") + f.name, juce::String (f.value), f.figure, f.value / 100.0 });
    return figures;
}
