#pragma once

#include "model/AlbumResult.h"
#include "model/CheckResult.h"
#include "model/FileResult.h"
#include "model/JobSettings.h"

#include <vector>

class CommitSet;
class HostedPlugin;

// The --json report: the `renderer` and its version, whether a signal `interrupted` the run,
// `settings` (every parameter's value, bits, dither, target) and `files`, one entry per input with
// its status, its format, the measurements of input and output (null where a value does not
// exist) and what the clipper did. Written atomically.
namespace json_report
{
    juce::var settings (const HostedPlugin& plugin, const JobSettings& job);

    // With --album: the shared gains and the album's loudness and true peak.
    juce::var album (const AlbumResult& album);

    // `album` is left out of the report when void; `interruptSignal` is the signal that stopped
    // the run (0: none), whose files not rendered have entries "not rendered".
    juce::String text (const juce::var& settings, const std::vector<FileResult>& files, const juce::var& album = {},
                       int interruptSignal = 0);

    // Writes the report's temporary and adds it to the run's outputs, with the arguments of
    // text(). Throws RenderError.
    void write (const juce::File& file, const juce::var& settings, const std::vector<FileResult>& files, CommitSet& outputs,
                const juce::var& album = {}, int interruptSignal = 0);

    // The report of --check: `limits` (what the files were held to, null where not asked for) and
    // `checked`, one entry per file with its status (pass, fail or error), what it is (format,
    // rate, channels, bits), its measurements and each limit it fails.
    juce::String checkText (const CheckLimits& limits, const std::vector<CheckResult>& results);
    void writeCheck (const juce::File& file, const CheckLimits& limits, const std::vector<CheckResult>& results, CommitSet& outputs);
}
