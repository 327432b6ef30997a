#pragma once

#include <optional>

// The gains an album was rendered at, chosen for all its files together, and what it measures as.
struct AlbumResult
{
    double inputGainDb = 0.0, outputGainDb = 0.0;
    int renders = 0;                              // renders of every file: the search's and the final one
    std::optional<double> integratedLufs, truePeakDbtp; // of the files as written
    // The gains' search, before any file's own job: its wall time, and its renders of all files together.
    double searchWallSeconds = 0.0;
    int searchRenders = 0;
    double preGainDb = 0.0;                       // before the plug-in, for every file alike
};
