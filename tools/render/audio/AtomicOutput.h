#pragma once

#include <juce_core/juce_core.h>

// A file that appears under its name only when it is complete: written to a hidden temporary
// sibling in the same folder, renamed over the target by commit(), deleted if never committed.
class AtomicOutput
{
public:
    explicit AtomicOutput (const juce::File& target);
    ~AtomicOutput();

    const juce::File& temporaryFile() const { return temp; }
    const juce::File& targetFile() const { return target; }

    // Renames the temporary file to the target (replacing it, atomically). Throws RenderError.
    void commit();

private:
    juce::File target, temp;
    bool committed = false;

    JUCE_DECLARE_NON_COPYABLE (AtomicOutput)
};
