/*
 * Builds the --csv text for a render run and for a check, and writes it through an AtomicOutput
 * that joins the run's CommitSet. Every row goes through row(), which passes each field through
 * field() and ends the line with CRLF. The loudness columns are six in a fixed order: statNames
 * names them and addStats fills them in the same order, which keeps the header and the rows
 * aligned.
 */
#include "report/CsvReport.h"

#include "audio/AtomicOutput.h"
#include "common/NumberText.h"
#include "common/RenderError.h"

#include <cmath>

namespace
{
    const char* const lineEnd = "\r\n";

    // Two decimals, as the JSON report has them.
    juce::String number (const std::optional<double>& v)
    {
        // For example, -18.404 becomes round(-1840.4)/100 = -18.4 and is printed as "-18.4". An
        // empty optional gives an empty field.
        return v.has_value() ? shortestDecimal (std::round (*v * 100.0) / 100.0) : juce::String();
    }

    juce::String row (const juce::StringArray& fields)
    {
        juce::StringArray quoted;
        for (const auto& f : fields)
            quoted.add (csv_report::field (f));
        return quoted.joinIntoString (",") + lineEnd;
    }

    // This order must match the order addStats fills values in, or figures land under the wrong
    // column.
    const char* const statNames[] = { "integrated_lufs", "loudness_range_lu", "max_short_term_lufs",
                                      "max_momentary_lufs", "sample_peak_dbfs", "true_peak_dbtp" };

    void addStats (juce::StringArray& fields, const std::optional<LoudnessStats>& s)
    {
        // The member pointer picks one figure. When stats are absent, all six fields come out
        // empty, so the row still has as many columns as the header.
        const auto of = [&] (std::optional<double> LoudnessStats::*member) { return s.has_value() ? number ((*s).*member) : juce::String(); };
        fields.addArray ({ of (&LoudnessStats::integratedLufs), of (&LoudnessStats::loudnessRangeLu), of (&LoudnessStats::maxShortTermLufs),
                           of (&LoudnessStats::maxMomentaryLufs), of (&LoudnessStats::samplePeakDbfs), of (&LoudnessStats::truePeakDbtp) });
    }

    void addStatNames (juce::StringArray& fields, const juce::String& prefix)
    {
        for (auto* name : statNames)
            fields.add (prefix + name);
    }
}

juce::String csv_report::field (const juce::String& text)
{
    // For example, the text He said "hi", ok becomes "He said ""hi"", ok". Text without a comma,
    // quote, CR or LF is returned unchanged.
    if (! text.containsAnyOf (",\"\r\n"))
        return text;
    return "\"" + text.replace ("\"", "\"\"") + "\"";
}

juce::String csv_report::renderText (const std::vector<FileResult>& files, const std::optional<AlbumResult>& album)
{
    juce::StringArray header { "row_type", "input", "output", "status", "error", "input_gain_db", "output_gain_db", "renders" };
    addStatNames (header, "input_");
    addStatNames (header, "output_");
    auto text = row (header);

    for (const auto& r : files)
    {
        // A failed file keeps its paths, status and error, but its gains and both stat groups are
        // empty fields.
        juce::StringArray fields { "file", r.input.getFullPathName(), r.output.getFullPathName(), r.ok ? "ok" : "error", r.error,
                                   r.ok ? number (r.inputGainDb) : juce::String(), r.ok ? number (r.outputGainDb) : juce::String(),
                                   juce::String (r.renders) };
        addStats (fields, r.ok ? std::optional<LoudnessStats> (r.inputLoudness) : std::nullopt);
        addStats (fields, r.ok ? std::optional<LoudnessStats> (r.outputLoudness) : std::nullopt);
        text << row (fields);
    }

    if (album.has_value())
    {
        // The album's loudness and true peak are of all its files together, the only figures
        // measured over it; it has no input or output of its own.
        juce::StringArray fields { "album", "", "", "ok", "", number (album->inputGainDb), number (album->outputGainDb),
                                   juce::String (album->renders) };
        LoudnessStats together;
        together.integratedLufs = album->integratedLufs;
        together.truePeakDbtp = album->truePeakDbtp;
        // The album row's input columns are empty. Its output columns hold only the integrated
        // loudness and true peak, and the other four are empty.
        addStats (fields, std::nullopt);
        addStats (fields, together);
        text << row (fields);
    }
    return text;
}

juce::String csv_report::checkText (const std::vector<CheckResult>& results)
{
    juce::StringArray header { "row_type", "input", "status", "failures", "error", "format", "sample_rate_hz", "channels", "bits", "duration_s" };
    // A check has one set of figures, so the stat columns carry no prefix.
    addStatNames (header, {});
    auto text = row (header);

    for (const auto& r : results)
    {
        juce::StringArray failures;
        for (const auto& f : r.failures)
            failures.add (f.message);
        // Empty for an unreadable or lossy (bits 0) file. Float depths get an "f", e.g. "32f".
        const auto bits = ! r.readable || r.bits == 0 ? juce::String() : r.isFloat ? juce::String (r.bits) + "f" : juce::String (r.bits);
        juce::StringArray fields { "file", r.file.getFullPathName(), ! r.readable ? "error" : r.passed() ? "pass" : "fail",
                                   failures.joinIntoString ("; "), r.error, r.format,
                                   r.readable ? juce::String (juce::roundToInt (r.sampleRate)) : juce::String(),
                                   r.readable ? juce::String (r.channels) : juce::String(), bits,
                                   r.readable ? number ((double) r.frames / r.sampleRate) : juce::String() };
        addStats (fields, r.readable ? std::optional<LoudnessStats> (r.loudness) : std::nullopt);
        text << row (fields);
    }
    return text;
}

void csv_report::write (const juce::File& file, const juce::String& text, CommitSet& outputs)
{
    // The text goes into the temporary that out holds. Moving out into outputs hands it to the
    // run's CommitSet.
    AtomicOutput out (file);
    out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
    outputs.add (std::move (out));
}
