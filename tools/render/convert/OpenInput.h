#pragma once

#include "audio/AudioInput.h"

#include <memory>

// Every input is opened here, whether it is a file, stdin or bytes in memory, and read by what its
// first bytes are, never by its name: an MP4 (M4A, "ftyp" box) or raw ADTS AAC file, which
// libsndfile does not read, through libavformat; everything else (WAV, AIFF, FLAC, Ogg, MP3...)
// through libsndfile, behind its header check. So each way in reads the same formats alike.
// Each throws RenderError naming what is wrong with the input.

// A file by its name; "-" (standard_stream::file()) is stdin, as openStandardInput() reads it.
std::unique_ptr<AudioInput> openInput (const juce::File& file);

// stdin (INPUT "-"), copied whole to a temporary file first (stdin_spool), whose file() is then
// standard_stream::file(). Throws UsageError when stdin is a terminal.
std::unique_ptr<AudioInput> openStandardInput();

// Bytes in memory, which must outlive the input; `name` stands for them in messages (the fuzzer
// reads this way).
std::unique_ptr<AudioInput> openInputBytes (const void* data, size_t size, const juce::String& name);
