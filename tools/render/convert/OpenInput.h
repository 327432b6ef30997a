#pragma once

#include "audio/AudioInput.h"

#include <memory>

// Opens an input file for rendering by what its first bytes are: an MP4 (M4A, "ftyp" box) or raw
// ADTS AAC file, which libsndfile does not read, through libavformat; everything else (WAV, AIFF,
// FLAC, Ogg, MP3...) through libsndfile, behind its header check. Throws RenderError.
std::unique_ptr<AudioInput> openInput (const juce::File& file);
