// The numbers of the summary and the JSON report, in-process: what was asked is printed as asked,
// no "-0.00", the report's numbers are the shortest decimals that read back, and the speed is
// that of every render a job took.
#include "report/JsonReport.h"
#include "report/Summary.h"

#include <gtest/gtest.h>

namespace
{
    FileResult measuredFile()
    {
        FileResult r;
        r.input = juce::File ("/music/in.wav");
        r.output = juce::File ("/music/out.wav");
        r.ok = true;
        r.inputChannels = 2;
        r.inputGainDb = -0.01;                      // prints as 0.0 dB: never "-0.0"
        r.renders = 5;
        r.stats.sampleRate = 48000.0;
        r.stats.length = 480000;
        r.stats.frames = 480000;
        r.stats.inputPeak = 0.9999f;                // -0.0009 dBFS: "-0.00" before
        r.stats.outputPeak = 1.0f;
        r.stats.maxReductionDb = -0.001;
        r.inputLoudness.integratedLufs = -18.4;
        r.inputLoudness.truePeakDbtp = -0.004;
        r.outputLoudness.integratedLufs = -4.31;
        r.outputLoudness.truePeakDbtp = 0.3;
        r.wallSeconds = 2.5;                        // the whole job; its last render alone took 0.5 s
        r.stats.wallSeconds = 0.5;
        return r;
    }
}

TEST (ReportText, SummaryPrintsTheTargetAsAskedAndNoNegativeZero)
{
    JobSettings settings;
    settings.targetLufs = -4.25;
    const auto text = summary::singleRender (measuredFile(), settings, "inputGain 0.0 dB");

    EXPECT_TRUE (text.contains ("target     -4.25 LUFS")) << text;
    EXPECT_FALSE (text.contains ("-0.0")) << text;
    EXPECT_TRUE (text.contains ("+0.00 dBFS")) << text;
    EXPECT_FALSE (summary::batchLine (measuredFile()).contains ("-0.0")) << summary::batchLine (measuredFile());
}

TEST (ReportText, JsonNumbersAreTheShortestDecimalsThatReadBack)
{
    JobSettings settings;
    settings.targetLufs = -4.25;
    auto* settingsObject = new juce::DynamicObject();
    settingsObject->setProperty ("target_lufs", *settings.targetLufs);
    settingsObject->setProperty ("block_size", 512);
    const auto text = json_report::text (juce::var (settingsObject), { measuredFile() });

    EXPECT_TRUE (text.contains ("\"integrated_lufs\": -18.4,")) << text;
    EXPECT_TRUE (text.contains ("\"target_lufs\": -4.25")) << text;
    EXPECT_TRUE (text.contains ("\"block_size\": 512")) << text;
    EXPECT_FALSE (text.contains ("9999")) << text;
    EXPECT_FALSE (text.contains ("-0,") || text.contains ("-0\n")) << text;

    // Still JSON, and the same values.
    const auto parsed = juce::JSON::parse (text);
    EXPECT_EQ ((double) parsed["files"][0]["input_stats"]["integrated_lufs"], -18.4);
    EXPECT_EQ ((double) parsed["settings"]["target_lufs"], -4.25);
}

TEST (ReportText, SpeedIsThatOfTheWholeJobWithItsRenders)
{
    const auto file = measuredFile();
    EXPECT_TRUE (summary::singleRender (file, {}, "").contains ("  duration   10.00 s rendered in 2.50 s (4.0x real time, 5 renders)\n"))
        << summary::singleRender (file, {}, "");
    EXPECT_TRUE (summary::batchLine (file).contains ("   10.0 s rendered in 2.5 s (4.0x real time, 5 renders)\n")) << summary::batchLine (file);

    // An album's search renders every file before their own jobs: the total counts its time and renders.
    AlbumResult album;
    album.searchWallSeconds = 7.0;
    album.searchRenders = 14;
    auto second = file;
    second.renders = 1;
    EXPECT_TRUE (summary::batchTotal ({ file, second }, 2, 3.0, &album)
                     .contains ("total: 2 of 2 files rendered; 20.0 s of audio in 10.0 s (2.0x real time, 20 renders, 2 jobs)"))
        << summary::batchTotal ({ file, second }, 2, 3.0, &album);
}

// A mono input is said to be one, and a batch cut short by a signal names the files it did not
// render without counting them as failed.
TEST (ReportText, MonoInputAndFilesNotRendered)
{
    auto mono = measuredFile();
    mono.inputChannels = 1;
    const auto text = summary::singleRender (mono, {}, "");
    EXPECT_TRUE (text.contains ("  input      mono, played on both channels: peak")) << text;
    EXPECT_TRUE (summary::batchLine (mono).contains ("   in (mono) -18.40 LUFS")) << summary::batchLine (mono);

    FileResult notRendered;
    notRendered.input = juce::File ("/music/later.wav");
    notRendered.notRendered = true;
    EXPECT_EQ (summary::batchLine (notRendered), "  not rendered  later.wav (interrupted)\n");
    const auto total = summary::batchTotal ({ measuredFile(), notRendered }, 1, 2.5);
    EXPECT_TRUE (total.startsWith ("total: 1 of 2 files rendered; ")) << total;
}
