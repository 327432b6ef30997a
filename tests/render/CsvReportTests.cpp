// --csv as a spreadsheet or Python reads it back: names with commas, double quotes and line
// breaks stay one field, every row has the header's columns, and the figures are the report's.
#include "RenderTestSupport.h"

#include <gtest/gtest.h>

using namespace render_test;

namespace
{
    // One sample rate for generating and writing every input in this file.
    constexpr double rate = 48000.0;

    // The table as Python's csv module reads it (strict: a stray quote is an error), as rows of
    // fields; empty when it cannot be read.
    std::vector<juce::StringArray> readCsv (const juce::File& table)
    {
        // Python's csv module reads the table and json.dumps prints it as a list of rows of
        // strings; newline='' lets a quoted field keep its own line breaks, as the
        // "two\nlines.wav" input needs.
        const auto run = runProgram ({ "/usr/bin/python3", "-c",
                                       "import csv, json, sys\n"
                                       "with open (sys.argv[1], newline='', encoding='utf-8') as f:\n"
                                       "    print (json.dumps (list (csv.reader (f, strict=True))))\n",
                                       table.getFullPathName().toStdString() });
        EXPECT_EQ (run.exitCode, 0) << run.err;
        std::vector<juce::StringArray> rows;
        // Python's output is read as UTF-8 and parsed, and each inner JSON array becomes one
        // StringArray, so rows[0] is the header.
        const auto parsed = juce::JSON::parse (juce::String::fromUTF8 (run.out.c_str()));
        for (const auto& row : *parsed.getArray())
        {
            juce::StringArray fields;
            for (const auto& field : *row.getArray())
                fields.add (field.toString());
            rows.push_back (fields);
        }
        return rows;
    }

    // Finds the named column in the header row, then reads that position in the given row; row 1
    // is the first data row. rows.at throws std::out_of_range for a row past the end.
    juce::String column (const std::vector<juce::StringArray>& rows, size_t row, const char* name)
    {
        const int index = rows.front().indexOf (name);
        EXPECT_GE (index, 0) << name;
        return rows.at (row)[index];
    }

    // A name split at a comma or line break would add fields to its row, so every row is held to
    // the header's field count; a failing row prints joined by "|".
    void expectRectangular (const std::vector<juce::StringArray>& rows)
    {
        for (const auto& row : rows)
            EXPECT_EQ (row.size(), rows.front().size()) << row.joinIntoString ("|");
    }
}

TEST (CsvReport, AwkwardNamesStayOneFieldInACheck)
{
    ScratchFolder dir;
    // A comma, double quotes, a bare LF, and a comma with a quote and CRLF: each needs quoting,
    // and the quotes need doubling.
    const char* const names[] = { "plain.wav", "comma, in it.wav", "say \"hi\".wav", "two\nlines.wav", "both,\"\r\n.wav" };
    for (auto* name : names)
        writeAudio (dir[name], toneSequence ({ { -20.0, 2.0 } }, rate), rate, 24);

    std::vector<std::string> args { "--check", "--target-lufs", "-14", "--csv", dir.path ("table.csv") };
    for (auto* name : names)
        args.push_back (dir.path (name));
    const auto run = runRender (args, {}, false);
    // With every input failing the check, the command exits with 1, yet it still writes the table.
    ASSERT_EQ (run.exitCode, 1) << run.err;

    const auto rows = readCsv (dir["table.csv"]);
    // The header plus one row per input. The loop below ties row i + 1 to names[i], so the rows
    // keep the order of the arguments.
    ASSERT_EQ (rows.size(), 1 + std::size (names));
    expectRectangular (rows);
    EXPECT_EQ (rows[0][0], "row_type");
    for (size_t i = 0; i < std::size (names); ++i)
    {
        EXPECT_EQ (column (rows, i + 1, "input"), dir[names[i]].getFullPathName());
        EXPECT_EQ (column (rows, i + 1, "status"), "fail");
        // The failure's own text has a comma-free figure, and the ± survives as UTF-8.
        EXPECT_TRUE (column (rows, i + 1, "failures").startsWith ("loudness -")) << column (rows, i + 1, "failures");
        EXPECT_TRUE (column (rows, i + 1, "failures").endsWith (juce::String::fromUTF8 ("below -14 \xc2\xb1" "1 LUFS")));
        EXPECT_EQ (column (rows, i + 1, "bits"), "24");
        // The format text holds a comma of its own, so it too must come back as one field.
        EXPECT_EQ (column (rows, i + 1, "format"), "WAV (Microsoft), Signed 24 bit PCM");
    }
    // RFC 4180 ends every record with CRLF, also the last.
    EXPECT_TRUE (dir["table.csv"].loadFileAsString().endsWith ("\r\n"));
}

TEST (CsvReport, SingleRenderRowNamesItsAwkwardOutput)
{
    ScratchFolder dir;
    writeAudio (dir["in, 1.wav"], toneSequence ({ { -20.0, 1.0 } }, rate), rate, 24);
    // The input name has a comma and the output name has double quotes, and --csv follows both
    // positional paths.
    const auto run = runRender ({ dir.path ("in, 1.wav"), dir.path ("master \"final\".wav"), "--csv", dir.path ("table.csv") });
    ASSERT_EQ (run.exitCode, 0) << run.err;

    const auto rows = readCsv (dir["table.csv"]);
    // The header and one file row for the single render.
    ASSERT_EQ (rows.size(), 2u);
    expectRectangular (rows);
    EXPECT_EQ (column (rows, 1, "row_type"), "file");
    EXPECT_EQ (column (rows, 1, "input"), dir["in, 1.wav"].getFullPathName());
    EXPECT_EQ (column (rows, 1, "output"), dir["master \"final\".wav"].getFullPathName());
    EXPECT_EQ (column (rows, 1, "status"), "ok");
}

// A row per file and one for the album, with the figures of the JSON report, written with the
// run's other files.
TEST (CsvReport, AlbumBatchHasFileRowsAndAnAlbumRow)
{
    ScratchFolder dir;
    writeAudio (dir["a, side.wav"], programme (1.0f, 3.0, rate), rate, 24);
    writeAudio (dir["b.wav"], programme (0.4f, 3.0, rate), rate, 24);
    const auto run = runRender ({ "--out-dir", dir.path ("out"), "--album", "--target-lufs", "-14", "--max-true-peak", "-1",
                                  "--json", dir.path ("report.json"), "--csv", dir.path ("out/table.csv"), dir.path ("a, side.wav"),
                                  dir.path ("b.wav") });
    ASSERT_EQ (run.exitCode, 0) << run.err;

    const auto rows = readCsv (dir["out/table.csv"]);
    // The header, one row for each of the two inputs, then the album row.
    ASSERT_EQ (rows.size(), 4u);
    expectRectangular (rows);
    const auto report = readJson (dir["report.json"]);
    for (size_t i = 1; i <= 2; ++i)
    {
        EXPECT_EQ (column (rows, i, "row_type"), "file");
        // File rows follow the order of the JSON report's "files" array.
        EXPECT_EQ (column (rows, i, "output"), report["files"][(int) i - 1]["output"].toString());
        // The figures are compared exactly as doubles, so the CSV must carry every digit the JSON
        // report does.
        EXPECT_EQ (column (rows, i, "output_true_peak_dbtp").getDoubleValue(), *reportValue (report, (int) i - 1, "output_stats", "true_peak_dbtp"));
    }
    EXPECT_EQ (column (rows, 3, "row_type"), "album");
    // The album row names no input, and the field stays empty while its column is kept.
    EXPECT_EQ (column (rows, 3, "input"), "");
    EXPECT_EQ (column (rows, 3, "output_gain_db").getDoubleValue(), (double) report["album"]["output_gain_db"]);
    EXPECT_EQ (column (rows, 3, "output_integrated_lufs").getDoubleValue(), (double) report["album"]["integrated_lufs"]);
    EXPECT_EQ (column (rows, 3, "output_true_peak_dbtp").getDoubleValue(), (double) report["album"]["true_peak_dbtp"]);
    EXPECT_EQ (column (rows, 3, "output_loudness_range_lu"), "") << "no range is measured over an album";
}
