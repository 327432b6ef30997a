// Writes the demo input for the first run: six seconds of drum-like transients and a bass line
// at 48 kHz, as a 32-bit float WAV so that its peaks can stand well over full scale. Installed
// beside the render command, so that the manual's first examples run from any folder.
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <iostream>

namespace
{
    constexpr double rate = 48000.0;
    constexpr double defaultSeconds = 6.0;
    constexpr double beat = 0.5; // 120 bpm
    constexpr double twoPi = juce::MathConstants<double>::twoPi;

    const char* const usage = "usage: sorvandilumetrix-demo-signal OUT.wav [SECONDS [VARIANT]]\n";
    const char* const help =
        "Writes a demo input for sorvandilumetrix-render to OUT.wav (replacing it): SECONDS (1 to 3600,\n"
        "default 6) of drum-like transients and a bass line, stereo at 48 kHz, as a 32-bit float WAV\n"
        "whose peaks stand up to about +8 dBFS, over full scale, so that the clipper has work to do.\n"
        "VARIANT (default 0) changes the noise in the drums; the same arguments write the same file\n"
        "on every machine. For example:\n"
        "  sorvandilumetrix-demo-signal demo-input.wav\n"
        "  sorvandilumetrix-render --target-lufs -9 --max-true-peak -1 demo-input.wav master.wav\n";

    // Adds one hit to both channels, with a gain per channel for its place in the stereo field.
    template <typename Voice>
    void addHit (juce::AudioBuffer<float>& out, double at, double length, float gainL, float gainR, Voice&& voice)
    {
        const int start = (int) std::lround (at * rate);
        const int count = juce::jmin ((int) std::lround (length * rate), out.getNumSamples() - start);
        for (int i = 0; i < count; ++i)
        {
            const auto v = (float) voice ((double) i / rate);
            out.addSample (0, start + i, v * gainL);
            out.addSample (1, start + i, v * gainR);
        }
    }
}

int main (int argc, char* argv[])
{
    if (argc == 2 && (juce::String (argv[1]) == "--help" || juce::String (argv[1]) == "-h"))
    {
        std::cout << usage << help;
        return 0;
    }
    // Longer takes and other variants (another noise seed) serve the batch benchmark.
    const double seconds = argc >= 3 ? juce::String (argv[2]).getDoubleValue() : defaultSeconds;
    const int variant = argc >= 4 ? juce::String (argv[3]).getIntValue() : 0;
    // A name that starts with '-' is an option this program does not have, not a file to write.
    if (argc < 2 || argc > 4 || ! (seconds >= 1.0 && seconds <= 3600.0) || argv[1][0] == '-')
    {
        std::cerr << usage << "(see --help)" << std::endl;
        return 2;
    }

    const int length = (int) (rate * seconds);
    juce::AudioBuffer<float> out (2, length);
    out.clear();
    juce::Random random (20250101 + variant); // the same demo on every machine

    const int bars = (int) (seconds / (4.0 * beat));
    for (int bar = 0; bar < bars; ++bar)
    {
        const double t0 = bar * 4.0 * beat;

        // Kick: a falling sine with a click, on 1, 3 and the "and" of 3; it peaks near +6 dBFS.
        for (double at : { 0.0, 2.0, 2.5 })
            addHit (out, t0 + at * beat, 0.4, 1.0f, 1.0f, [] (double t)
            {
                const double phase = twoPi * (48.0 * t + (160.0 - 48.0) * 0.035 * (1.0 - std::exp (-t / 0.035)));
                return 1.9 * std::sin (phase) * std::exp (-t / 0.14) + 0.4 * std::exp (-t / 0.002);
            });

        // Snare: a tone and a noise burst, on 2 and 4, a little left of centre.
        for (double at : { 1.0, 3.0 })
            addHit (out, t0 + at * beat, 0.25, 1.0f, 0.8f, [&random, previous = 0.0] (double t) mutable
            {
                const double noise = random.nextDouble() * 2.0 - 1.0;
                const double bright = noise - previous;
                previous = noise;
                return (0.7 * std::sin (twoPi * 190.0 * t) * std::exp (-t / 0.05) + 0.9 * bright * std::exp (-t / 0.07));
            });

        // Hats: short bright noise on every eighth note, to the right.
        for (int eighth = 0; eighth < 8; ++eighth)
            addHit (out, t0 + eighth * 0.5 * beat, 0.06, 0.5f, 1.0f, [&random, previous = 0.0] (double t) mutable
            {
                const double noise = random.nextDouble() * 2.0 - 1.0;
                const double hiss = noise - previous;
                previous = noise;
                return 0.22 * hiss * std::exp (-t / 0.012);
            });
    }

    // Bass: a soft sawtooth line in eighths through a one-pole low-pass, in the middle.
    const double notes[] = { 41.20, 41.20, 49.00, 41.20, 55.00, 41.20, 61.74, 55.00 };
    double phase = 0.0, smoothed = 0.0;
    const double lowPass = 1.0 - std::exp (-twoPi * 380.0 / rate);
    for (int i = 0; i < length; ++i)
    {
        const double t = i / rate;
        const int step = (int) (t / (0.5 * beat));
        const double inStep = t - step * 0.5 * beat;
        phase += notes[step % 8] / rate;
        phase -= std::floor (phase);
        smoothed += lowPass * ((2.0 * phase - 1.0) - smoothed);
        const double envelope = (1.0 - std::exp (-inStep / 0.004)) * std::exp (-inStep / 0.4);
        const auto v = (float) (0.5 * smoothed * envelope);
        out.addSample (0, i, v);
        out.addSample (1, i, v);
    }

    const juce::File file = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[1]));
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (stream->openedOk() ? wav.createWriterFor (stream.get(), rate, 2, 32, {}, 0) : nullptr);
    if (writer == nullptr)
    {
        std::cerr << "sorvandilumetrix-demo-signal: cannot write " << file.getFullPathName() << std::endl;
        return 1;
    }
    stream.release();
    if (! writer->writeFromAudioSampleBuffer (out, 0, length))
    {
        std::cerr << "sorvandilumetrix-demo-signal: cannot write " << file.getFullPathName() << std::endl;
        return 1;
    }
    return 0;
}
