#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

// The lossy codecs a master is delivered through: written as files (.mp3, .m4a, .opus, .ogg) or
// only encoded and decoded in memory to check what a distributor's encoder makes of the master.
enum class LossyCodec { aac, mp3, opus, vorbis };

// One codec at one bitrate. A bitrate of 0 means the codec's own default setting (Vorbis: its
// quality 6, a variable bitrate).
struct CodecSetting
{
    LossyCodec codec = LossyCodec::aac;
    int bitrateKbps = 0;

    bool operator== (const CodecSetting& other) const { return codec == other.codec && bitrateKbps == other.bitrateKbps; }
};

namespace lossy_codec
{
    const char* name (LossyCodec codec);         // "aac", "mp3", "opus", "vorbis", as --codec-safe names them
    const char* displayName (LossyCodec codec);  // "AAC", "MP3", "Opus", "Vorbis"
    int defaultBitrateKbps (LossyCodec codec);   // what an output file gets without --bitrate (0 for Vorbis: quality 6)

    // "320 kbps MP3", "Vorbis quality 6"
    juce::String describe (const CodecSetting& setting);

    // Throws UsageError, saying what the codec's encoder takes, when it cannot encode at `kbps`.
    void checkBitrate (LossyCodec codec, int kbps, const juce::String& what);

    // The highest bitrate the codec carries for a stream of `channels` encoded at `encodingRate`
    // Hz: MPEG-2 and 2.5 Layer III frames (16 to 24 kHz, 8 to 12 kHz) state at most 160 and 64
    // kbps, libavcodec's AAC encoder holds a frame of 1024 samples to 6144 bits per channel, and
    // libopus takes at most 256 kbps per channel.
    int highestKbps (LossyCodec codec, int encodingRate, int channels = 2);

    // "aac:256,mp3:320,opus:160": each codec once, each with a bitrate its encoder takes.
    // Throws UsageError naming the item that is wrong and what would be right.
    std::vector<CodecSetting> parseList (const juce::String& text, const juce::String& option);
}
