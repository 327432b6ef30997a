#include "report/JsonReport.h"

#include "audio/AtomicOutput.h"
#include "common/NumberText.h"
#include "common/RenderError.h"
#include "host/HostedPlugin.h"

#include <cmath>

namespace
{
    // Two decimals: finer than any meter reading means. Written as the shortest decimal that
    // reads back (see jsonText), so -18.4 stays "-18.4".
    juce::var number (double v)
    {
        return std::round (v * 100.0) / 100.0;
    }

    // JSON as JUCE writes it, except numbers: JUCE prints doubles with up to 17 significant
    // digits ("-18.399999999999999"); these get the shortest decimal that reads back the same.
    void writeJson (juce::String& out, const juce::var& v, int indent)
    {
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

    juce::var codecSetting (const CodecSetting& c)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("codec", lossy_codec::name (c.codec));
        o->setProperty ("bitrate_kbps", c.bitrateKbps > 0 ? juce::var (c.bitrateKbps) : juce::var());
        return juce::var (o);
    }

    juce::var codecCheck (const CodecCheck& c)
    {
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
        o->setProperty ("input", r.input.getFullPathName());
        o->setProperty ("output", r.output.getFullPathName());
        o->setProperty ("status", r.ok ? "ok" : "error");
        if (! r.ok)
            o->setProperty ("error", r.error);
        juce::Array<juce::var> warnings;
        for (const auto& w : r.warnings)
            warnings.add (w);
        o->setProperty ("warnings", warnings);
        o->setProperty ("input_gain_db", r.ok ? number (r.inputGainDb) : juce::var());
        o->setProperty ("output_gain_db", r.ok ? number (r.outputGainDb) : juce::var());
        o->setProperty ("renders", r.renders);
        o->setProperty ("input_stats", r.ok ? loudness (r.inputLoudness) : juce::var());
        o->setProperty ("output_stats", r.ok ? loudness (r.outputLoudness) : juce::var());
        juce::Array<juce::var> codecs;
        for (const auto& c : r.codecChecks)
            codecs.add (codecCheck (c));
        o->setProperty ("codec_checks", codecs);
        o->setProperty ("decoded_sample_rate", r.ok && r.decodedRate > 0.0 ? juce::var (r.decodedRate) : juce::var());
        return juce::var (o);
    }
}

juce::var json_report::settings (const HostedPlugin& plugin, const JobSettings& job)
{
    auto* parameters = new juce::DynamicObject();
    for (const auto& p : plugin.parameters())
    {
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
    o->setProperty ("bits", job.format.isLossy() ? juce::var() : juce::var (job.format.isFloat ? juce::String ("32f") : juce::String (job.format.bits)));
    o->setProperty ("dither", ! job.format.isFloat && job.format.dither);
    o->setProperty ("dither_silence", ! job.format.isFloat && job.format.dither && job.format.ditherSilence);
    o->setProperty ("target_lufs", job.targetLufs.has_value() ? juce::var (*job.targetLufs) : juce::var());
    o->setProperty ("max_true_peak_dbtp", job.maxTruePeakDbtp.has_value() ? juce::var (*job.maxTruePeakDbtp) : juce::var());
    o->setProperty ("block_size", job.blockSize);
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
    return juce::var (o);
}

juce::String json_report::text (const juce::var& settings, const std::vector<FileResult>& files, const juce::var& album)
{
    juce::Array<juce::var> entries;
    for (const auto& r : files)
        entries.add (fileEntry (r));

    auto* root = new juce::DynamicObject();
    root->setProperty ("settings", settings);
    if (! album.isVoid())
        root->setProperty ("album", album);
    root->setProperty ("files", entries);
    juce::String out;
    writeJson (out, juce::var (root), 0);
    return out + "\n";
}

void json_report::write (const juce::File& file, const juce::var& settings, const std::vector<FileResult>& files,
                         CommitSet& outputs, const juce::var& album)
{
    AtomicOutput out (file);
    if (! out.temporaryFile().replaceWithText (text (settings, files, album), false, false, "\n"))
        throw RenderError ("cannot write the report " + file.getFullPathName());
    outputs.add (std::move (out));
}
