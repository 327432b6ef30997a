#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <mutex>
#include <vector>

// A file that appears under its name only when the whole run is complete: written to a short
// hidden temporary in the target's folder (so a 250-character target name still fits), deleted
// unless a CommitSet renames it into place. A second Ctrl-C deletes it too.
class AtomicOutput
{
public:
    explicit AtomicOutput (const juce::File& target);
    ~AtomicOutput();
    AtomicOutput (AtomicOutput&&) noexcept;
    AtomicOutput& operator= (AtomicOutput&&) noexcept;

    const juce::File& temporaryFile() const;
    const juce::File& targetFile() const;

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
    CommitSet() = default;
    ~CommitSet();

    // Refuses, before anything is rendered, a destination that is a folder, that exists without
    // `force`, whose folder is missing, or where nothing can be written. Throws RenderError.
    static void checkDestination (const juce::File& target, const juce::String& what, bool force);

    // Creates a missing folder for the run's outputs now, so that its destinations can be checked.
    void createFolder (const juce::File& folder); // throws RenderError

    // A finished temporary, waiting for commit(). Thread-safe.
    void add (AtomicOutput&& finished);

    // Renames every finished temporary into place and returns the targets. If a rename fails the
    // RenderError names what was kept and what was not. An interrupt that has arrived means nothing
    // is kept (Interrupted is thrown), unless `keepFinished`: an interrupted batch keeps the
    // files it finished.
    enum class OnInterrupt { keepNothing, keepFinished };
    std::vector<juce::File> commit (OnInterrupt onInterrupt = OnInterrupt::keepNothing);

private:
    std::mutex lock;
    std::vector<AtomicOutput> pending;
    std::vector<juce::File> createdFolders;
    bool committed = false;

    JUCE_DECLARE_NON_COPYABLE (CommitSet)
};
