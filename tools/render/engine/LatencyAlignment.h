#pragma once

#include <cstddef>
#include <vector>

// The input samples still waiting for the output samples that the plug-in's latency holds back:
// pushed as they are read, taken out as the output they became leaves the plug-in.
class LatencyAlignment
{
public:
    void push (int channel, const float* samples, int n);
    // The next `n` input samples of a channel, in order; valid until the next call.
    const float* take (int channel, int n);

private:
    struct Queue
    {
        std::vector<float> data;
        size_t head = 0;
    };
    Queue queues[2];
};
