#pragma once

#include "model/CheckResult.h"

#include <functional>
#include <vector>

// --check: each file measured as it is (EBU R128 loudness, the true peak of its waveform, its rate
// and sample format) and held to the limits. Nothing is written.
namespace quality_check
{
    struct Input
    {
        juce::File file;
        juce::String name; // as the command line gave it
    };

    // Measures and judges one file. A file that cannot be read comes back with `readable` false
    // and why. Throws Interrupted.
    CheckResult checkFile (const Input& input, const CheckLimits& limits);

    // The verdicts of a result's measurements against the limits (its `failures`).
    std::vector<CheckFailure> judge (const CheckResult& result, const CheckLimits& limits);

    // Checks every file, `jobs` at once, each on a thread of its own. `onResult` is called on the
    // calling thread for each result in input order, as soon as it and all before it are done.
    // Returns the results in input order. Throws Interrupted (once every thread has stopped).
    std::vector<CheckResult> checkFiles (const std::vector<Input>& inputs, const CheckLimits& limits, int jobs,
                                         const std::function<void (const CheckResult&)>& onResult);
}
