/*
 * Fits a lossy codec's bitrate to the rate its encoder runs at: encodingRate asks libavcodec's
 * encoder, applied lowers or refuses a bitrate against lossy_codec::highestKbps, and
 * refuseUncarried and rateRefusal turn those limits into errors before any render.
 */
#include "convert/CodecFit.h"

#include "common/RenderError.h"
#include "convert/Encoder.h"

#include <cmath>

int codec_fit::encodingRate (LossyCodec codec, int masterRate)
{
    const auto* encoder = avcodec_find_encoder_by_name (Encoder::encoderNameFor (codec));
    // When this libavcodec lacks the encoder, the master's own rate is taken as the encoding rate.
    return encoder != nullptr ? Encoder::encodingRate (*encoder, masterRate) : masterRate;
}

CodecSetting codec_fit::applied (const CodecSetting& asked, bool isDefault, double masterRate, const juce::String& what, int channels)
{
    if (asked.bitrateKbps <= 0)
        return asked; // a quality setting: no bitrate to carry
    const int rate = encodingRate (asked.codec, (int) std::lround (masterRate));
    const int highest = lossy_codec::highestKbps (asked.codec, rate, channels);
    if (asked.bitrateKbps <= highest)
        return asked;
    // A default bitrate comes down without a message: with a highest of 160 kbps at the encoding
    // rate, a default of 320 is written as 160.
    if (isDefault)
        return { asked.codec, highest };
    juce::String why;
    // For MP3 the reason names the MPEG version that the code ties to the encoding rate: 2 from
    // 16000 Hz up, 2.5 below.
    if (asked.codec == LossyCodec::mp3)
        why = juce::String (rate >= 16000 ? "an MPEG-2" : "an MPEG-2.5") + " Layer III frame at " + juce::String (rate) + " Hz states at most "
            + juce::String (highest) + " kbps";
    else
        why = juce::String ("the ") + lossy_codec::displayName (asked.codec) + " encoder carries at most " + juce::String (highest)
            + " kbps for " + juce::String (channels == 1 ? "mono" : "stereo") + " at " + juce::String (rate) + " Hz";
    throw RenderError (what + ": " + lossy_codec::describe (asked) + " cannot be written: " + why
                       + "; ask for " + juce::String (highest) + " kbps or less, or a higher --rate");
}

CodecSetting codec_fit::forOutput (const OutputFormat& format, double masterRate, const juce::String& what, int channels)
{
    // A format with no bitrate of its own counts as default, so it is lowered rather than refused.
    return applied (format.codecSetting(), format.bitrateKbps <= 0, masterRate, what, channels);
}

juce::String codec_fit::checkName (const CodecSetting& setting)
{
    return juce::String ("--codec-safe ") + lossy_codec::name (setting.codec) + ":" + juce::String (setting.bitrateKbps);
}

void codec_fit::refuseUncarried (const OutputFormat& format, const std::vector<CodecSetting>& checks, double masterRate, const juce::String& output,
                                 int channels)
{
    // Only the throwing matters here; each --codec-safe check counts as asked for, so a bitrate it
    // cannot carry is refused, never lowered.
    if (format.isLossy())
        forOutput (format, masterRate, output, channels);
    for (const auto& c : checks)
        applied (c, false, masterRate, checkName (c), channels);
}

juce::String codec_fit::rateRefusal (LossyCodec codec, int rate)
{
    const int encoded = encodingRate (codec, rate);
    if (encoded == rate)
        return {};
    if (codec == LossyCodec::opus)
        return "Opus always plays at 48000 Hz (its encoder converts every master to it): leave --rate out, or give --rate 48000";
    return juce::String (lossy_codec::displayName (codec)) + " does not store " + juce::String (rate) + " Hz: its encoder would write "
         + juce::String (encoded) + " Hz; give --rate " + juce::String (encoded) + ", or leave --rate out";
}
