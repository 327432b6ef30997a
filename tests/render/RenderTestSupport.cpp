/*
 * Helpers for the render tests. They start the render command, or any program, as a child with its
 * output captured, and they write, read and compare audio files, JSON reports and folders.
 * runRender builds its command line with renderCommand and hands it to runProgram. runProgram can
 * call back with the child's ID before it waits, so a test can send signals or watch the folder
 * (waitForTemporaries) while the child runs. ScratchFolder and ScopedEnvironment undo what they
 * set up when they are destroyed. The generators (toneSequence, programme, sine, silence) make
 * repeatable test signals.
 */
#include "RenderTestSupport.h"

#include <gtest/gtest.h>

#include <ebur128.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace render_test
{
    std::vector<std::string> renderCommand (const std::vector<std::string>& args, bool withBundle)
    {
        // SORV_RENDER_COMMAND comes first as argv[0], and runProgram looks it up on PATH. The
        // bundle option goes before the caller's arguments, so a test passing withBundle = false
        // can give its own --plugin.
        std::vector<std::string> argv { SORV_RENDER_COMMAND };
        if (withBundle)
        {
            argv.push_back ("--plugin");
            argv.push_back (SORV_RENDER_BUNDLE);
        }
        argv.insert (argv.end(), args.begin(), args.end());
        return argv;
    }

    Run runRender (const std::vector<std::string>& args, const std::function<void (pid_t)>& whileRunning, bool withBundle)
    {
        return runProgram (renderCommand (args, withBundle), whileRunning);
    }

    int waitForTemporaries (const juce::File& folder, int count)
    {
        int seen = 0;
        // Each pass recounts from zero and then sleeps 1 ms, so 30000 passes take at least half a
        // minute. The result can be below `count` when time runs out, and can exceed it if more
        // files appeared.
        for (int i = 0; i < 30000 && seen < count; ++i)
        {
            seen = 0;
            for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, "*"))
                seen += f.getFileName().endsWith (".part");
            if (seen < count)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        return seen;
    }

    // argv is taken by value so its strings are mutable; posix_spawnp needs char*, and the vector
    // must outlive the call.
    Run runProgram (std::vector<std::string> argv, const std::function<void (pid_t)>& whileRunning, ProcessGroup group)
    {
        // Output goes to temporary files rather than pipes, so a child writing a lot cannot block
        // on a full pipe while whileRunning runs before anything reads it.
        const auto outFile = juce::File::createTempFile (".out");
        const auto errFile = juce::File::createTempFile (".err");

        std::vector<char*> cArgs;
        for (auto& a : argv)
            cArgs.push_back (a.data());
        cArgs.push_back (nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        // With stdin on /dev/null, a child that reads input sees end of file at once and cannot
        // wait on the test's terminal.
        posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, outFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, errFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

        // A test run from a script's background job inherits SIGINT ignored; the command must meet
        // the signals as a terminal gives them, and with none blocked.
        posix_spawnattr_t attributes;
        posix_spawnattr_init (&attributes);
        sigset_t defaults, none;
        sigemptyset (&defaults);
        for (const int sig : { SIGINT, SIGTERM, SIGHUP })
            sigaddset (&defaults, sig);
        sigemptyset (&none);
        posix_spawnattr_setsigdefault (&attributes, &defaults);
        posix_spawnattr_setsigmask (&attributes, &none);
        short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
        if (group == ProcessGroup::own)
        {
            // A group ID of 0 makes the child the leader of a new group whose ID is its own PID. A
            // test can then signal the whole group with kill (-pid, ...).
            posix_spawnattr_setpgroup (&attributes, 0);
            flags |= POSIX_SPAWN_SETPGROUP;
        }
        posix_spawnattr_setflags (&attributes, flags);

        Run run;
        pid_t pid = 0;
        const int spawned = posix_spawnp (&pid, cArgs[0], &actions, &attributes, cArgs.data(), environ);
        posix_spawn_file_actions_destroy (&actions);
        posix_spawnattr_destroy (&attributes);
        // On failure nothing was started: the returned Run keeps exitCode -1, killedBy 0 and empty
        // output, and the temporary files are left in place.
        if (spawned != 0)
        {
            ADD_FAILURE() << "cannot start " << cArgs[0];
            return run;
        }

        if (whileRunning)
            whileRunning (pid);

        int status = 0;
        // waitpid is retried only when a signal interrupted it; any other failure leaves status at
        // 0, which reads as exit code 0.
        while (waitpid (pid, &status, 0) < 0 && errno == EINTR) {}
        // A child that died by a signal gets exitCode -1 and the signal number in killedBy; one
        // that exited gets its status and killedBy 0.
        run.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
        run.killedBy = WIFSIGNALED (status) ? WTERMSIG (status) : 0;
        run.out = outFile.loadFileAsString().toStdString();
        run.err = errFile.loadFileAsString().toStdString();
        outFile.deleteFile();
        errFile.deleteFile();
        return run;
    }

    int containerFor (const juce::File& file)
    {
        // hasFileExtension takes a semicolon-separated list, so both ".aif" and ".aiff" map to
        // AIFF. Any other extension, or none, is written as WAV.
        if (file.hasFileExtension ("flac"))
            return SF_FORMAT_FLAC;
        if (file.hasFileExtension ("aif;aiff"))
            return SF_FORMAT_AIFF;
        if (file.hasFileExtension ("w64"))
            return SF_FORMAT_W64;
        if (file.hasFileExtension ("rf64"))
            return SF_FORMAT_RF64;
        if (file.hasFileExtension ("caf"))
            return SF_FORMAT_CAF;
        return SF_FORMAT_WAV;
    }

    void writeAudio (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate, int bits, const Tags& tags)
    {
        // Any bits value other than 16 or 24 becomes 32-bit float; for example bits = 20 writes
        // float, not an integer format.
        writeAudioAs (file, audio, rate, containerFor (file) | (bits == 16 ? SF_FORMAT_PCM_16 : bits == 24 ? SF_FORMAT_PCM_24 : SF_FORMAT_FLOAT), tags);
    }

    void writeAudioAs (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate, int format, const Tags& tags)
    {
        // The old file is removed first, so a previous test's content can never be mistaken for
        // what this call wrote.
        file.deleteFile();
        SF_INFO info {};
        info.samplerate = (int) rate;
        info.channels = audio.getNumChannels();
        info.format = format;
        SNDFILE* out = sf_open (file.getFullPathName().toRawUTF8(), SFM_WRITE, &info);
        // ASSERT_NE in a void function returns at once on failure, so nothing below runs with a
        // null handle.
        ASSERT_NE (out, nullptr) << file.getFileName() << ": " << sf_strerror (nullptr);
        // Integer files clip what goes past full scale, as a recorder does (unclipped, a FLAC encoder refuses it).
        sf_command (out, SFC_SET_CLIPPING, nullptr, SF_TRUE);
        // The tags are set while the file is open for writing and before any frames are written.
        for (const auto& [id, text] : tags)
            sf_set_string (out, id, text.c_str());
        // libsndfile takes interleaved frames: sample i of channel ch sits at i * channels + ch.
        // For example, stereo sample 3 of the right channel is at index 7.
        std::vector<float> frames ((size_t) (audio.getNumSamples() * audio.getNumChannels()));
        for (int i = 0; i < audio.getNumSamples(); ++i)
            for (int ch = 0; ch < audio.getNumChannels(); ++ch)
                frames[(size_t) (i * audio.getNumChannels() + ch)] = audio.getSample (ch, i);
        EXPECT_EQ (sf_writef_float (out, frames.data(), audio.getNumSamples()), audio.getNumSamples());
        EXPECT_EQ (sf_close (out), 0);
    }

    Audio readAudio (const juce::File& file)
    {
        Audio a;
        SF_INFO info {};
        SNDFILE* in = sf_open (file.getFullPathName().toRawUTF8(), SFM_READ, &info);
        // An unreadable file records a test failure and returns an empty Audio: no channels, rate
        // 0, bits 0.
        if (in == nullptr)
        {
            ADD_FAILURE() << "cannot read " << file.getFullPathName() << ": " << sf_strerror (nullptr);
            return a;
        }
        std::vector<float> frames ((size_t) (info.frames * info.channels));
        const auto got = sf_readf_float (in, frames.data(), info.frames);
        EXPECT_EQ (got, info.frames) << file.getFullPathName();
        // The buffer is sized to the frames actually read, so a short read yields a shorter buffer
        // rather than trailing garbage.
        a.samples.setSize (info.channels, (int) got);
        for (int i = 0; i < (int) got; ++i)
            for (int ch = 0; ch < info.channels; ++ch)
                a.samples.setSample (ch, i, frames[(size_t) (i * info.channels + ch)]);
        a.rate = info.samplerate;
        a.format = info.format;
        // Only 16-bit, 24-bit and float subformats set bits; any other, such as Vorbis or Opus,
        // leaves bits 0 and isFloat false, while format still holds the full code.
        switch (info.format & SF_FORMAT_SUBMASK)
        {
            case SF_FORMAT_PCM_16: a.bits = 16; break;
            case SF_FORMAT_PCM_24: a.bits = 24; break;
            case SF_FORMAT_FLOAT:  a.bits = 32; a.isFloat = true; break;
            default: break;
        }
        // Every string id libsndfile defines is queried, and only those present in the file are
        // kept, in id order.
        for (int id = SF_STR_FIRST; id <= SF_STR_LAST; ++id)
            if (const char* text = sf_get_string (in, id); text != nullptr)
                a.tags.emplace_back (id, text);
        sf_close (in);
        return a;
    }

    // Made by mkdtemp: a name that is merely free now can be taken at once by a test in another
    // process (ctest -j), and two tests sharing one folder overwrite each other's files.
    ScopedEnvironment::ScopedEnvironment (const char* n, const char* value) : name (n)
    {
        // The old value is copied into a std::string because the pointer getenv returns may not
        // stay valid once setenv or unsetenv changes the variable.
        if (const auto* old = std::getenv (n))
            previous = old;
        if (value != nullptr)
            ::setenv (n, value, 1);
        else
            ::unsetenv (n);
    }

    ScopedEnvironment::~ScopedEnvironment()
    {
        // A variable that was unset before construction is unset again, rather than left with an
        // empty value.
        if (previous.has_value())
            ::setenv (name.c_str(), previous->c_str(), 1);
        else
            ::unsetenv (name.c_str());
    }

    ScratchFolder::ScratchFolder()
    {
        // mkdtemp replaces the trailing XXXXXX in place; the name must end in exactly those six
        // characters.
        auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("sorv-render-test-XXXXXX")
                           .getFullPathName().toStdString();
        // Failure throws rather than failing the test, because a constructor cannot use ASSERT
        // macros.
        if (::mkdtemp (pattern.data()) == nullptr)
            throw std::runtime_error ("cannot make a scratch folder: " + std::string (std::strerror (errno)));
        dir = juce::File (pattern);
    }

    ScratchFolder::~ScratchFolder()
    {
        // Everything the test left in the folder is removed with it, subfolders included.
        dir.deleteRecursively();
    }

    juce::StringArray fileNamesIn (const juce::File& folder)
    {
        juce::StringArray names;
        // The search is not recursive: a subfolder shows up as one name and its contents are not
        // listed.
        for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
            names.add (f.getFileName());
        // sort (false) is case-sensitive, so the order is stable and can be compared with a
        // literal StringArray.
        names.sort (false);
        return names;
    }

    juce::StringArray ScratchFolder::fileNames() const
    {
        return fileNamesIn (dir);
    }

    juce::var readJson (const juce::File& file)
    {
        juce::var parsed;
        const auto result = juce::JSON::parse (file.loadFileAsString(), parsed);
        EXPECT_TRUE (result.wasOk()) << file.getFullPathName() << ": " << result.getErrorMessage();
        return parsed;
    }

    std::string schemaErrors (const juce::File& report)
    {
        // The script checks the schema itself before validating the report against it. sys.argv[1]
        // is the schema path and sys.argv[2] is the report path.
        const auto run = runProgram ({ "/usr/bin/python3", "-c",
                                       "import json, sys, jsonschema\n"
                                       "schema = json.load (open (sys.argv[1]))\n"
                                       "jsonschema.Draft7Validator.check_schema (schema)\n"
                                       "jsonschema.validate (json.load (open (sys.argv[2])), schema)\n",
                                       SORV_RENDER_REPORT_SCHEMA, report.getFullPathName().toStdString() });
        // Exit code 0 means the report is valid and gives an empty string; otherwise the exit code
        // and the validator's stderr are returned. A program that failed to start gives "exit -1:
        // ".
        return run.exitCode == 0 ? std::string() : "exit " + std::to_string (run.exitCode) + ": " + run.err;
    }

    bool sameSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
            return false;
        for (int ch = 0; ch < a.getNumChannels(); ++ch)
            if (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * (size_t) a.getNumSamples()) != 0)
                return false;
        return true;
    }

    bool sameBytes (const juce::File& a, const juce::File& b)
    {
        juce::MemoryBlock x, y;
        // Two empty files, or files that fail to load, are never the same, so a missing output
        // cannot pass as a match.
        return a.loadFileAsData (x) && b.loadFileAsData (y) && x.getSize() > 0 && x == y;
    }

    std::optional<double> reportValue (const juce::var& report, int file, const char* which, const char* key)
    {
        const auto v = report["files"][file][which][key];
        // A missing member at any level of the path yields void, as a JSON null does, and both
        // give nullopt. Strings and other non-numeric values do too.
        if (v.isVoid() || ! (v.isDouble() || v.isInt() || v.isInt64()))
            return std::nullopt;
        return (double) v;
    }

    juce::AudioBuffer<float> toneSequence (const std::vector<ToneSegment>& segments, double rate, double hz)
    {
        int length = 0;
        for (const auto& s : segments)
            length += (int) std::lround (s.seconds * rate);
        juce::AudioBuffer<float> b (2, length);
        int i = 0;
        for (const auto& s : segments)
        {
            const double amplitude = std::pow (10.0, s.dbfs / 20.0);
            for (const int end = i + (int) std::lround (s.seconds * rate); i < end; ++i)
                for (int ch = 0; ch < 2; ++ch)
                    b.setSample (ch, i, (float) (amplitude * std::sin (juce::MathConstants<double>::twoPi * hz * i / rate)));
        }
        return b;
    }

    double integratedLufs (const std::vector<Audio>& files)
    {
        std::vector<ebur128_state*> states;
        for (const auto& f : files)
        {
            // Each file gets its own state at its own rate, and each is fed as stereo from
            // channels 0 and 1.
            auto* s = ebur128_init (2, (unsigned long) f.rate, EBUR128_MODE_I);
            std::vector<float> interleaved ((size_t) f.samples.getNumSamples() * 2);
            for (int i = 0; i < f.samples.getNumSamples(); ++i)
                for (int ch = 0; ch < 2; ++ch)
                    interleaved[(size_t) (2 * i + ch)] = f.samples.getSample (ch, i);
            ebur128_add_frames_float (s, interleaved.data(), (size_t) f.samples.getNumSamples());
            states.push_back (s);
        }
        double lufs = -HUGE_VAL;
        // The gating runs over all states together, so the result is one loudness for the set, not
        // an average of the files.
        ebur128_loudness_global_multiple (states.data(), states.size(), &lufs);
        for (auto* s : states)
            ebur128_destroy (&s);
        return lufs;
    }

    juce::AudioBuffer<float> programme (float level, double seconds, double rate)
    {
        const int length = (int) (seconds * rate);
        juce::AudioBuffer<float> b (2, length);
        // A fixed seed makes the noise identical on every call, so renders of the same programme
        // can be compared byte for byte.
        juce::Random random (7);
        for (int i = 0; i < length; ++i)
        {
            const double t = i / rate;
            // The kick restarts every 0.5 s and decays with a time constant of 80 ms; the noise
            // burst restarts every 0.125 s and decays with one of 20 ms.
            const double beat = std::fmod (t, 0.5);
            const double kick = std::sin (juce::MathConstants<double>::twoPi * 55.0 * beat) * std::exp (-beat / 0.08);
            const double bass = 0.3 * std::sin (juce::MathConstants<double>::twoPi * 82.4 * t);
            const double hat = (random.nextDouble() * 2.0 - 1.0) * std::exp (-std::fmod (t, 0.125) / 0.02) * 0.25;
            b.setSample (0, i, level * (float) (kick + bass + hat));
            // The right channel takes a quieter kick and the inverted noise, so the two channels
            // differ and the stereo content is not mono.
            b.setSample (1, i, level * (float) (0.9 * kick + bass - hat));
        }
        return b;
    }

    juce::AudioBuffer<float> sine (int channels, int length, double rate, double hz, float amplitude)
    {
        juce::AudioBuffer<float> b (channels, length);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < length; ++i)
                b.setSample (ch, i, amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * hz * i / rate + ch));
        return b;
    }

    juce::AudioBuffer<float> silence (int channels, int length)
    {
        juce::AudioBuffer<float> b (channels, length);
        b.clear(); // a new buffer holds whatever the memory held
        return b;
    }
}
