// Writes the audio file fuzzer's seeds into a folder: one short, valid file of every container and
// encoding the render command reads, each a few kilobytes, some with text tags. Written through
// libsndfile at test time rather than kept as binaries in the repository.
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace
{
    // One seed file: its name in the folder, a libsndfile format (container ORed with encoding),
    // channel count, sample rate, length in frames, and whether title, artist and comment strings
    // are added.
    struct Seed
    {
        const char* name;
        int format;
        int channels;
        int rate;
        int frames;
        bool tags;
    };

    // Lengths stay a few thousand frames; 4608 for the MP3 is four Layer III frames of 1152
    // samples, and 4800 for Opus is 100 ms at 48 kHz.
    constexpr Seed seeds[] = {
        { "pcm16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 1024, true },
        { "pcm24-mono.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1, 48000, 1024, false },
        { "float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 48000, 512, false },
        { "ulaw.wav", SF_FORMAT_WAV | SF_FORMAT_ULAW, 1, 8000, 1024, false },
        { "adpcm.wav", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 2, 22050, 2048, false },
        { "wavex.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 2, 44100, 1024, false },
        { "pcm16.rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, 2, 44100, 1024, false },
        { "pcm24.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_24, 2, 96000, 512, false },
        { "pcm16.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 2, 44100, 1024, true },
        { "float.aifc", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, 2, 48000, 512, false },
        { "pcm16.caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16, 2, 44100, 1024, true },
        { "alac.caf", SF_FORMAT_CAF | SF_FORMAT_ALAC_16, 2, 44100, 2048, false },
        { "pcm16.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 44100, 2048, true },
        { "pcm24-mono.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 1, 96000, 2048, false },
        { "vorbis.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 2, 44100, 4096, true },
        { "opus.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 2, 48000, 4800, true },
        { "mp3.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 2, 44100, 4608, true },
    };

    bool write (const std::string& folder, const Seed& seed)
    {
        SF_INFO info {};
        info.samplerate = seed.rate;
        info.channels = seed.channels;
        info.format = seed.format;
        const auto path = folder + "/" + seed.name;
        SNDFILE* file = sf_open (path.c_str(), SFM_WRITE, &info);
        // When sf_open fails there is no handle, so sf_strerror (nullptr) reports the error of
        // that failed open.
        if (file == nullptr)
        {
            std::fprintf (stderr, "audio seeds: cannot write %s (%s)\n", path.c_str(), sf_strerror (nullptr));
            return false;
        }
        if (seed.tags)
        {
            sf_set_string (file, SF_STR_TITLE, "Seed");
            sf_set_string (file, SF_STR_ARTIST, "Fuzz");
            sf_set_string (file, SF_STR_COMMENT, "a short tone");
        }
        // A tone with a decaying burst of noise: something for every encoder to code.
        std::vector<float> samples ((size_t) (seed.frames * seed.channels));
        // Seeded with 1 and stepped with unsigned arithmetic that wraps modulo 2^32, so every run
        // writes the same samples.
        unsigned noise = 1;
        for (int i = 0; i < seed.frames; ++i)
            for (int ch = 0; ch < seed.channels; ++ch)
            {
                noise = noise * 1664525u + 1013904223u;
                // The top 24 bits over 2^24 give [0, 1); less 0.5 gives [-0.5, 0.5), shrinking by
                // e every 200 frames, so a 0.5 sine plus the burst stays below full scale.
                const double burst = ((double) (noise >> 8) / 16777216.0 - 0.5) * std::exp (-i / 200.0);
                // Channel ch steps 0.05 * (ch + 1) radians per frame, so in a stereo seed the
                // second channel runs at twice the first one's frequency.
                samples[(size_t) (i * seed.channels + ch)] = (float) (0.5 * std::sin (0.05 * (ch + 1) * i) + burst);
            }
        // sf_writef_float counts frames, not samples, reading frames * channels interleaved
        // floats.
        const bool complete = sf_writef_float (file, samples.data(), seed.frames) == seed.frames;
        // The file is closed even after a short write; the seed counts as written only if both the
        // write and the close succeed.
        return sf_close (file) == 0 && complete;
    }
}

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: audio_fuzz_seeds FOLDER\n");
        return 2;
    }
    bool ok = true;
    for (const auto& seed : seeds)
        ok = write (argv[1], seed) && ok;
    return ok ? 0 : 1;
}
