/*
 * Fills a buffer of at least 4096 frames from the input and copies pieces of it out, so several
 * blocks share one read.
 */
#include "engine/ReadAhead.h"

#include "audio/AudioInput.h"

ReadAhead::ReadAhead (AudioInput& in, int blockSize) : input (in), staged (2, juce::jmax (blockSize, 4096)) {}

int ReadAhead::read (float* left, float* right, int frames)
{
    int done = 0;
    while (done < frames)
    {
        if (taken == available)
        {
            if (ended)
                break;
            available = input.read (staged.getWritePointer (0), staged.getWritePointer (1), staged.getNumSamples());
            taken = 0;
            // A short fill marks the end, so later calls return what is left and then zero without
            // reading again.
            ended = available < staged.getNumSamples();
            continue;
        }
        const int n = juce::jmin (frames - done, available - taken);
        std::copy_n (staged.getReadPointer (0, taken), n, left + done);
        std::copy_n (staged.getReadPointer (1, taken), n, right + done);
        taken += n;
        done += n;
    }
    return done;
}
