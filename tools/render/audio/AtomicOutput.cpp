#include "audio/AtomicOutput.h"

#include "common/Interrupt.h"
#include "common/RenderError.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

struct AtomicOutput::Temporary
{
    juce::File target, file;
    std::string path; // registered for the signal handler: never changes while registered

    explicit Temporary (const juce::File& t) : target (t)
    {
        // Short, and unique within the process and among processes: ".sorv-<pid>-<n>.part".
        static std::atomic<int> counter { 0 };
        file = t.getSiblingFile (".sorv-" + juce::String ((int) ::getpid()) + "-" + juce::String (++counter) + ".part");
        path = file.getFullPathName().toStdString();
        registerTemporaryFile (path.c_str());
        file.deleteFile();
    }

    ~Temporary()
    {
        file.deleteFile();
        unregisterTemporaryFile (path.c_str());
    }
};

AtomicOutput::AtomicOutput (const juce::File& target) : temp (std::make_unique<Temporary> (target)) {}
AtomicOutput::~AtomicOutput() = default;
AtomicOutput::AtomicOutput (AtomicOutput&&) noexcept = default;
AtomicOutput& AtomicOutput::operator= (AtomicOutput&&) noexcept = default;

const juce::File& AtomicOutput::temporaryFile() const { return temp->file; }
const juce::File& AtomicOutput::targetFile() const { return temp->target; }

//==============================================================================
void CommitSet::checkDestination (const juce::File& target, const juce::String& what, bool force)
{
    const auto name = target.getFullPathName();
    if (target.isDirectory())
        throw RenderError (what + " " + name + " is a folder");
    if (target.exists() && ! force)
        throw RenderError (what + " " + name + " exists; pass --force to replace it");
    const auto folder = target.getParentDirectory();
    if (! folder.isDirectory())
        throw RenderError ("folder " + folder.getFullPathName() + " for the " + what + " does not exist");

    // Proves the folder takes a new file, as the temporary will need: create one and take it away.
    const AtomicOutput probe (target);
    const int fd = ::open (probe.temporaryFile().getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0)
        throw RenderError ("cannot write the " + what + " into " + folder.getFullPathName() + " (" + juce::String (std::strerror (errno)) + ")");
    ::close (fd);
}

void CommitSet::createFolder (const juce::File& folder)
{
    if (folder.isDirectory())
        return;
    // Created one level at a time, so that each new level can be removed again.
    std::vector<juce::File> missing;
    for (auto f = folder; ! f.exists() && f != f.getParentDirectory(); f = f.getParentDirectory())
        missing.push_back (f);
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
    {
        if (! it->createDirectory() || ! it->isDirectory())
            throw RenderError ("cannot create the folder " + it->getFullPathName());
        createdFolders.push_back (*it);
    }
}

void CommitSet::add (AtomicOutput&& finished)
{
    const std::lock_guard<std::mutex> guard (lock);
    pending.push_back (std::move (finished));
}

std::vector<juce::File> CommitSet::commit (OnInterrupt onInterrupt)
{
    const ScopedSignalBlock noInterruptions;
    const std::lock_guard<std::mutex> guard (lock);
    if (onInterrupt == OnInterrupt::keepNothing)
        throwIfInterrupted(); // before the first rename, an interrupt still means nothing at all

    std::vector<juce::File> kept;
    for (size_t i = 0; i < pending.size(); ++i)
    {
        const auto& from = pending[i].temporaryFile();
        const auto& to = pending[i].targetFile();
        if (std::rename (from.getFullPathName().toRawUTF8(), to.getFullPathName().toRawUTF8()) != 0)
        {
            const juce::String reason = std::strerror (errno);
            juce::StringArray keptNames, lostNames;
            for (const auto& k : kept)
                keptNames.add (k.getFullPathName());
            for (size_t j = i; j < pending.size(); ++j)
                lostNames.add (pending[j].targetFile().getFullPathName());
            committed = ! kept.empty(); // keeps the folders of what was kept
            throw RenderError ("cannot move the finished file to " + to.getFullPathName() + " (" + reason + "); kept: "
                               + (keptNames.isEmpty() ? juce::String ("nothing") : keptNames.joinIntoString (", "))
                               + "; not written: " + lostNames.joinIntoString (", "));
        }
        kept.push_back (to);
        pending[i].temp->file = juce::File(); // renamed: nothing left to delete under the temporary name
    }
    pending.clear();
    committed = ! kept.empty(); // a commit of nothing keeps nothing: the folders made for it go again
    return kept;
}

CommitSet::~CommitSet()
{
    pending.clear(); // deletes every temporary never renamed
    if (! committed)
        for (auto it = createdFolders.rbegin(); it != createdFolders.rend(); ++it)
            it->deleteFile(); // only removes a folder that is empty
}
