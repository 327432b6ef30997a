/*
 * Formats what --check prints: one line per CheckResult and a closing tally. An unreadable file's
 * line carries its read error. A failing file's line joins its failure messages with semicolons. A
 * passing file's line lists its integrated loudness, true peak, rate and bit depth.
 */
#include "report/CheckSummary.h"

#include "common/NumberText.h"

juce::String check_summary::line (const CheckResult& r)
{
    // Readability is tested first, so an unreadable result never reaches its figures.
    if (! r.readable)
        return r.name + ": FAIL cannot be read: " + r.error + "\n";
    if (! r.passed())
    {
        juce::StringArray reasons;
        for (const auto& f : r.failures)
            reasons.add (f.message);
        return r.name + ": FAIL " + reasons.joinIntoString ("; ") + "\n";
    }

    const auto& s = r.loudness;
    juce::StringArray figures;
    // With no integrated loudness, the line says the file is shorter than a gating block when
    // shorterThanGatingBlock() holds, and silent otherwise.
    figures.add (s.integratedLufs.has_value() ? fixedDecimal (*s.integratedLufs, 2) + " LUFS"
                 : r.shorterThanGatingBlock()   ? juce::String ("shorter than one 400 ms gating block")
                                                : juce::String ("silent"));
    if (s.truePeakDbtp.has_value())
        figures.add (fixedDecimal (*s.truePeakDbtp, 2) + " dBTP");
    figures.add (juce::String (juce::roundToInt (r.sampleRate)) + " Hz");
    // A bits value of 0 marks a lossy file.
    figures.add (r.bits == 0 ? juce::String ("lossy") : r.isFloat ? juce::String (r.bits) + "-bit float" : juce::String (r.bits) + " bits");
    return r.name + ": PASS " + figures.joinIntoString (", ") + "\n";
}

juce::String check_summary::total (const std::vector<CheckResult>& results, const CheckLimits& limits)
{
    int passed = 0, unreadable = 0;
    for (const auto& r : results)
    {
        // Booleans add as 0 or 1. failed is everything that did not pass, and the unreadable count
        // is shown after it in parentheses.
        passed += r.passed();
        unreadable += ! r.readable;
    }
    const int failed = (int) results.size() - passed;
    juce::String text;
    // "1 file" only for exactly one result; zero results read "0 files".
    const auto files = juce::String ((int) results.size()) + (results.size() == 1 ? " file" : " files");
    if (limits.none())
        text << "measured " << files << " against no limits: " << passed << " pass, " << failed << " fail";
    else
        text << "checked " << files << ": " << passed << " pass, " << failed << " fail";
    if (unreadable > 0)
        text << " (" << unreadable << " of them could not be read)";
    if (limits.none())
        text << "\n(a file passes when it can be read whole; hold files to a delivery with --preset NAME or --target-lufs,"
                " --max-true-peak, --rate, --bits)";
    return text + "\n";
}
