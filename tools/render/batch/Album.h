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
    // plug-in instances. What each render measured is kept, so that a choice again (under a
    // lowered ceiling, or for a master target moved by what the codec did to the loudness) renders
    // only the gains it has not seen.
    class AlbumGains
    {
    public:
        // Opens every file. Throws RenderError naming a file that cannot be read.
        AlbumGains (const std::vector<Item>& items, std::vector<std::unique_ptr<HostedPlugin>>& plugins, const JobSettings& settings);
        ~AlbumGains();

        // `masterTargetLufs`: what the album's master aims at (the settings' target unless moved).
        // Call on the message thread, which keeps dispatching meanwhile. Throws RenderError (a
        // target out of reach) or Interrupted.
        AlbumResult choose (std::optional<double> masterTargetLufs);

    private:
        struct State;
        std::unique_ptr<State> state;
    };

    struct AlbumOutcome
    {
        Outcome outcome;
        AlbumResult album;
    };

    // Chooses the album's gains (settings' chosen gains set to them) and renders every file at
    // them. A lossy album meets its target as it decodes, all files gated together: where the
    // decodes miss it, the master's target moves by the miss and the album is chosen and rendered
    // again. Only the final round's files wait in `outputs`; an interrupted round's outcome says
    // so. Throws RenderError (a file that failed, a target the codec keeps the album from) or
    // Interrupted.
    AlbumOutcome renderAlbum (const std::vector<Item>& items, std::vector<std::unique_ptr<HostedPlugin>>& plugins, JobSettings& settings,
                              CommitSet& outputs, bool force);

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
