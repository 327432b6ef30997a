#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <mutex>
#include <vector>

// A file that appears under its name only when the whole run is complete: written to a short
// hidden temporary in the target's folder (so a 250-character target name still fits), deleted
// unless a CommitSet renames it into place. A second Ctrl-C deletes it too. A target of "-"
// (standard_stream::file()) is stdout: its temporary is in the temporary folder, and the commit
// copies it there.
class AtomicOutput
{
public:
    explicit AtomicOutput (const juce::File& target);
    ~AtomicOutput();
    AtomicOutput (AtomicOutput&&) noexcept;
    AtomicOutput& operator= (AtomicOutput&&) noexcept;

    const juce::File& temporaryFile() const;
    const juce::File& targetFile() const;

    // Creates the temporary and opens it for writing. The descriptor stays with this object, so
    // that sync() flushes through the one the file was written through and sees its write errors.
    // Throws RenderError.
    int openDescriptor();

    // Puts everything written to the temporary on the disk, so that a rename cannot reach the disk
    // before the content it names. Closes the descriptor. Throws RenderError.
    void sync();

    // Writes a small file's whole content (a report, a preset) into the registered temporary
    // itself and syncs it: no other temporary exists meanwhile, so a second Ctrl-C leaves nothing.
    // Throws RenderError naming the target.
    void write (const void* data, size_t size);

private:
    friend class CommitSet;
    struct Temporary;
    std::unique_ptr<Temporary> temp;
};

// Everything one run writes (audio, plot, report, preset), renamed into place in one step at the
// end, with the interrupt signals held back, so that a run either leaves all of it or none of it.
// Whatever is never committed is deleted, and folders it created are removed again if empty.
class CommitSet
{
public:
    // `force` (--force): a file at a destination is replaced, even one that appeared while the
    // run rendered. Without it the commit refuses to replace anything.
    explicit CommitSet (bool force = false);
    ~CommitSet();

    // Refuses, before anything is rendered, a destination that is a folder, that exists without
    // `force` (a symbolic link too, also one to a missing file: --force replaces the link itself,
    // never what it points to), whose name or path is longer than its folder allows (the
    // temporary's as well), whose folder is missing, or where nothing can be written (for stdout,
    // the temporary folder the audio is rendered into). Throws RenderError.
    static void checkDestination (const juce::File& target, const juce::String& what, bool force);

    // Creates a missing folder for the run's outputs now, so that its destinations can be checked.
    void createFolder (const juce::File& folder); // throws RenderError

    // A finished temporary, waiting for commit(). Thread-safe.
    void add (AtomicOutput&& finished);

    // Every finished temporary of `other` (a set whose files turned out final), waiting here now.
    void add (CommitSet&& other);

    // The temporary waiting to become `target`, for a last change to it (an album's tags, once
    // every file is measured), which the changer syncs; juce::File() if there is none.
    juce::File pendingTemporary (const juce::File& target);

    // Syncs every finished temporary, renames them all into place, syncs their folders and returns
    // the targets: once it returns, the files survive a power cut. A failed sync, or a file that
    // appeared at a destination without `force`, means nothing is kept; if a rename fails after
    // others, the RenderError names what was kept and what was not. An interrupt that has arrived
    // means nothing is kept (Interrupted is thrown), unless `keepFinished`: an interrupted batch
    // keeps the files it finished.
    // Then the output for stdout, if there is one, is copied there (stdout_audio::send, which may
    // also throw BrokenPipe); an interrupt that arrives meanwhile leaves the files in place.
    enum class OnInterrupt { keepNothing, keepFinished };
    std::vector<juce::File> commit (OnInterrupt onInterrupt = OnInterrupt::keepNothing);

private:
    std::vector<juce::File> commitFiles (OnInterrupt onInterrupt);

    std::mutex lock;
    std::vector<AtomicOutput> pending;
    std::vector<juce::File> createdFolders;
    const bool force;
    bool committed = false;

    JUCE_DECLARE_NON_COPYABLE (CommitSet)
};
