// Feeds arbitrary bytes to the render command's reading path, the one every input takes
// (openInput's): libsndfile through InputFile's own checks, or, for MP4 and ADTS bytes, libavformat
// and libavcodec through MediaInputFile's, then a short render through the render loop. The plug-in is a stand-in that only delays
// by a latency (loading the bundle per input would be slow), so every output sample a tap gets must
// be bit for bit the input sample it is aligned with, and the taps must see every frame the file
// holds exactly once, in order.
#include "audio/InputFile.h"
#include "common/RenderError.h"
#include "convert/OpenInput.h"
#include "engine/Renderer.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

namespace
{
    [[noreturn]] void fail (const char* what)
    {
        std::fprintf (stderr, "audio_file_fuzzer: %s\n", what);
        std::abort();
    }

    // A plug-in with a latency and no sound of its own: its output is its input, `latency` later.
    class DelayStandIn final : public juce::AudioPluginInstance
    {
    public:
        explicit DelayStandIn (int latencySamples)
            : AudioPluginInstance (BusesProperties().withInput ("in", juce::AudioChannelSet::stereo())
                                                    .withOutput ("out", juce::AudioChannelSet::stereo())),
              latency (latencySamples)
        {
        }

        void prepareToPlay (double, int) override
        {
            setLatencySamples (latency);
            for (auto& line : lines)
                line.assign ((size_t) latency, 0.0f);
            head = 0;
        }
        void releaseResources() override {}

        void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
        {
            if (latency == 0)
                return;
            const auto start = head;
            for (int ch = 0; ch < 2; ++ch)
            {
                auto* x = buffer.getWritePointer (ch);
                head = start;
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                {
                    std::swap (x[i], lines[ch][head]);
                    head = head + 1 == lines[ch].size() ? 0 : head + 1;
                }
            }
        }

        void fillInPluginDescription (juce::PluginDescription& d) const override { d.name = getName(); }
        const juce::String getName() const override { return "delay stand-in"; }
        double getTailLengthSeconds() const override { return 0.0; }
        bool acceptsMidi() const override { return false; }
        bool producesMidi() const override { return false; }
        juce::AudioProcessorEditor* createEditor() override { return nullptr; }
        bool hasEditor() const override { return false; }
        int getNumPrograms() override { return 1; }
        int getCurrentProgram() override { return 0; }
        void setCurrentProgram (int) override {}
        const juce::String getProgramName (int) override { return {}; }
        void changeProgramName (int, const juce::String&) override {}
        void getStateInformation (juce::MemoryBlock&) override {}
        void setStateInformation (const void*, int) override {}

    private:
        const int latency;
        std::vector<float> lines[2];
        size_t head = 0;
    };

    // Checks what the render loop hands on: contiguous frames from 0, output == input bit for bit.
    class AlignmentCheck final : public RenderTap
    {
    public:
        void process (const AlignedBlock& block) override
        {
            if (finished || block.frames <= 0 || block.start != frames)
                fail ("a block arrived out of order, empty or after the end");
            for (int ch = 0; ch < 2; ++ch)
                if (std::memcmp (block.input[ch], block.output[ch], sizeof (float) * (size_t) block.frames) != 0)
                    fail ("an output sample is not the input sample it is aligned with");
            frames += block.frames;
        }
        void finish() override
        {
            if (finished)
                fail ("finish() came twice");
            finished = true;
        }

        juce::int64 frames = 0;
        bool finished = false;
    };

    // libsndfile and its codecs are the system's, built without coverage, so the fuzzer would see
    // nothing of their parsers. Their log is the trace instead: each kind of log line is a feature
    // that libFuzzer counts like an edge of its own coverage, steering mutations into the parsers'
    // other paths. A kind is the first three words before the colon (and after "=>"), leaving out
    // quotes, numbers and hex: the file's own values would grow the corpus without end.
    __attribute__ ((used, section ("__libfuzzer_extra_counters"))) uint8_t logFeatures[1 << 10];

    bool isValue (const std::string& word)
    {
        const bool digits = std::any_of (word.begin(), word.end(), [] (char c) { return c >= '0' && c <= '9'; });
        const bool hex = std::all_of (word.begin(), word.end(), [] (char c) { return std::isxdigit ((unsigned char) c) || c == 'x'; });
        return digits || hex;
    }

    std::string kindOf (const std::string& line)
    {
        auto text = line.substr (0, line.find (':'));
        if (const auto arrow = line.find ("=>"); arrow != std::string::npos)
            text += " " + line.substr (arrow);
        std::string kind, word;
        int words = 0;
        bool quoted = false;
        for (const char c : text + " ")
        {
            if (c == '\'' || c == '"')
                quoted = ! quoted;
            else if (! quoted && (std::isalnum ((unsigned char) c) || c == '_'))
            {
                word += c;
                continue;
            }
            if (! word.empty() && ! isValue (word) && words++ < 3)
                kind += word + " ";
            word.clear();
        }
        return kind;
    }

    void countLogFeatures (const std::string& log)
    {
        for (size_t start = 0; start < log.size();)
        {
            auto end = log.find ('\n', start);
            if (end == std::string::npos)
                end = log.size();
            logFeatures[std::hash<std::string>() (kindOf (log.substr (start, end - start))) % std::size (logFeatures)] = 1;
            start = end + 1;
        }
    }

    // libsndfile 1.2.0 loops for ever, reading nothing, on a RIFF file whose LIST chunk holds a
    // sub-chunk of negative size after a tag. The render command parses a file's header in a helper
    // process, stopped after a few seconds of processor time; bytes in memory skip that check (a
    // process per input would slow the fuzzer many times over), so the fuzzer passes over this
    // known case itself: any other input that hangs is news and fails the run as a timeout.
    bool isKnownLibsndfileLoop (const uint8_t* data, size_t size)
    {
        const auto bigEndian = size >= 4 && std::memcmp (data, "RIFX", 4) == 0;
        if (size < 12 || ! (std::memcmp (data, "RIFF", 4) == 0 || std::memcmp (data, "RF64", 4) == 0 || bigEndian))
            return false;
        const auto u32 = [&] (size_t at)
        {
            return bigEndian ? (uint32_t) data[at] << 24 | (uint32_t) data[at + 1] << 16 | (uint32_t) data[at + 2] << 8 | data[at + 3]
                             : (uint32_t) data[at + 3] << 24 | (uint32_t) data[at + 2] << 16 | (uint32_t) data[at + 1] << 8 | data[at];
        };
        for (size_t list = 12; list + 12 <= size; ++list)
            if (std::memcmp (data + list, "LIST", 4) == 0)
                for (size_t sub = list + 12; sub + 8 <= size; sub += 8 + (size_t) (u32 (sub + 4) + 1) / 2 * 2)
                    if (u32 (sub + 4) >= 0x80000000u)
                        return true;
        return false;
    }

    // Long enough for the render loop's every path (several blocks, a latency past a block); a
    // longer file gets its checks on open but no render, to keep each input quick.
    constexpr juce::int64 maxRenderedFrames = 1 << 16;
    constexpr int blockSize = 512;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (isKnownLibsndfileLoop (data, size))
        return 0;

    std::unique_ptr<AudioInput> input;
    try
    {
        input = openInputBytes (data, size, "fuzz input");
    }
    catch (const RenderError& e)
    {
        if (std::strlen (e.what()) == 0)
            fail ("a refusal without a reason");
        countLogFeatures (e.what()); // libsndfile's reason, when it refused the file
        return 0;
    }

    if (const auto* sndfile = dynamic_cast<const InputFile*> (input.get()))
        countLogFeatures (sndfile->decoderLog());
    if (input->numChannels() < 1 || input->numChannels() > 2 || ! (input->sampleRate() >= 8000.0 && input->sampleRate() <= 768000.0)
        || input->lengthInFrames() < 1)
        fail ("a file was accepted that the checks should have refused");
    if (input->formatName().isEmpty())
        fail ("an accepted file has no format name");
    if (input->lengthInFrames() > maxRenderedFrames)
        return 0;

    // The latency comes from the size, so the corpus covers none, less than a block and more.
    DelayStandIn plugin ((int) (size % 1300));
    AlignmentCheck check;
    try
    {
        const auto run = renderThroughPlugin (*input, plugin, blockSize, { &check });
        if (run.length != input->lengthInFrames() || check.frames != input->lengthInFrames() || ! check.finished)
            fail ("the render did not hand on exactly the frames the file holds");
    }
    catch (const RenderError&)
    {
        fail ("a file that opened could not be rendered"); // the bytes in memory cannot change
    }
    return 0;
}
