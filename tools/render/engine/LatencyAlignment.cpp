#include "engine/LatencyAlignment.h"

void LatencyAlignment::push (int channel, const float* samples, int n)
{
    auto& q = queues[channel];
    // Drop what was taken before growing, so the queue stays within the latency and a block.
    if (q.head > 0 && q.head * 2 >= q.data.size())
    {
        q.data.erase (q.data.begin(), q.data.begin() + (std::ptrdiff_t) q.head);
        q.head = 0;
    }
    q.data.insert (q.data.end(), samples, samples + n);
}

const float* LatencyAlignment::take (int channel, int n)
{
    auto& q = queues[channel];
    const float* first = q.data.data() + q.head;
    q.head += (size_t) n;
    return first;
}
