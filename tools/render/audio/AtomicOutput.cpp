#include "audio/AtomicOutput.h"

#include "common/Interrupt.h"
#include "common/RenderError.h"

#include <cstdio>
#include <unistd.h>

AtomicOutput::AtomicOutput (const juce::File& t)
    : target (t),
      temp (t.getSiblingFile ("." + t.getFileName() + "." + juce::String ((int) ::getpid()) + ".partial"))
{
    temp.deleteFile();
}

AtomicOutput::~AtomicOutput()
{
    if (! committed)
        temp.deleteFile();
}

void AtomicOutput::commit()
{
    throwIfInterrupted();
    if (std::rename (temp.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
        throw RenderError ("cannot move the finished file to " + target.getFullPathName());
    committed = true;
}
