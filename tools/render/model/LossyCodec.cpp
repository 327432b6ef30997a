/*
 * Maps each lossy codec to its option name, printed name and kbps range through one table, and
 * checks and parses codec settings against it. infoOf finds a codec's row; name, displayName and
 * defaultBitrateKbps read from it. checkBitrate holds a bitrate to that row's range, or to MP3's
 * fixed frame bitrates, and throws UsageError otherwise. parseList turns a comma-separated option
 * into settings, each checked and none repeated. highestKbps narrows a codec's ceiling by encoding
 * rate and channel count.
 */
#include "model/LossyCodec.h"

#include "common/RenderError.h"

#include <algorithm>

namespace
{
    // One row per codec: the lowercase name parseList matches, the name printed in messages, the
    // accepted kbps range and the default.
    struct CodecInfo
    {
        LossyCodec codec;
        const char* name;
        const char* displayName;
        int lowestKbps, highestKbps, defaultKbps;
    };

    // The ranges are those the encoders take for a stereo stream at 44.1 or 48 kHz: libavcodec's
    // AAC encoder clamps above 512 kbps, libopus takes up to 510 kbps for two channels, libvorbis
    // manages no managed bitrate outside about 64-500 kbps; MP3 has its fixed set of frame bitrates.
    constexpr CodecInfo codecs[] = {
        { LossyCodec::aac, "aac", "AAC", 32, 512, 256 },
        { LossyCodec::mp3, "mp3", "MP3", 32, 320, 320 },
        { LossyCodec::opus, "opus", "Opus", 6, 510, 160 },
        { LossyCodec::vorbis, "vorbis", "Vorbis", 64, 500, 0 },
    };

    // The bitrates an MPEG-1 Layer III frame can state (MP3 at 32, 44.1 and 48 kHz).
    constexpr int mp3Bitrates[] = { 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320 };

    // A linear scan of four rows; a codec value absent from the table gets the first row, AAC.
    const CodecInfo& infoOf (LossyCodec codec)
    {
        for (const auto& c : codecs)
            if (c.codec == codec)
                return c;
        return codecs[0];
    }

    // For error messages: "aac, mp3, opus, vorbis".
    juce::String namesText()
    {
        juce::StringArray names;
        for (const auto& c : codecs)
            names.add (c.name);
        return names.joinIntoString (", ");
    }
}

const char* lossy_codec::name (LossyCodec codec) { return infoOf (codec).name; }
const char* lossy_codec::displayName (LossyCodec codec) { return infoOf (codec).displayName; }
int lossy_codec::defaultBitrateKbps (LossyCodec codec) { return infoOf (codec).defaultKbps; }

juce::String lossy_codec::describe (const CodecSetting& setting)
{
    // A zero bitrate is described as quality 6 rather than as a rate; Vorbis's default bitrate is
    // 0, so its default setting reads "Vorbis quality 6".
    if (setting.bitrateKbps == 0)
        return juce::String (displayName (setting.codec)) + " quality 6";
    return juce::String (setting.bitrateKbps) + " kbps " + displayName (setting.codec);
}

void lossy_codec::checkBitrate (LossyCodec codec, int kbps, const juce::String& what)
{
    const auto& info = infoOf (codec);
    // MP3 is checked by membership in the frame set, not by the table range: 40 passes, while 33
    // fails with all fourteen rates listed.
    if (codec == LossyCodec::mp3)
    {
        if (std::find (std::begin (mp3Bitrates), std::end (mp3Bitrates), kbps) != std::end (mp3Bitrates))
            return;
        juce::StringArray rates;
        for (const int r : mp3Bitrates)
            rates.add (juce::String (r));
        throw UsageError (what + ": an MP3 frame states one of " + rates.joinIntoString (", ") + " kbps, not " + juce::String (kbps));
    }
    if (kbps < info.lowestKbps || kbps > info.highestKbps)
        throw UsageError (what + ": the " + info.displayName + " encoder takes " + juce::String (info.lowestKbps) + " to "
                          + juce::String (info.highestKbps) + " kbps, not " + juce::String (kbps));
}

int lossy_codec::highestKbps (LossyCodec codec, int encodingRate, int channels)
{
    const auto& info = infoOf (codec);
    if (codec == LossyCodec::mp3)
        return encodingRate >= 32000 ? 320 : encodingRate >= 16000 ? 160 : 64;
    if (codec == LossyCodec::aac)
        return juce::jmin (info.highestKbps, (int) (6LL * channels * encodingRate / 1000)); // 6144 bits per channel per 1024 samples
    if (codec == LossyCodec::opus)
        return juce::jmin (info.highestKbps, 256 * channels);
    return info.highestKbps;
}

std::vector<CodecSetting> lossy_codec::parseList (const juce::String& text, const juce::String& option)
{
    std::vector<CodecSetting> list;
    auto items = juce::StringArray::fromTokens (text, ",", "");
    // Trimming lets "aac:256, mp3:320" parse, and turns an item of only spaces into an empty one,
    // refused below.
    items.trim();
    for (const auto& item : items)
    {
        if (item.isEmpty())
            throw UsageError (option + " expects CODEC:KBPS items such as aac:256,mp3:320,opus:160, got '" + text + "'");
        const auto codecName = item.upToFirstOccurrenceOf (":", false, false).trim().toLowerCase();
        const auto bitrateText = item.fromFirstOccurrenceOf (":", false, false).trim();
        // The codec is looked up before the bitrate's syntax is checked, so an unknown codec is
        // the error reported first.
        const auto* info = std::find_if (std::begin (codecs), std::end (codecs), [&] (const CodecInfo& c) { return codecName == c.name; });
        if (info == std::end (codecs))
            throw UsageError (option + ": unknown codec '" + codecName + "' in '" + item + "' (knows " + namesText() + ")");
        // Digits only, so no sign or decimal point; at most six of them, so getIntValue cannot
        // overflow before checkBitrate rejects a value that large.
        if (! item.containsChar (':') || bitrateText.isEmpty() || ! bitrateText.containsOnly ("0123456789") || bitrateText.length() > 6)
            throw UsageError (option + " expects CODEC:KBPS items such as aac:256, got '" + item + "'");
        const CodecSetting setting { info->codec, bitrateText.getIntValue() };
        checkBitrate (setting.codec, setting.bitrateKbps, option + " " + item);
        // Settings are compared as codec and bitrate together: aac:256,aac:128 is accepted,
        // aac:256,aac:256 is not.
        for (const auto& earlier : list)
            if (earlier == setting)
                throw UsageError (option + " names " + codecName + ":" + bitrateText + " twice");
        list.push_back (setting);
    }
    // Reached when the text yields no items at all.
    if (list.empty())
        throw UsageError (option + " expects CODEC:KBPS items such as aac:256,mp3:320,opus:160");
    return list;
}
