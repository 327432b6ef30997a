#pragma once

#include "batch/BatchRunner.h"
#include "model/AlbumResult.h"

#include <optional>

// An album: every file of a batch through the plug-in at one input gain and one output gain (and
// one pre-gain, where the album is too quiet for the Input Gain's range), so that the tracks keep
// the levels they were mixed at relative to each other. The gains are chosen
// for the album as one programme (all files gated together, each at its own sample rate) to meet
// the loudness target with no file over the true-peak ceiling.
namespace batch
{
    // Searches the gains by renders of every file that write nothing, the files shared among the
    // plug-in instances. Call on the message thread, which keeps dispatching meanwhile. Throws
    // RenderError (a file that cannot be read, a target out of reach) or Interrupted.
    AlbumResult chooseAlbumGains (const std::vector<Item>& items, std::vector<std::unique_ptr<HostedPlugin>>& plugins, const JobSettings& settings);

    // An album is one programme: a file that failed in the final render (after the search, with
    // the gains chosen for all of them) leaves the album incomplete, and its other files are not
    // kept either. Throws RenderError naming the first such file and its reason.
    void refuseIncompleteAlbum (const std::vector<FileResult>& results);

    // The album's loudness and true peak from the files as written.
    void measureAlbum (AlbumResult& album, const std::vector<FileResult>& results);

    // --replaygain: the album's gain and peak beside each file's own, in every file waiting in
    // `outputs`. Throws RenderError.
    void tagAlbum (const AlbumResult& album, const std::vector<FileResult>& results, const JobSettings& settings, CommitSet& outputs);
}
