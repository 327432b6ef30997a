#pragma once

#include "model/AlbumResult.h"
#include "model/CheckResult.h"
#include "model/FileResult.h"

#include <optional>
#include <vector>

class CommitSet;

// The --csv table, for spreadsheets and scripts: a header row, then a row per file (and one for
// an album), as RFC 4180 writes it (CRLF line ends, a field quoted where it holds a comma, a
// double quote or a line break, its quotes doubled), UTF-8 without a byte-order mark. A value that
// does not exist is an empty field; numbers have two decimals at most. The columns are documented
// in the manual page.
namespace csv_report
{
    juce::String field (const juce::String& text);

    // row_type ("file" or "album"), input, output, status, error, the gains, renders, and the
    // input's and output's loudness figures.
    juce::String renderText (const std::vector<FileResult>& files, const std::optional<AlbumResult>& album = {});

    // row_type ("file"), input, status (pass, fail or error), failures, error, the file's format,
    // rate, channels, bits, duration, and its loudness figures.
    juce::String checkText (const std::vector<CheckResult>& results);

    // Writes the table's temporary and adds it to the run's outputs. Throws RenderError.
    void write (const juce::File& file, const juce::String& text, CommitSet& outputs);
}
