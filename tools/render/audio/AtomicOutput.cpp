#include "audio/AtomicOutput.h"

#include "audio/StdoutAudio.h"
#include "common/Interrupt.h"
#include "common/RenderError.h"
#include "common/StandardStream.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    // Closes `fd` (when open) and gives the first error of the step before and the close.
    int closeKeepingError (int fd, int error)
    {
        if (fd >= 0 && ::close (fd) != 0 && error == 0)
            return errno;
        return error;
    }

    bool exists (const juce::File& file)
    {
        struct stat st {};
        return ::lstat (file.getFullPathName().toRawUTF8(), &st) == 0; // a dangling link is in the way too
    }

    // Moves a finished temporary to its name: 0, or the errno of the failure. Without `replace` a
    // file at `to` is never replaced (EEXIST), even one that appears at the last moment.
    int moveIntoPlace (const juce::File& from, const juce::File& to, bool replace)
    {
        const auto* fromPath = from.getFullPathName().toRawUTF8();
        const auto* toPath = to.getFullPathName().toRawUTF8();
        if (replace)
            return std::rename (fromPath, toPath) == 0 ? 0 : errno;
        if (::renameat2 (AT_FDCWD, fromPath, AT_FDCWD, toPath, RENAME_NOREPLACE) == 0)
            return 0;
        if (errno != EINVAL && errno != ENOSYS)
            return errno;
        // A file system without that rename (NFS, some FUSE ones): a new hard link refuses an
        // existing name as well.
        if (::link (fromPath, toPath) == 0)
        {
            ::unlink (fromPath);
            return 0;
        }
        if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS)
            return errno;
        // Nor hard links (FAT): look, then rename, which leaves a moment for a file to slip in.
        if (exists (to))
            return EEXIST;
        return std::rename (fromPath, toPath) == 0 ? 0 : errno;
    }

    // Puts a folder's entries (the names just renamed into it) on the disk: 0 or the errno.
    int syncFolder (const juce::File& folder)
    {
        const int fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return errno;
        int error = ::fsync (fd) == 0 ? 0 : errno;
        if (error == EINVAL)
            error = 0; // a file system that cannot sync a folder: its renames are as safe as it makes them
        return closeKeepingError (fd, error);
    }

    // Where a target's temporary is written: beside it, or for stdout in the temporary folder.
    juce::File folderFor (const juce::File& target)
    {
        return standard_stream::is (target) ? standard_stream::temporaryFolder() : target.getParentDirectory();
    }

    // The longest file name the folder's file system takes; NAME_MAX where it cannot say.
    long longestNameIn (const juce::File& folder)
    {
        errno = 0;
        const long longest = ::pathconf (folder.getFullPathName().toRawUTF8(), _PC_NAME_MAX);
        return longest > 0 ? longest : NAME_MAX;
    }

    // A name the file system would refuse only at the rename, after the whole render, is refused
    // now: the target's, and the temporary's it is written to first in the same folder.
    void checkNameLength (const juce::File& target, const juce::File& temporary, const juce::String& what)
    {
        const auto folder = target.getParentDirectory();
        const auto name = target.getFullPathName();
        const auto nameBytes = (long) target.getFileName().getNumBytesAsUTF8();
        const auto longest = longestNameIn (folder);
        if (nameBytes > longest)
            throw RenderError (what + " " + name + ": its name is " + juce::String (nameBytes) + " bytes, longer than the "
                               + juce::String (longest) + " a name may have in " + folder.getFullPathName());
        for (const auto& file : { target, temporary })
            if (const auto pathBytes = (long) file.getFullPathName().getNumBytesAsUTF8(); pathBytes >= PATH_MAX)
                throw RenderError (what + " " + name + ": " + (file == target ? juce::String ("its path") : "the path of its temporary " + file.getFileName())
                                   + " is " + juce::String (pathBytes) + " bytes, longer than the " + juce::String (PATH_MAX - 1)
                                   + " a path may have; choose a shorter folder or name");
    }

    juce::String joined (const std::vector<juce::File>& files)
    {
        juce::StringArray names;
        for (const auto& f : files)
            names.add (f.getFullPathName());
        return names.isEmpty() ? juce::String ("nothing") : names.joinIntoString (", ");
    }
}

struct AtomicOutput::Temporary
{
    juce::File target, file;
    std::string path; // registered for the signal handler: never changes while registered
    int fd = -1;      // the descriptor the temporary is written through, until it is synced
    bool synced = false;

    explicit Temporary (const juce::File& t) : target (t)
    {
        // Short, and unique within the process and among processes: ".sorv-<pid>-<n>.part".
        static std::atomic<int> counter { 0 };
        file = folderFor (t).getChildFile (".sorv-" + juce::String ((int) ::getpid()) + "-" + juce::String (++counter) + ".part");
        path = file.getFullPathName().toStdString();
        registerTemporaryFile (path.c_str());
        file.deleteFile();
    }

    ~Temporary()
    {
        if (fd >= 0)
            ::close (fd);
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

int AtomicOutput::openDescriptor()
{
    jassert (temp->fd < 0);
    temp->fd = ::open (temp->path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (temp->fd < 0)
        throw RenderError ("cannot write to " + temp->file.getParentDirectory().getFullPathName() + " (" + systemErrorText (errno) + ")");
    return temp->fd;
}

void AtomicOutput::write (const void* data, size_t size)
{
    const int fd = temp->fd >= 0 ? temp->fd : openDescriptor();
    const auto* bytes = static_cast<const char*> (data);
    while (size > 0)
    {
        const auto written = ::write (fd, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
        {
            const int error = written < 0 ? errno : ENOSPC;
            throw RenderError ("cannot write " + temp->target.getFullPathName() + " (" + systemErrorText (error) + ")");
        }
        bytes += written;
        size -= (size_t) written;
    }
    sync();
}

void AtomicOutput::sync()
{
    auto& t = *temp;
    if (t.synced)
        return;
    if (standard_stream::is (t.target))
    {
        // Copied to stdout, never renamed: nothing of it needs to outlast a power cut.
        t.synced = true;
        closeKeepingError (std::exchange (t.fd, -1), 0);
        return;
    }
    // A file written through a stream of its own is opened again: fsync reports a write error
    // that no descriptor has seen to the next one that asks.
    const int fd = t.fd >= 0 ? t.fd : ::open (t.path.c_str(), O_RDONLY | O_CLOEXEC);
    t.fd = -1;
    const int error = closeKeepingError (fd, fd < 0 ? errno : ::fsync (fd) == 0 ? 0 : errno);
    if (error != 0)
        throw RenderError ("cannot write " + t.target.getFullPathName() + " to the disk (" + systemErrorText (error) + ")");
    t.synced = true;
}

//==============================================================================
CommitSet::CommitSet (bool forceGiven) : force (forceGiven) {}

void CommitSet::checkDestination (const juce::File& target, const juce::String& what, bool force)
{
    const auto name = target.getFullPathName();
    const bool stream = standard_stream::is (target);
    const auto folder = folderFor (target);
    const juce::String throughFolder = stream ? " (the temporary folder: the audio for stdout is rendered there first; set TMPDIR to another)" : "";
    if (! stream && target.isDirectory())
        throw RenderError (what + " " + name + " is a folder");
    // lstat: a link is in the way as itself, and one to a missing file would otherwise look free
    // until the commit finds it there.
    struct stat st {};
    if (! stream && ::lstat (name.toRawUTF8(), &st) == 0 && ! force)
    {
        if (S_ISLNK (st.st_mode) && ! target.exists())
            throw RenderError (what + " " + name + " is a symbolic link to a missing file; pass --force to replace the link"
                               " (what it points to is never written)");
        throw RenderError (what + " " + name + " exists; pass --force to replace it");
    }
    const AtomicOutput probe (target);
    if (! stream)
        checkNameLength (target, probe.temporaryFile(), what); // before the folder: a path too long finds no folder either
    if (! folder.isDirectory())
        throw RenderError ("folder " + folder.getFullPathName() + " for the " + what + " does not exist" + throughFolder);

    // Proves the folder takes a new file, as the temporary will need: create one and take it away.
    const int fd = ::open (probe.temporaryFile().getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0)
        throw RenderError ("cannot write the " + what + " into " + folder.getFullPathName() + " (" + juce::String (std::strerror (errno)) + ")"
                           + throughFolder);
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

juce::File CommitSet::pendingTemporary (const juce::File& target)
{
    const std::lock_guard<std::mutex> guard (lock);
    for (const auto& p : pending)
        if (p.targetFile() == target)
            return p.temporaryFile();
    return {};
}

void CommitSet::add (AtomicOutput&& finished)
{
    const std::lock_guard<std::mutex> guard (lock);
    pending.push_back (std::move (finished));
}

void CommitSet::add (CommitSet&& other)
{
    const std::scoped_lock guard (lock, other.lock);
    for (auto& finished : other.pending)
        pending.push_back (std::move (finished));
    other.pending.clear();
    createdFolders.insert (createdFolders.end(), other.createdFolders.begin(), other.createdFolders.end());
    other.createdFolders.clear();
}

std::vector<juce::File> CommitSet::commit (OnInterrupt onInterrupt)
{
    const std::lock_guard<std::mutex> guard (lock);
    // The audio for stdout goes last, once every file is in place: what went down a pipe cannot
    // be taken back when a rename fails. Its temporary goes once it is sent, or with a failure.
    std::vector<AtomicOutput> streams;
    for (auto p = pending.begin(); p != pending.end();)
    {
        if (standard_stream::is (p->targetFile()))
        {
            streams.push_back (std::move (*p));
            p = pending.erase (p);
        }
        else
            ++p;
    }
    const auto kept = commitFiles (onInterrupt);
    for (const auto& stream : streams)
        stdout_audio::send (stream.temporaryFile());
    return kept;
}

std::vector<juce::File> CommitSet::commitFiles (OnInterrupt onInterrupt)
{
    // Before the signals are held back: syncing a long file takes a while, and Ctrl-C meanwhile
    // still stops the run.
    for (auto& p : pending)
        p.sync();

    const ScopedSignalBlock noInterruptions;
    if (onInterrupt == OnInterrupt::keepNothing)
        throwIfInterrupted(); // before the first rename, an interrupt still means nothing at all

    // A file that appeared while the run rendered stops it before anything is renamed; the rename
    // itself refuses one that slips in after this look.
    if (! force)
        for (const auto& p : pending)
            if (exists (p.targetFile()))
                throw RenderError (p.targetFile().getFullPathName() + " appeared while rendering; pass --force to replace it (nothing written)");

    std::vector<juce::File> kept;
    for (size_t i = 0; i < pending.size(); ++i)
    {
        const auto& to = pending[i].targetFile();
        if (const int error = moveIntoPlace (pending[i].temporaryFile(), to, force); error != 0)
        {
            std::vector<juce::File> lost;
            for (size_t j = i; j < pending.size(); ++j)
                lost.push_back (pending[j].targetFile());
            committed = ! kept.empty(); // keeps the folders of what was kept
            const auto what = error == EEXIST && ! force ? to.getFullPathName() + " appeared while rendering; pass --force to replace it"
                                                         : "cannot move the finished file to " + to.getFullPathName() + " (" + systemErrorText (error) + ")";
            throw RenderError (what + "; kept: " + joined (kept) + "; not written: " + joined (lost));
        }
        kept.push_back (to);
        pending[i].temp->file = juce::File(); // renamed: nothing left to delete under the temporary name
    }
    pending.clear();
    committed = ! kept.empty(); // a commit of nothing keeps nothing: the folders made for it go again

    // The renames reach the disk with their folders: each one synced once, and the folder above
    // each new folder, which holds its name.
    std::vector<juce::File> folders;
    auto addFolder = [&] (const juce::File& f)
    {
        if (std::find (folders.begin(), folders.end(), f) == folders.end())
            folders.push_back (f);
    };
    for (const auto& f : kept)
        addFolder (f.getParentDirectory());
    for (const auto& f : createdFolders)
        addFolder (f.getParentDirectory());
    for (const auto& folder : folders)
        if (const int error = syncFolder (folder); error != 0)
            throw RenderError ("cannot write the folder " + folder.getFullPathName() + " to the disk (" + systemErrorText (error)
                               + "); in place, but a power cut may still lose: " + joined (kept));
    return kept;
}

CommitSet::~CommitSet()
{
    pending.clear(); // deletes every temporary never renamed
    if (! committed)
        for (auto it = createdFolders.rbegin(); it != createdFolders.rend(); ++it)
            it->deleteFile(); // only removes a folder that is empty
}
