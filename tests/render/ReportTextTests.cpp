// The numbers of the summary and the JSON report, in-process: what was asked is printed as asked,
// no "-0.00", and the report's numbers are the shortest decimals that read back.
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
