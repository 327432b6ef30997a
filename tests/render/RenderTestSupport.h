#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace render_test
{
    struct Run
    {
        int exitCode = -1; // the exit status, or 128 + the signal that ended the process
        std::string out, err;
    };

    // Runs sorvandilumetrix-render with the built bundle (--plugin) and the given arguments.
    // `whileRunning`, if given, is called with the child's process ID before waiting for it.
    Run runRender (const std::vector<std::string>& args,
                   const std::function<void (pid_t)>& whileRunning = {},
                   bool withBundle = true);

    // Runs any program (looked up on PATH) the same way.
    Run runProgram (std::vector<std::string> argv, const std::function<void (pid_t)>& whileRunning = {});

    juce::var readJson (const juce::File& file);

    // The same channels and samples, bit for bit.
    bool sameSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b);

    // Both files exist and hold the same bytes.
    bool sameBytes (const juce::File& a, const juce::File& b);

    // A measurement from a --json report: files[file].<which>.<key>, empty where it is null.
    std::optional<double> reportValue (const juce::var& report, int file, const char* which, const char* key);

    // A stereo tone made of segments at levels in dBFS (sine peak), phase continuous, both channels alike.
    struct ToneSegment
    {
        double dbfs;
        double seconds;
    };
    juce::AudioBuffer<float> toneSequence (const std::vector<ToneSegment>& segments, double rate, double hz = 1000.0);

    // Writes a buffer as WAV, AIFF or FLAC (chosen by the file's extension).
    void writeAudio (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate, int bits);

    struct Audio
    {
        juce::AudioBuffer<float> samples;
        double rate = 0.0;
        int bits = 0;
        bool isFloat = false;
    };
    Audio readAudio (const juce::File& file);

    // A fresh folder under the system's temp folder, deleted with the object.
    struct ScratchFolder
    {
        ScratchFolder();
        ~ScratchFolder();
        juce::File operator[] (const char* name) const { return dir.getChildFile (name); }
        std::string path (const char* name) const { return dir.getChildFile (name).getFullPathName().toStdString(); }
        juce::StringArray fileNames() const; // every file in it, hidden ones too
        juce::File dir;
    };

    juce::AudioBuffer<float> sine (int channels, int length, double rate, double hz, float amplitude);
    juce::AudioBuffer<float> silence (int channels, int length);
}
