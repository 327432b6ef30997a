#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

class AudioInput;

// The input read in pieces of several blocks and handed out a block at a time: one read of the
// file (a system call) for every few blocks instead of one for each.
class ReadAhead
{
public:
    ReadAhead (AudioInput& input, int blockSize);

    // As AudioInput::read: fewer than `frames` only at the end of the file.
    int read (float* left, float* right, int frames);

private:
    AudioInput& input;
    juce::AudioBuffer<float> staged;
    int available = 0, taken = 0;
    bool ended = false;
};
