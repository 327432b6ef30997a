#pragma once

#include "engine/RenderJob.h"

#include <memory>
#include <vector>

class HostedPlugin;

// A batch: every input rendered into one folder under its own base name.
namespace batch
{
    struct Item
    {
        juce::File input, output;
    };

    // Pairs every input with its output in `folder`. Refuses, before anything is rendered, inputs
    // whose outputs would collide (names compared as the folder's file system compares them), an
    // output that would replace an input, and outputs that cannot be written or exist without
    // `force`. Throws RenderError.
    std::vector<Item> plan (const juce::StringArray& inputs, const juce::File& folder, const juce::String& extension, bool force);

    // The cores this process may run on (its CPU affinity: taskset, containers, CI quotas), at least one.
    int usableCores();

    struct Outcome
    {
        // In input order. Interrupted, the files not finished are there marked notRendered; an
        // album that a failed file stopped leaves out those it never started.
        std::vector<FileResult> results;
        int interruptSignal = 0;         // non-zero when Ctrl-C (or SIGTERM) stopped the batch
        double wallSeconds = 0.0;
    };

    // Renders the items with one plug-in instance per job, each job taking the next file as it
    // finishes one; a file that fails is reported and skipped (an album, which then keeps none of
    // its files, starts no further one). Every file is rendered exactly as it would be alone, so
    // the output does not depend on the number of jobs. Call on the message thread, which keeps
    // dispatching while the jobs run and draws the progress.
    Outcome run (const std::vector<Item>& items, std::vector<std::unique_ptr<HostedPlugin>>& plugins, const JobSettings& settings,
                 CommitSet& outputs);
}
