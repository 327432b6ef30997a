#pragma once

#include "model/AlbumResult.h"
#include "model/FileResult.h"
#include "model/JobSettings.h"

#include <vector>

// What the command prints: the full summary after a single render, and a line per file and a
// total after a batch.
namespace summary
{
    juce::String singleRender (const FileResult& result, const JobSettings& settings, const juce::String& pluginSettings);

    // Times are wall times of whole jobs, every render counted: a file's from the start of its job
    // (a search's renders included) to its end; the total's of the whole batch, with an album's
    // search (`album`, when given) before the files' own jobs.
    juce::String batchLine (const FileResult& result);
    juce::String batchTotal (const std::vector<FileResult>& results, int jobs, double wallSeconds, const AlbumResult* album = nullptr);
    juce::String album (const AlbumResult& album, const JobSettings& settings);
}
