/*
 * Builds the plain-text reports the command prints: a multi-line block for a single render, one
 * line per file and a total line for a batch, and one line for an album. Helpers in the anonymous
 * namespace turn numbers into text: a sign that agrees with the printed digits, dBFS from linear
 * levels, and "none" for measurements that do not exist. The loudness table is built from
 * fixed-width cells so the input and output columns line up. The functions only read FileResult,
 * AlbumResult and JobSettings and keep nothing between calls.
 */
#include "report/Summary.h"

#include "common/NumberText.h"
#include "common/StandardStream.h"
#include "convert/RateConverter.h"

#include <cmath>

namespace
{
    // "+0.00" rather than "-0.00": the sign follows the digits printed.
    juce::String signedNumber (double v, int decimals)
    {
        const auto text = fixedDecimal (v, decimals);
        // Tests the formatted text rather than v, so the prefix always agrees with the digits
        // shown; for example, 3.456 at 2 decimals gets "+" in front of its digits.
        return (text.startsWithChar ('-') ? "" : "+") + text;
    }

    juce::String dbfs (double linear)
    {
        // A zero or negative linear level has no logarithm and reads as silent; 0.5 gives 20 *
        // log10 (0.5), about -6.02, printed as "-6.02 dBFS".
        return linear > 0.0 ? signedNumber (20.0 * std::log10 (linear), 2) + " dBFS" : juce::String ("none (silent)");
    }

    // A measured value with its unit, or "none" where it does not exist.
    juce::String value (const std::optional<double>& v, const char* unit, bool withSign = false)
    {
        if (! v.has_value())
            return "none";
        return (withSign ? signedNumber (*v, 2) : fixedDecimal (*v, 2)) + " " + unit;
    }

    // One cell of the loudness table: numbers right-aligned on their last digit, units after them.
    juce::String cell (const std::optional<double>& v, const char* unit, bool withSign)
    {
        const auto number = v.has_value() ? (withSign ? signedNumber (*v, 2) : fixedDecimal (*v, 2)) : juce::String ("none");
        // The number is right-aligned in 10 characters and the unit padded to 5, so each cell is
        // 16 wide. A missing value gets a blank unit, so "none" stands without one.
        return number.paddedLeft (' ', 10) + " " + juce::String (v.has_value() ? unit : "").paddedRight (' ', 5);
    }

    juce::String row (const char* name, const std::optional<double>& input, const std::optional<double>& output,
                      const char* unit, bool withSign = false)
    {
        // The name column is 16 wide after a four-space indent. The output cell is trimmed so rows
        // end without trailing spaces.
        return "    " + juce::String (name).paddedRight (' ', 16) + cell (input, unit, withSign) + cell (output, unit, withSign).trimEnd() + "\n";
    }

    juce::String rendersText (int renders)
    {
        return juce::String (renders) + (renders == 1 ? " render" : " renders");
    }

    // How long the job took against the audio it rendered, every render of it counted (a
    // search renders the file several times before the one that is written).
    juce::String speed (double audioSeconds, double wallSeconds, int renders, int decimals)
    {
        // Zero wall time prints 0.0x rather than dividing by zero.
        return fixedDecimal (audioSeconds, decimals) + " s rendered in " + fixedDecimal (wallSeconds, decimals) + " s ("
             + fixedDecimal (wallSeconds > 0.0 ? audioSeconds / wallSeconds : 0.0, 1) + "x real time, " + rendersText (renders) + ")";
    }

    double audioSecondsOf (const FileResult& r)
    {
        // The length in frames over the rate; 441000 frames at 44100 Hz give 10 s. An unknown rate
        // (0) gives 0 s rather than a division by zero.
        return r.stats.sampleRate > 0.0 ? (double) r.stats.length / r.stats.sampleRate : 0.0;
    }

    bool converted (const FileResult& r)
    {
        // Only a positive output rate that differs from the input rate counts, so an output rate
        // of 0 never prints a rate line.
        return r.outputSampleRate > 0.0 && ! juce::exactlyEqual (r.outputSampleRate, r.stats.sampleRate);
    }

    juce::String hertz (double rate)
    {
        return fixedDecimal (rate, 0) + " Hz";
    }

    // "256 kbps AAC (aac, 48000 Hz): true peak -1.02 dBTP, sample peak -3.10 dBFS, -13.98 LUFS"
    juce::String codecLine (const CodecCheck& c)
    {
        return lossy_codec::describe (c.setting) + " (" + c.encoder + ", " + fixedDecimal (c.sampleRate, 0) + " Hz): true peak "
             + value (c.decoded.truePeakDbtp, "dBTP", true) + ", sample peak " + value (c.decoded.samplePeakDbfs, "dBFS", true)
             + ", " + value (c.decoded.integratedLufs, "LUFS");
    }

    // The format as the file holds it: a lossy file at the bitrate its encoder applied, and what
    // it wrote on average where that is not the bitrate set (a quality setting, a rate-limited
    // encoder).
    juce::String writtenAs (const FileResult& r, const JobSettings& settings)
    {
        auto format = settings.format;
        // Where the encoder's own setting exists, its bitrate replaces the job's, so describe()
        // shows what was applied.
        if (r.lossySetting.has_value())
            format.bitrateKbps = r.lossySetting->bitrateKbps;
        auto text = format.describe();
        const auto nominal = r.lossySetting.has_value() ? r.lossySetting->bitrateKbps : 0;
        // Adds the average only when it is known and there is either no nominal bitrate or a gap
        // of more than 5 %. With 256 kbps nominal, 262 is within 12.8 and is not shown; 230 is
        // shown.
        if (r.averageKbps > 0.0 && (nominal == 0 || std::abs (r.averageKbps - nominal) > 0.05 * nominal))
            text << " (" << fixedDecimal (r.averageKbps, 0) << " kbps on average)";
        return text;
    }

    juce::String missingLoudnessNote (const char* which, const LoudnessStats& s, const RenderStats& stats)
    {
        if (s.integratedLufs.has_value())
            return {};
        // Fewer frames than 0.4 s means not even one gating block fits. Otherwise the missing
        // value is put down to silence; at 48000 Hz, 19000 frames is under the 19200 limit.
        const bool short_ = stats.sampleRate > 0.0 && (double) stats.length < 0.4 * stats.sampleRate;
        return juce::String ("  note       the ") + which + " has no integrated loudness: "
             + (short_ ? "it is shorter than one 400 ms gating block" : "it is silent (nothing above the -70 LUFS gate)") + "\n";
    }
}

juce::String summary::singleRender (const FileResult& r, const JobSettings& settings, const juce::String& pluginSettings)
{
    const auto& stats = r.stats;
    const auto& in = r.inputLoudness;
    const auto& out = r.outputLoudness;
    // Clips are counted where they happen: at x4, four values per input sample.
    const double totalValues = 2.0 * (double) stats.length * stats.clipRateFactor;
    // A factor of 1 means clips were counted at the file's own rate, so no rate is named.
    const auto clipRate = stats.clipRateFactor == 1 ? juce::String ("both channels counted")
                                                    : "both channels counted at x" + juce::String (stats.clipRateFactor) + ", where it clips";

    juce::String text;
    // Every line starts with a label padded to one column. The "measured as it decodes" part
    // appears only for lossy formats, and the rate line only after a conversion.
    text << standard_stream::inputName (r.input) << " -> " << standard_stream::outputName (r.output, true) << "\n"
         << "  format     " << fixedDecimal (stats.sampleRate, 0) << " Hz, "
         << (r.inputChannels == 1 ? "mono" : "stereo") << ", written as " << writtenAs (r, settings)
         << (settings.format.isLossy() ? ", measured as it decodes (" + fixedDecimal (r.decodedRate, 0) + " Hz)" : juce::String()) << "\n"
         << (converted (r) ? "  rate       " + hertz (stats.sampleRate) + " -> " + hertz (r.outputSampleRate) + ", "
                                  + RateConverter::describe() + ", after the plug-in\n" : juce::String())
         << "  settings   " << pluginSettings << "\n"
         << "  input      " << (r.inputChannels == 1 ? "mono, played on both channels: " : "") << "peak " << dbfs (stats.inputPeak) << ", RMS " << dbfs (stats.inputRms()) << "\n"
         << "  output     peak " << dbfs (stats.outputPeak) << ", RMS " << dbfs (stats.outputRms()) << "\n"
         << "  clipped    " << stats.clippedSamples << " samples of " << (juce::int64) totalValues << " ("
         << fixedDecimal (totalValues > 0.0 ? 100.0 * (double) stats.clippedSamples / totalValues : 0.0, 2)
         << " %, " << clipRate << ")\n"
         << "  reduction  max " << fixedDecimal (stats.maxReductionDb, 2) << " dB, mean "
         << fixedDecimal (stats.meanReductionDb(), 2) << " dB (by the sidechain: output against the clipped signal, 1 ms windows with signal)\n"
         << "  latency    " << stats.latency << " samples, compensated\n"
         << "  loudness   EBU R128" << juce::String ("input").paddedLeft (' ', 15) << juce::String ("output").paddedLeft (' ', 16) << "\n"
         << row ("integrated", in.integratedLufs, out.integratedLufs, "LUFS")
         << row ("range", in.loudnessRangeLu, out.loudnessRangeLu, "LU")
         << row ("max short-term", in.maxShortTermLufs, out.maxShortTermLufs, "LUFS")
         << row ("max momentary", in.maxMomentaryLufs, out.maxMomentaryLufs, "LUFS")
         << row ("sample peak", in.samplePeakDbfs, out.samplePeakDbfs, "dBFS", true)
         << row ("true peak", in.truePeakDbtp, out.truePeakDbtp, "dBTP", true)
         << (r.inputChannels == 1 ? "  note       mono in, mono out: the plug-in's two outputs are alike, and the file holds one,"
                                    " measured as the one channel it is\n" : "")
         << missingLoudnessNote ("input", in, stats)
         << missingLoudnessNote ("output", out, stats);

    // Pre-gain appears only where it was applied, that is, where it is non-zero.
    if (! juce::exactlyEqual (r.preGainDb, 0.0))
        text << "  pre-gain   " << signedNumber (r.preGainDb, 1) << " dB before the plug-in, where its Input Gain range falls short of the target\n";
    // Needs both a target and a measured output loudness. The miss is an absolute difference: a
    // -14 target against -14.23 LUFS prints "0.23 LU off".
    if (settings.targetLufs.has_value() && out.integratedLufs.has_value())
        text << "  target     " << shortestDecimal (*settings.targetLufs) << " LUFS: "
             << (! juce::exactlyEqual (r.preGainDb, 0.0) ? "pre-gain " + signedNumber (r.preGainDb, 1) + " dB, " : juce::String()) << "input gain "
             << signedNumber (r.inputGainDb, 1) << " dB gives " << fixedDecimal (*out.integratedLufs, 2) << " LUFS ("
             << fixedDecimal (std::abs (*out.integratedLufs - *settings.targetLufs), 2) << " LU off), true peak "
             << value (out.truePeakDbtp, "dBTP", true) << ", " << rendersText (r.renders) << "\n";
    if (r.targetNote.isNotEmpty())
        text << "  note       " << r.targetNote << "\n";

    // The true peak is labelled as decoded for lossy formats and as written otherwise. The codec
    // clause appears only when codec checks ran, each listed below.
    if (settings.maxTruePeakDbtp.has_value())
        text << "  ceiling    " << shortestDecimal (*settings.maxTruePeakDbtp) << " dBTP: output gain "
             << signedNumber (r.outputGainDb, 2) << " dB, true peak " << (settings.format.isLossy() ? "as decoded " : "as written ")
             << value (out.truePeakDbtp, "dBTP", true) << (r.codecChecks.empty() ? "" : " and under it as each codec decodes") << "\n";

    for (const auto& c : r.codecChecks)
        text << "  codec      " << codecLine (c) << "\n";

    text << "  duration   " << speed (audioSecondsOf (r), r.wallSeconds, r.renders, 2) << "\n";
    // A default-constructed File means no plot was asked for.
    if (settings.plotFile != juce::File())
        text << "  plot       " << settings.plotFile.getFullPathName() << "\n";
    return text;
}

juce::String summary::batchLine (const FileResult& r)
{
    // Checked before ok, so a file the interrupt never reached is not reported as a failure.
    if (r.notRendered)
        return "  not rendered  " + r.input.getFileName() + " (interrupted)\n";
    if (! r.ok)
        return "  failed  " + r.input.getFileName() + ": " + r.error + "\n";

    const auto& in = r.inputLoudness;
    const auto& out = r.outputLoudness;
    juce::String line;
    line << "  ok      " << r.input.getFileName() << " -> " << r.output.getFullPathName();
    if (converted (r))
        line << " (" << hertz (r.stats.sampleRate) << " -> " << hertz (r.outputSampleRate) << ")";
    line << "   in " << (r.inputChannels == 1 ? "(mono) " : "") << value (in.integratedLufs, "LUFS") << ", " << value (in.truePeakDbtp, "dBTP", true)
         << "   out " << value (out.integratedLufs, "LUFS") << ", " << value (out.truePeakDbtp, "dBTP", true) << "   ";
    if (! juce::exactlyEqual (r.preGainDb, 0.0))
        line << "pre-gain " << signedNumber (r.preGainDb, 1) << " dB, ";
    line << "gain " << signedNumber (r.inputGainDb, 1) << " dB";
    // Printed only when it would not round to zero at 2 decimals, that is, when its magnitude is
    // at least 0.005 dB.
    if (std::abs (r.outputGainDb) >= 0.005)
        line << ", output " << signedNumber (r.outputGainDb, 2) << " dB";
    if (! r.codecChecks.empty())
    {
        juce::StringArray peaks;
        for (const auto& c : r.codecChecks)
            peaks.add (juce::String (lossy_codec::name (c.setting.codec)) + " " + value (c.decoded.truePeakDbtp, "dBTP", true));
        line << "   decoded " << peaks.joinIntoString (", ");
    }
    line << "   " << speed (audioSecondsOf (r), r.wallSeconds, r.renders, 1) << "\n";
    if (r.targetNote.isNotEmpty())
        line << "          " << r.targetNote << "\n";
    for (const auto& w : r.warnings)
        line << "          warning: " << w << "\n";
    return line;
}

juce::String summary::batchTotal (const std::vector<FileResult>& results, int jobs, double wallSeconds, const AlbumResult* album)
{
    int ok = 0, failed = 0;
    // The album search's renders count toward the total before any file's own.
    int renders = album != nullptr ? album->searchRenders : 0;
    double audioSeconds = 0.0;
    for (const auto& r : results)
    {
        renders += r.renders;
        // Only files that rendered add audio time. Failed files add their renders and count as
        // failed. Files not rendered add their renders but count as neither.
        if (r.ok)
        {
            ++ok;
            audioSeconds += audioSecondsOf (r);
        }
        else if (! r.notRendered)
            ++failed;
    }
    // The album's search ran before the files' own jobs: its time is the batch's too.
    if (album != nullptr)
        wallSeconds += album->searchWallSeconds;

    juce::String text;
    // The count is against every file, not-rendered ones included. The renders-per-file average
    // below divides only by ok + failed; 12 renders over 4 attempted files give 3.00.
    text << "total: " << ok << " of " << (int) results.size() << " files rendered";
    if (failed > 0)
        text << ", " << failed << " failed";
    text << "; " << fixedDecimal (audioSeconds, 1) << " s of audio in " << fixedDecimal (wallSeconds, 1) << " s ("
         << fixedDecimal (wallSeconds > 0.0 ? audioSeconds / wallSeconds : 0.0, 1) << "x real time, "
         << rendersText (renders) << ", " << jobs << (jobs == 1 ? " job" : " jobs") << ")";
    // Every render a file took, the search's and the one written, on average.
    if (ok + failed > 0)
        text << "; " << fixedDecimal ((double) renders / (double) (ok + failed), 2) << " renders per file";
    text << "\n";
    return text;
}

juce::String summary::album (const AlbumResult& a, const JobSettings& settings)
{
    juce::String text;
    text << "album: every file at ";
    // As in the per-file summary, pre-gain is shown only when non-zero.
    if (! juce::exactlyEqual (a.preGainDb, 0.0))
        text << "pre-gain " << signedNumber (a.preGainDb, 1) << " dB, ";
    text << "input gain " << signedNumber (a.inputGainDb, 1) << " dB, output gain "
         << signedNumber (a.outputGainDb, 2) << " dB: " << value (a.integratedLufs, "LUFS") << " integrated over all files";
    if (settings.targetLufs.has_value())
        text << " (target " << shortestDecimal (*settings.targetLufs) << ")";
    text << ", true peak " << value (a.truePeakDbtp, "dBTP", true);
    if (settings.maxTruePeakDbtp.has_value())
        text << " (ceiling " << shortestDecimal (*settings.maxTruePeakDbtp) << ")";
    // a.renders counts the renders of each file during the album's search, not renders summed over
    // files.
    text << ", " << a.renders << " renders of each file\n";
    return text;
}
