#pragma once

#include "audio/Sndfile.h"

#include <string>
#include <utility>
#include <vector>

// The text tags of an audio file (title, artist, album, date, comment...) under libsndfile's
// string ids, as the file holds them: bytes, not checked for any encoding, passed through.
using AudioTags = std::vector<std::pair<int, std::string>>;

// Every tag libsndfile found in the file, except the software that wrote it (a render names itself).
AudioTags readTags (SNDFILE* file);

// Writes the tags the output's format can hold (the rest are left out) and names `software` as
// the program that wrote it. Call before the first frame is written: FLAC and Ogg put them in front.
void writeTags (SNDFILE* file, const AudioTags& tags, const juce::String& software);
