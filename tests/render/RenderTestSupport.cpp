#include "RenderTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace render_test
{
    Run runRender (const std::vector<std::string>& args, const std::function<void (pid_t)>& whileRunning, bool withBundle)
    {
        std::vector<std::string> argv { SORV_RENDER_COMMAND };
        if (withBundle)
        {
            argv.push_back ("--plugin");
            argv.push_back (SORV_RENDER_BUNDLE);
        }
        argv.insert (argv.end(), args.begin(), args.end());
        return runProgram (argv, whileRunning);
    }

    Run runProgram (std::vector<std::string> argv, const std::function<void (pid_t)>& whileRunning)
    {
        const auto outFile = juce::File::createTempFile (".out");
        const auto errFile = juce::File::createTempFile (".err");

        std::vector<char*> cArgs;
        for (auto& a : argv)
            cArgs.push_back (a.data());
        cArgs.push_back (nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, outFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, errFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

        Run run;
        pid_t pid = 0;
        const int spawned = posix_spawnp (&pid, cArgs[0], &actions, nullptr, cArgs.data(), environ);
        posix_spawn_file_actions_destroy (&actions);
        if (spawned != 0)
        {
            ADD_FAILURE() << "cannot start " << cArgs[0];
            return run;
        }

        if (whileRunning)
            whileRunning (pid);

        int status = 0;
        while (waitpid (pid, &status, 0) < 0 && errno == EINTR) {}
        run.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
        run.out = outFile.loadFileAsString().toStdString();
        run.err = errFile.loadFileAsString().toStdString();
        outFile.deleteFile();
        errFile.deleteFile();
        return run;
    }

    void writeAudio (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate, int bits)
    {
        std::unique_ptr<juce::AudioFormat> format;
        if (file.hasFileExtension ("flac"))
            format = std::make_unique<juce::FlacAudioFormat>();
        else if (file.hasFileExtension ("aif;aiff"))
            format = std::make_unique<juce::AiffAudioFormat>();
        else
            format = std::make_unique<juce::WavAudioFormat>();

        file.deleteFile();
        auto stream = std::make_unique<juce::FileOutputStream> (file);
        ASSERT_TRUE (stream->openedOk());
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format->createWriterFor (stream.get(), rate, (unsigned int) audio.getNumChannels(), bits, {}, 0));
        ASSERT_NE (writer, nullptr) << file.getFileName();
        stream.release();
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()));
    }

    Audio readAudio (const juce::File& file)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
        Audio a;
        if (reader == nullptr)
        {
            ADD_FAILURE() << "cannot read " << file.getFullPathName();
            return a;
        }
        a.samples.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&a.samples, 0, (int) reader->lengthInSamples, 0, true, true);
        a.rate = reader->sampleRate;
        a.bits = (int) reader->bitsPerSample;
        a.isFloat = reader->usesFloatingPointData;
        return a;
    }

    ScratchFolder::ScratchFolder()
        : dir (juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("sorv-render-test", ""))
    {
        dir.createDirectory();
    }

    ScratchFolder::~ScratchFolder()
    {
        dir.deleteRecursively();
    }

    juce::StringArray ScratchFolder::fileNames() const
    {
        juce::StringArray names;
        for (const auto& f : dir.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
            names.add (f.getFileName());
        names.sort (false);
        return names;
    }

    juce::var readJson (const juce::File& file)
    {
        juce::var parsed;
        const auto result = juce::JSON::parse (file.loadFileAsString(), parsed);
        EXPECT_TRUE (result.wasOk()) << file.getFullPathName() << ": " << result.getErrorMessage();
        return parsed;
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
        return a.loadFileAsData (x) && b.loadFileAsData (y) && x.getSize() > 0 && x == y;
    }

    std::optional<double> reportValue (const juce::var& report, int file, const char* which, const char* key)
    {
        const auto v = report["files"][file][which][key];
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
