#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <sndfile.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <sys/types.h>
#include <vector>

namespace render_test
{
    struct Run
    {
        int exitCode = -1; // the exit status; -1 when a signal killed the process
        int killedBy = 0;  // the signal that killed the process; 0 when it exited
        std::string out, err;
    };

    // The command line of sorvandilumetrix-render with the built bundle (--plugin) and the given arguments.
    std::vector<std::string> renderCommand (const std::vector<std::string>& args, bool withBundle = true);

    // Runs sorvandilumetrix-render with the built bundle (--plugin) and the given arguments.
    // `whileRunning`, if given, is called with the child's process ID before waiting for it.
    Run runRender (const std::vector<std::string>& args,
                   const std::function<void (pid_t)>& whileRunning = {},
                   bool withBundle = true);

    // Runs any program (looked up on PATH) the same way, with SIGINT, SIGTERM and SIGHUP at their
    // defaults, as a terminal starts a command. In a process group of its own (whose ID is then the
    // child's process ID) if asked, as a shell starts a job.
    enum class ProcessGroup { shared, own };
    Run runProgram (std::vector<std::string> argv, const std::function<void (pid_t)>& whileRunning = {},
                    ProcessGroup group = ProcessGroup::shared);

    // Waits (up to half a minute) until `folder` holds `count` temporaries of the render command
    // (".part" files), and returns how many it last saw.
    int waitForTemporaries (const juce::File& folder, int count);

    juce::var readJson (const juce::File& file);

    // Validates a --json report against docs/render-report.schema.json with Debian's
    // python3-jsonschema (the system interpreter: a user's own Python may lack the module);
    // returns the validator's complaint, empty when valid.
    std::string schemaErrors (const juce::File& report);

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

    // Text tags under libsndfile's string ids (SF_STR_TITLE...).
    using Tags = std::vector<std::pair<int, std::string>>;

    // Writes a buffer through libsndfile as WAV, RF64, W64, AIFF, CAF or FLAC (chosen by the file's
    // extension) in 16 or 24 bits or float (32).
    void writeAudio (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate, int bits, const Tags& tags = {});
    // The same in any format libsndfile writes (SF_FORMAT_OGG | SF_FORMAT_VORBIS...), whatever the name.
    void writeAudioAs (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate, int format, const Tags& tags = {});

    struct Audio
    {
        juce::AudioBuffer<float> samples;
        double rate = 0.0;
        int bits = 0;
        bool isFloat = false;
        int format = 0;  // libsndfile's SF_FORMAT_ code of what it found
        Tags tags;
    };
    Audio readAudio (const juce::File& file);

    // The integrated loudness (LUFS) of files gated together as one programme, each at its own
    // rate, as libebur128 measures it: one file's own, or an album's. -inf for silence.
    double integratedLufs (const std::vector<Audio>& files);

    // The names of everything in a folder, hidden ones too, sorted.
    juce::StringArray fileNamesIn (const juce::File& folder);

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

    // Kick-like thumps, a bass tone and bright noise bursts: a crest factor like a mix's, so that
    // raising the gain into the clipper is far from linear. Peaks near 1.3 x `level`.
    juce::AudioBuffer<float> programme (float level, double seconds, double rate);

    juce::AudioBuffer<float> sine (int channels, int length, double rate, double hz, float amplitude);

    // Sets an environment variable (unsets it for nullptr) for this process and the commands it
    // starts, and puts back what it was when destroyed.
    struct ScopedEnvironment
    {
        ScopedEnvironment (const char* name, const char* value);
        ~ScopedEnvironment();
        std::string name;
        std::optional<std::string> previous;
    };
    juce::AudioBuffer<float> silence (int channels, int length);
}
