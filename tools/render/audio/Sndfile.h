#pragma once

#include <sndfile.h>

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

// A libsndfile handle, closed with the object.
struct SndfileCloser
{
    void operator() (SNDFILE* file) const { sf_close (file); }
};
using SndfileHandle = std::unique_ptr<SNDFILE, SndfileCloser>;

// libsndfile reports why an open failed through one process-wide error (sf_strerror (nullptr)).
// Opens go through here one at a time, so that the reason read back belongs to this open even
// while a batch opens files on several threads. `reason` is set when the open fails.
SndfileHandle openSndfile (const std::function<SNDFILE*()>& open, juce::String& reason);
