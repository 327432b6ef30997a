/*
 * Builds the --json reports of a render run and of a check as juce::var trees of DynamicObjects,
 * then serialises them with writeJson so that doubles print in their shortest form. Callers build
 * settings and album beforehand and pass them to text or write, which add the renderer, the
 * interruption and one entry per FileResult. checkText assembles the limits and one entry per
 * CheckResult. Both write paths give the text to writeReport, which puts it in an AtomicOutput
 * added to the run's CommitSet. Absent values are void vars that print as null, so every entry
 * keeps the same keys.
 */
#include "report/JsonReport.h"

#include "audio/AtomicOutput.h"
#include "common/NumberText.h"
#include "common/RenderError.h"
#include "host/HostedPlugin.h"

#include <cmath>
#include <cstring>

namespace
{
    // Two decimals unless asked: finer than any meter reading means. Written as the shortest
    // decimal that reads back (see writeJson), so -18.4 stays "-18.4".
    juce::var number (double v, int decimals = 2)
    {
        // For example, v = -18.404 with 2 decimals: scale 100, round(-1840.4) = -1840, divided by
        // 100 gives -18.4. Durations pass 6 decimals.
        const double scale = std::pow (10.0, decimals);
        return std::round (v * scale) / scale;
    }

    // JSON as JUCE writes it, except numbers: JUCE prints doubles with up to 17 significant
    // digits ("-18.399999999999999"); these get the shortest decimal that reads back the same.
    void writeJson (juce::String& out, const juce::var& v, int indent)
    {
        // Children are indented two spaces beyond their parent, and the closing bracket sits at
        // the parent's indent. An empty object or array stays on one line as {} or [].
        const auto newline = "\n" + juce::String::repeatedString (" ", indent + 2);
        if (auto* object = v.getDynamicObject())
        {
            const auto& properties = object->getProperties();
            if (properties.isEmpty())
            {
                out << "{}";
                return;
            }
            out << "{";
            for (int i = 0; i < properties.size(); ++i)
            {
                // Keys come out in the order setProperty added them, so that call order fixes the
                // report's key order.
                out << (i > 0 ? "," : "") << newline << juce::JSON::toString (properties.getName (i).toString()) << ": ";
                writeJson (out, properties.getValueAt (i), indent + 2);
            }
            out << "\n" << juce::String::repeatedString (" ", indent) << "}";
        }
        else if (auto* array = v.getArray())
        {
            if (array->isEmpty())
            {
                out << "[]";
                return;
            }
            out << "[";
            for (int i = 0; i < array->size(); ++i)
            {
                out << (i > 0 ? "," : "") << newline;
                writeJson (out, array->getReference (i), indent + 2);
            }
            out << "\n" << juce::String::repeatedString (" ", indent) << "]";
        }
        else if (v.isDouble())
            out << shortestDecimal ((double) v);
        else
            out << juce::JSON::toString (v); // strings, whole numbers, booleans, null
    }

    juce::var optionalNumber (const std::optional<double>& v)
    {
        // The void var prints as null, so a missing figure keeps its key.
        return v.has_value() ? number (*v) : juce::var();
    }

    juce::var loudness (const LoudnessStats& s)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("integrated_lufs", optionalNumber (s.integratedLufs));
        o->setProperty ("loudness_range_lu", optionalNumber (s.loudnessRangeLu));
        o->setProperty ("max_short_term_lufs", optionalNumber (s.maxShortTermLufs));
        o->setProperty ("max_momentary_lufs", optionalNumber (s.maxMomentaryLufs));
        o->setProperty ("sample_peak_dbfs", optionalNumber (s.samplePeakDbfs));
        o->setProperty ("true_peak_dbtp", optionalNumber (s.truePeakDbtp));
        return juce::var (o);
    }

    // What the clipper did, as the summary tells it: values counted where it clips (at x4, four
    // per input sample and channel), and the sidechain's reduction.
    juce::var clipping (const RenderStats& s)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("clipped_samples", s.clippedSamples);
        // Two channels times frames times the clip rate factor, e.g. 48000 frames at x4 gives
        // 384000. This is the count that clipped_samples is out of.
        o->setProperty ("counted_samples", 2 * s.length * s.clipRateFactor);
        o->setProperty ("oversampling", s.clipRateFactor);
        o->setProperty ("max_reduction_db", number (s.maxReductionDb));
        o->setProperty ("mean_reduction_db", number (s.meanReductionDb()));
        return juce::var (o);
    }

    juce::var lines (const juce::StringArray& text)
    {
        juce::Array<juce::var> array;
        for (const auto& line : text)
            array.add (line);
        // Converted to a var array so that it can be set as a property.
        return array;
    }

    void writeReport (const juce::File& file, const juce::String& text, CommitSet& outputs)
    {
        AtomicOutput out (file);
        out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
        outputs.add (std::move (out));
    }

    juce::var codecSetting (const CodecSetting& c)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("codec", lossy_codec::name (c.codec));
        // A bitrate of 0, the codec default such as Vorbis quality 6, prints as null.
        o->setProperty ("bitrate_kbps", c.bitrateKbps > 0 ? juce::var (c.bitrateKbps) : juce::var());
        return juce::var (o);
    }

    juce::var codecCheck (const CodecCheck& c)
    {
        // Reuses the codec and bitrate object and adds the encoder and decoded figures to it.
        // entry holds a reference to that object, so o stays valid while entry lives.
        auto entry = codecSetting (c.setting);
        auto* o = entry.getDynamicObject();
        o->setProperty ("encoder", c.encoder);
        o->setProperty ("sample_rate", c.sampleRate);
        o->setProperty ("true_peak_dbtp", optionalNumber (c.decoded.truePeakDbtp));
        o->setProperty ("integrated_lufs", optionalNumber (c.decoded.integratedLufs));
        o->setProperty ("sample_peak_dbfs", optionalNumber (c.decoded.samplePeakDbfs));
        return entry;
    }

    juce::var fileEntry (const FileResult& r)
    {
        auto* o = new juce::DynamicObject();
        // Wraps a value so that it is null for a file that did not come out ok, while its key is
        // kept.
        auto ifOk = [&] (const juce::var& v) { return r.ok ? v : juce::var(); };
        o->setProperty ("input", r.input.getFullPathName());
        // Only a file that exists is named as the output.
        o->setProperty ("output", ifOk (r.output.getFullPathName()));
        // A failed or unrendered file has a null output, and its planned path goes under
        // intended_output instead.
        if (! r.ok)
            o->setProperty ("intended_output", r.output.getFullPathName());
        // "error" is added only for a real failure; a file that was not rendered has no error
        // text.
        o->setProperty ("status", r.ok ? "ok" : (r.notRendered ? "not rendered" : "error"));
        if (! r.ok && ! r.notRendered)
            o->setProperty ("error", r.error);
        o->setProperty ("warnings", lines (r.warnings));
        o->setProperty ("input_channels", ifOk (r.inputChannels));
        o->setProperty ("output_channels", ifOk (r.inputChannels)); // a mono input is played on both, written as one
        o->setProperty ("input_sample_rate", ifOk (r.stats.sampleRate));
        o->setProperty ("output_sample_rate", ifOk (r.outputSampleRate));
        // Microseconds: the frames can be counted back from it at any rate up to 192 kHz.
        o->setProperty ("duration_seconds", ifOk (r.stats.sampleRate > 0.0 ? number ((double) r.stats.length / r.stats.sampleRate, 6) : juce::var()));
        o->setProperty ("input_gain_db", ifOk (number (r.inputGainDb)));
        o->setProperty ("output_gain_db", ifOk (number (r.outputGainDb)));
        // Renders are reported whether or not the file came out ok.
        o->setProperty ("renders", r.renders);
        o->setProperty ("wall_seconds", ifOk (number (r.wallSeconds)));
        o->setProperty ("input_stats", ifOk (loudness (r.inputLoudness)));
        o->setProperty ("output_stats", ifOk (loudness (r.outputLoudness)));
        o->setProperty ("clipping", ifOk (clipping (r.stats)));
        o->setProperty ("pre_gain_db", ifOk (number (r.preGainDb)));
        // Always an array, empty when no codec was checked, and not gated by ok.
        juce::Array<juce::var> codecs;
        for (const auto& c : r.codecChecks)
            codecs.add (codecCheck (c));
        o->setProperty ("codec_checks", codecs);
        // A decodedRate of 0 means nothing was decoded and prints as null.
        o->setProperty ("decoded_sample_rate", r.ok && r.decodedRate > 0.0 ? juce::var (r.decodedRate) : juce::var());
        const bool lossy = r.ok && r.lossySetting.has_value();
        // lossySetting is dereferenced only after lossy has confirmed it holds a value.
        o->setProperty ("bitrate_kbps", lossy && r.lossySetting->bitrateKbps > 0 ? juce::var (r.lossySetting->bitrateKbps) : juce::var());
        // The average bitrate is rounded to one decimal, e.g. 318.46 becomes 318.5.
        o->setProperty ("average_bitrate_kbps", lossy ? number (r.averageKbps, 1) : juce::var());
        o->setProperty ("target_note", r.ok && r.targetNote.isNotEmpty() ? juce::var (r.targetNote) : juce::var());
        return juce::var (o);
    }

    juce::var renderer()
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("name", "sorvandilumetrix-render");
        o->setProperty ("version", SORV_RENDER_VERSION);
        return juce::var (o);
    }

    juce::var signalName (int signal)
    {
        // glibc's sigabbrev_np gives the name without its "SIG" prefix, e.g. "INT" for SIGINT, and
        // null for a number it does not know. That case falls back to "signal N".
        const char* abbreviation = ::sigabbrev_np (signal);
        return abbreviation != nullptr ? "SIG" + juce::String (abbreviation) : "signal " + juce::String (signal);
    }

    juce::String limitName (CheckFailure::Limit limit)
    {
        switch (limit)
        {
            case CheckFailure::Limit::loudness: return "loudness";
            case CheckFailure::Limit::truePeak: return "true_peak";
            case CheckFailure::Limit::rate:     return "rate";
            case CheckFailure::Limit::bits:     return "bits";
            case CheckFailure::Limit::damage:   return "damage";
            case CheckFailure::Limit::staleTag: return "stale_tag";
        }
        return {};
    }

    juce::var bitsText (int bits, bool isFloat)
    {
        // Bits are written as strings, e.g. "24", or "32f" for float.
        return isFloat ? juce::var (juce::String (bits) + "f") : juce::var (juce::String (bits));
    }

    juce::var checkEntry (const CheckResult& r)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("input", r.file.getFullPathName());
        o->setProperty ("status", ! r.readable ? "error" : r.passed() ? "pass" : "fail");
        if (! r.readable)
            o->setProperty ("error", r.error);
        o->setProperty ("warnings", lines (r.warnings));
        o->setProperty ("format", r.readable ? juce::var (r.format) : juce::var());
        o->setProperty ("sample_rate_hz", r.readable ? juce::var (juce::roundToInt (r.sampleRate)) : juce::var());
        o->setProperty ("channels", r.readable ? juce::var (r.channels) : juce::var());
        o->setProperty ("bits", r.readable && r.bits > 0 ? bitsText (r.bits, r.isFloat) : juce::var());
        // Two decimals here, where the render entries give six.
        o->setProperty ("duration_s", r.readable ? number ((double) r.frames / r.sampleRate) : juce::var());
        o->setProperty ("stats", r.readable ? loudness (r.loudness) : juce::var());
        juce::Array<juce::var> failures;
        for (const auto& f : r.failures)
        {
            auto* failure = new juce::DynamicObject();
            failure->setProperty ("limit", limitName (f.limit));
            failure->setProperty ("message", f.message);
            failures.add (juce::var (failure));
        }
        o->setProperty ("failures", failures);
        return juce::var (o);
    }
}

juce::var json_report::settings (const HostedPlugin& plugin, const JobSettings& job)
{
    auto* parameters = new juce::DynamicObject();
    for (const auto& p : plugin.parameters())
    {
        // Under a target loudness the input gain is chosen per file, so the setting is null here.
        if (p.id == "inputGain" && job.targetLufs.has_value())
            parameters->setProperty (p.id, juce::var()); // chosen per file: see input_gain_db
        else if (p.isSwitch)
            parameters->setProperty (p.id, p.parameter->getValue() >= 0.5f);
        else
            parameters->setProperty (p.id, number (parseNumberWithUnit (p.currentText()).value_or (NumberWithUnit {}).value));
    }

    auto* o = new juce::DynamicObject();
    o->setProperty ("parameters", juce::var (parameters));
    o->setProperty ("format", job.format.extension());
    // Lossy formats have no bit depth and print null. Float prints "32f", and integer depths print
    // as strings.
    o->setProperty ("bits", job.format.isLossy() ? juce::var() : juce::var (job.format.isFloat ? juce::String ("32f") : juce::String (job.format.bits)));
    o->setProperty ("dither", ! job.format.isFloat && job.format.dither);
    // True only where dither is applied at all, i.e. for an integer format with dither on.
    o->setProperty ("dither_silence", ! job.format.isFloat && job.format.dither && job.format.ditherSilence);
    o->setProperty ("target_lufs", job.targetLufs.has_value() ? juce::var (*job.targetLufs) : juce::var());
    o->setProperty ("max_true_peak_dbtp", job.maxTruePeakDbtp.has_value() ? juce::var (*job.maxTruePeakDbtp) : juce::var());
    o->setProperty ("block_size", job.blockSize);
    o->setProperty ("rate", job.rate.has_value() ? juce::var (*job.rate) : juce::var());
    // Reads bitrate_kbps from the codec setting's object, so a codec default of 0 prints null here
    // too.
    o->setProperty ("bitrate_kbps", job.format.isLossy() ? codecSetting (job.format.codecSetting())["bitrate_kbps"] : juce::var());
    juce::Array<juce::var> codecs;
    for (const auto& c : job.codecChecks)
        codecs.add (codecSetting (c));
    o->setProperty ("codec_safe", codecs);
    return juce::var (o);
}

juce::var json_report::album (const AlbumResult& a)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("input_gain_db", number (a.inputGainDb));
    o->setProperty ("output_gain_db", number (a.outputGainDb));
    o->setProperty ("integrated_lufs", optionalNumber (a.integratedLufs));
    o->setProperty ("true_peak_dbtp", optionalNumber (a.truePeakDbtp));
    o->setProperty ("renders", a.renders);
    o->setProperty ("pre_gain_db", number (a.preGainDb));
    return juce::var (o);
}

juce::String json_report::text (const juce::var& settings, const std::vector<FileResult>& files, const juce::var& album,
                               int interruptSignal)
{
    juce::Array<juce::var> entries;
    for (const auto& r : files)
        entries.add (fileEntry (r));

    auto* root = new juce::DynamicObject();
    root->setProperty ("renderer", renderer());
    // A signal number of 0 means the run was not interrupted.
    root->setProperty ("interrupted", interruptSignal != 0);
    root->setProperty ("interrupt_signal", interruptSignal != 0 ? signalName (interruptSignal) : juce::var());
    root->setProperty ("settings", settings);
    // A void album omits the key entirely, unlike the other absent values, which print null.
    if (! album.isVoid())
        root->setProperty ("album", album);
    root->setProperty ("files", entries);
    juce::String out;
    writeJson (out, juce::var (root), 0);
    return out + "\n";
}

void json_report::write (const juce::File& file, const juce::var& settings, const std::vector<FileResult>& files,
                         CommitSet& outputs, const juce::var& album, int interruptSignal)
{
    writeReport (file, text (settings, files, album, interruptSignal), outputs);
}

juce::String json_report::checkText (const CheckLimits& limits, const std::vector<CheckResult>& results)
{
    auto* l = new juce::DynamicObject();
    l->setProperty ("preset", limits.preset.isNotEmpty() ? juce::var (limits.preset) : juce::var());
    l->setProperty ("target_lufs", limits.targetLufs.has_value() ? juce::var (*limits.targetLufs) : juce::var());
    // The tolerance is given only alongside a target, since it applies to the target.
    l->setProperty ("tolerance_lu", limits.targetLufs.has_value() ? juce::var (limits.toleranceLu) : juce::var());
    l->setProperty ("max_true_peak_dbtp", limits.maxTruePeakDbtp.has_value() ? juce::var (*limits.maxTruePeakDbtp) : juce::var());
    l->setProperty ("rate_hz", limits.rate.has_value() ? juce::var (*limits.rate) : juce::var());
    // A bits limit of 32 is taken to mean float and printed as "32f".
    l->setProperty ("bits", limits.bits.has_value() ? bitsText (*limits.bits, *limits.bits == 32) : juce::var());

    juce::Array<juce::var> entries;
    for (const auto& r : results)
        entries.add (checkEntry (r));

    auto* root = new juce::DynamicObject();
    // The check report has only two keys: the limits applied and one entry per checked file.
    root->setProperty ("limits", juce::var (l));
    root->setProperty ("checked", entries);
    juce::String out;
    writeJson (out, juce::var (root), 0);
    return out + "\n";
}

void json_report::writeCheck (const juce::File& file, const CheckLimits& limits, const std::vector<CheckResult>& results, CommitSet& outputs)
{
    writeReport (file, checkText (limits, results), outputs);
}
