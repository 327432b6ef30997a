#pragma once

#include "model/CheckResult.h"

#include <vector>

// What --check prints: a line per file, PASS with its figures or FAIL with each figure that
// fails and its limit, and a total.
namespace check_summary
{
    // "song.wav: PASS -14.02 LUFS, -1.21 dBTP, 44100 Hz, 16 bits"
    // "song.wav: FAIL true peak -0.4 dBTP over the -1 dBTP ceiling; rate 48000 Hz, not the 44100 Hz asked for"
    juce::String line (const CheckResult& result);

    // "checked 50 files: 48 pass, 2 fail (1 of them could not be read)"; without limits,
    // "measured 2 files against no limits: 2 pass, 0 fail (...)", saying what PASS meant.
    juce::String total (const std::vector<CheckResult>& results, const CheckLimits& limits);
}
