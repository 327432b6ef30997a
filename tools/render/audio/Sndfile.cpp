/*
 * Runs libsndfile opens one at a time, filling `reason` when an open fails.
 */
#include "audio/Sndfile.h"

#include <mutex>

SndfileHandle openSndfile (const std::function<SNDFILE*()>& open, juce::String& reason)
{
    // Shared by every caller, since a failed open's error is read from libsndfile's single global
    // slot.
    static std::mutex lock;
    const std::lock_guard<std::mutex> guard (lock);
    SndfileHandle handle (open());
    if (handle == nullptr)
        reason = juce::String (sf_strerror (nullptr)).trimCharactersAtEnd (".");
    return handle;
}
