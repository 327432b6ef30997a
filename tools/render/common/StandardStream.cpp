#include "common/StandardStream.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace
{
    const char* const dash = "-";
    bool stdoutClosed = false;
}

void standard_stream::openMissingDescriptors()
{
    for (const int fd : { STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO })
    {
        if (::fcntl (fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        stdoutClosed = stdoutClosed || fd == STDOUT_FILENO;
        // The lowest free number: this one, as the ones below it are open by now.
        ::open ("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    }
}

bool standard_stream::stdoutWasClosed()
{
    return stdoutClosed;
}

bool standard_stream::isNamed (const juce::String& argument)
{
    return argument == dash;
}

juce::File standard_stream::file()
{
    // Not a path of the file system: juce::File would take "-" for a relative name and complain.
    return juce::File::createFileWithoutCheckingPath (dash);
}

bool standard_stream::is (const juce::File& f)
{
    return f.getFullPathName() == dash;
}

juce::String standard_stream::inputName (const juce::File& f)
{
    return is (f) ? juce::String ("stdin") : f.getFileName();
}

juce::String standard_stream::outputName (const juce::File& f, bool fullPath)
{
    return is (f) ? juce::String ("stdout") : fullPath ? f.getFullPathName() : f.getFileName();
}

juce::File standard_stream::temporaryFolder()
{
    // A relative TMPDIR would move with the working folder: only an absolute one is taken.
    const char* const folder = std::getenv ("TMPDIR");
    return juce::File (folder != nullptr && folder[0] == '/' ? juce::String::fromUTF8 (folder) : juce::String ("/tmp"));
}
