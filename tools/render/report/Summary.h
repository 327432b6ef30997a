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

    juce::String batchLine (const FileResult& result);
    juce::String batchTotal (const std::vector<FileResult>& results, int jobs, double wallSeconds);
    juce::String album (const AlbumResult& album, const JobSettings& settings);
}
