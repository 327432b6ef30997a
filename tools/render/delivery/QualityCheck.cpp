/*
 * Measures delivered audio files and holds them to delivery limits, writing nothing. checkFile
 * opens one file, copies its format details into a CheckResult, feeds every frame to a BS.1770
 * loudness meter and reads the loudness tags already stored in the file. Only then does it hand
 * the result to judge, which turns each broken limit, damage warning and stale tag into a
 * CheckFailure with its message. checkFiles runs checkFile on a pool of threads and returns the
 * results in input order, stopping at the first exception that is not one file's.
 */
#include "delivery/QualityCheck.h"

#include "convert/OpenInput.h"
#include "common/Interrupt.h"
#include "common/NumberText.h"
#include "common/RenderError.h"
#include "common/StandardStream.h"
#include "measure/LoudnessMeter.h"
#include "tags/LoudnessTags.h"

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

namespace
{
    // The number of frames asked of each read; checkFile's left and right buffers each hold this
    // many floats.
    constexpr int framesPerRead = 8192;

    // A figure with as few decimals as still show which side of the limit it is on: "-0.4" over a
    // ceiling of -1, but "-0.96" (not "-1.0") over it.
    juce::String figure (double value, double limit)
    {
        // Tries one decimal, then two, and keeps the first text that, read back as a number, lands
        // on the same side of the limit as the value; three decimals are the fallback. Example: a
        // loudness of -12.96 against an edge of -13 reads back as -13.0 at one decimal, which is
        // not above -13, so it comes out as "-12.96".
        for (int decimals = 1; decimals < 3; ++decimals)
        {
            const auto text = fixedDecimal (value, decimals);
            const auto shown = text.getDoubleValue();
            if (value > limit ? shown > limit : shown < limit)
                return text;
        }
        return fixedDecimal (value, 3);
    }

    // A loudness figure in the file's metadata that is not the audio's (by more than its text's
    // rounding and a decoder's difference): what it says and what the audio measures.
    std::optional<juce::String> staleTag (const StoredLoudness& stored, const LoudnessStats& measured)
    {
        // This is the allowance on either side, in the figure's own unit. At 0.1, an integrated
        // tag of -14.05 passes against a measured -14.12.
        constexpr double tolerance = 0.1;
        using Figure = StoredLoudness::Figure;
        // Stays empty where the meter has no value for this figure, such as no integrated
        // loudness; the tag is then reported as having nothing to match.
        std::optional<double> actual;
        juce::String unit = "LUFS";
        switch (stored.figure)
        {
            case Figure::integrated:    actual = measured.integratedLufs; break;
            case Figure::truePeak:      actual = measured.truePeakDbtp; unit = "dBTP"; break;
            case Figure::loudnessRange: actual = measured.loudnessRangeLu; unit = "LU"; break;
            case Figure::maxMomentary:  actual = measured.maxMomentaryLufs; break;
            case Figure::maxShortTerm:  actual = measured.maxShortTermLufs; break;
        }
        const auto says = "stale loudness tag: " + stored.tag + " " + stored.text + " says " + fixedDecimal (stored.value, 2) + " " + unit;
        if (! actual.has_value())
            return says + ", the audio has none";
        // A ReplayGain peak may be the sample peak, as older taggers wrote it: anything from there
        // up to the true peak is right.
        const bool samplePeakToo = stored.figure == Figure::truePeak && stored.tag.startsWith ("REPLAYGAIN_");
        // The accepted band runs from lowest minus the tolerance up to the true peak plus it.
        // Example: a REPLAYGAIN_ peak tag of -3.0 with a sample peak of -3.2 and a true peak of
        // -2.8 accepts -3.3 to -2.7, so it passes. A true-peak tag under any other name gets only
        // -2.9 to -2.7 and fails. With no measured sample peak, the band falls back to the true
        // peak alone.
        const double lowest = samplePeakToo ? measured.samplePeakDbfs.value_or (*actual) : *actual;
        if (stored.value >= lowest - tolerance && stored.value <= *actual + tolerance)
            return std::nullopt;
        return says + ", the audio measures " + fixedDecimal (*actual, 2) + " " + unit;
    }

    juce::String sampleFormat (int bits, bool isFloat)
    {
        return isFloat ? juce::String (bits) + "-bit float" : juce::String (bits) + " bits";
    }
}

std::vector<CheckFailure> quality_check::judge (const CheckResult& r, const CheckLimits& limits)
{
    using Limit = CheckFailure::Limit;
    // Failures come out in a fixed order: damage, loudness, true peak, rate, sample format, then
    // stale tags.
    std::vector<CheckFailure> failures;

    // A delivery that holds less than its header promises is broken, whatever it measures.
    for (const auto& warning : r.warnings)
        failures.push_back ({ Limit::damage, "damaged: " + warning });

    if (limits.targetLufs.has_value())
    {
        const auto target = *limits.targetLufs, tolerance = limits.toleranceLu;
        const auto range = shortestDecimal (target) + " " + juce::String (juce::CharPointer_UTF8 ("\xc2\xb1")) + shortestDecimal (tolerance) + " LUFS";
        // With no integrated loudness, the message says why. A file shorter than one gating block
        // shows its length in seconds to three decimals (9600 frames at 48000 Hz is 0.2 s). Any
        // other file without the figure is called silent.
        if (! r.loudness.integratedLufs.has_value())
            failures.push_back ({ Limit::loudness, "no integrated loudness ("
                                                       + (r.shorterThanGatingBlock() ? fixedDecimal ((double) r.frames / r.sampleRate, 3)
                                                                                           + " s, shorter than one 400 ms gating block"
                                                                                     : juce::String ("silent"))
                                                       + "), not " + range });
        else if (const auto lufs = *r.loudness.integratedLufs; std::abs (lufs - target) > tolerance)
        {
            // The edge of the range that the loudness fell past decides how many decimals figure
            // shows. Example: with target -14, tolerance 1 and -12.96 measured, the difference of
            // 1.04 exceeds 1, the edge is -13, and the message says "loudness -12.96 LUFS above"
            // the range.
            const auto edge = lufs > target ? target + tolerance : target - tolerance;
            failures.push_back ({ Limit::loudness, "loudness " + figure (lufs, edge) + " LUFS " + (lufs > target ? "above " : "below ")
                                                       + range });
        }
    }

    // This is judged only where both a ceiling and a measured true peak exist; a peak equal to the
    // ceiling passes.
    if (limits.maxTruePeakDbtp.has_value() && r.loudness.truePeakDbtp.has_value() && *r.loudness.truePeakDbtp > *limits.maxTruePeakDbtp)
        failures.push_back ({ Limit::truePeak, "true peak " + figure (*r.loudness.truePeakDbtp, *limits.maxTruePeakDbtp) + " dBTP over the "
                                                   + shortestDecimal (*limits.maxTruePeakDbtp) + " dBTP ceiling" });

    // The file's rate is rounded before the comparison, so a rate of 44099.6 counts as 44100.
    if (limits.rate.has_value() && juce::roundToInt (r.sampleRate) != *limits.rate)
        failures.push_back ({ Limit::rate, "rate " + juce::String (juce::roundToInt (r.sampleRate)) + " Hz, not the "
                                               + juce::String (*limits.rate) + " Hz asked for" });

    if (limits.bits.has_value())
    {
        // A depth of 32 in the limits means float; any other depth means integer samples. So a
        // 32-bit integer file fails a request for 32, and a 24-bit float file fails a request for
        // 24.
        const bool askedFloat = *limits.bits == 32;
        const auto asked = askedFloat ? juce::String ("32-bit float") : juce::String (*limits.bits) + " bits";
        // A lossy file has no bit depth: what it decodes to depends on the decoder, so it cannot
        // be the 16-bit file that was asked for.
        if (r.bits == 0)
            failures.push_back ({ Limit::bits, "lossy (" + r.format + "), with no bit depth, not the " + asked + " asked for" });
        else if (r.bits != (askedFloat ? 32 : *limits.bits) || r.isFloat != askedFloat)
            failures.push_back ({ Limit::bits, sampleFormat (r.bits, r.isFloat) + ", not the " + asked + " asked for" });
    }

    for (const auto& stored : r.storedLoudness)
        if (auto stale = staleTag (stored, r.loudness))
            failures.push_back ({ Limit::staleTag, *stale });
    return failures;
}

CheckResult quality_check::checkFile (const Input& in, const CheckLimits& limits)
{
    // Every path returns r, but readable turns true only after the whole file is read and its tags
    // are loaded. A file that fails midway keeps whatever format details were filled in, but gets
    // no verdicts.
    CheckResult r;
    r.file = in.file;
    r.name = in.name;
    try
    {
        const auto input = openInput (in.file);
        r.format = input->formatName();
        r.sampleRate = input->sampleRate();
        r.channels = input->numChannels();
        r.bits = input->bitsPerSample();
        r.isFloat = input->isFloatingPoint();
        r.frames = input->lengthInFrames();
        // The damage names the file; the verdict line names it already.
        const auto named = (standard_stream::is (in.file) ? juce::String ("input from stdin") : "input " + in.file.getFullPathName()) + " ";
        for (const auto& w : input->damage())
            r.warnings.add ((w.startsWith (named) ? w.substring (named.length()) : w) + "; measured up to where it breaks off");

        // BS.1770 on the channels the file has: a mono file as the one channel it is, as the
        // render measures it and as a mono delivery is played.
        LoudnessMeter meter (r.sampleRate, LoudnessMeter::Scope::everything, r.channels);
        std::vector<float> left (framesPerRead), right (framesPerRead);
        for (;;)
        {
            // This check runs before each read, so an interrupt stops a long file between chunks;
            // a read of zero frames marks the end of the audio.
            throwIfInterrupted();
            const int got = input->read (left.data(), right.data(), framesPerRead);
            if (got == 0)
                break;
            meter.add (left.data(), right.data(), got);
        }
        r.loudness = meter.stats();
        r.storedLoudness = loudness_tags::readAll (in.file);
        r.readable = true;
    }
    catch (const RenderError& e)
    {
        // Opening and reading failures become an error on the result instead of an exception.
        // Exceptions other than these two leave this function for the caller.
        r.error = e.what();
    }
    catch (const std::bad_alloc&)
    {
        r.error = "out of memory while measuring " + in.file.getFullPathName();
    }
    if (r.readable)
        r.failures = judge (r, limits);
    return r;
}

std::vector<CheckResult> quality_check::checkFiles (const std::vector<Input>& inputs, const CheckLimits& limits, int jobs,
                                                    const std::function<void (const CheckResult&)>& onResult)
{
    // Holds one slot per input, filled by whichever worker checks that file. The calling thread
    // waits on the slots in index order, which keeps the results and the onResult calls in input
    // order however the threads finish.
    std::vector<std::optional<CheckResult>> done (inputs.size());
    std::mutex lock;
    std::condition_variable finished;
    std::exception_ptr stopped; // an interrupt, or a failure that is not one file's
    // Each worker claims the next index with an atomic increment, so no file is checked twice and
    // a thread that finishes early takes more files.
    std::atomic<size_t> next { 0 };

    const auto work = [&]
    {
        for (size_t i; (i = next++) < inputs.size();)
        {
            try
            {
                auto result = checkFile (inputs[i], limits);
                const std::lock_guard<std::mutex> held (lock);
                done[i] = std::move (result);
            }
            catch (...)
            {
                // Only the first exception is kept. Moving next to the end stops any new file from
                // being claimed, while files that other threads have already started still run to
                // their end.
                const std::lock_guard<std::mutex> held (lock);
                if (stopped == nullptr)
                    stopped = std::current_exception();
                next = inputs.size(); // start no further file
            }
            finished.notify_all();
        }
    };

    std::vector<std::thread> threads;
    // The thread count is jobs clamped between one and the number of inputs. Jobs of 8 with 3
    // files gives 3 threads and jobs of 0 gives 1; with no inputs, one thread still starts and
    // finds nothing to do.
    const auto count = (size_t) juce::jlimit (1, juce::jmax (1, (int) inputs.size()), jobs);
    for (size_t t = 0; t < count; ++t)
        threads.emplace_back (work);

    std::vector<CheckResult> results;
    for (size_t i = 0; i < inputs.size(); ++i)
    {
        std::unique_lock<std::mutex> held (lock);
        // After a stop, results that are already done are still handed back in order, up to the
        // first missing one; the loop ends there and drops any later finished results.
        finished.wait (held, [&] { return done[i].has_value() || stopped != nullptr; });
        if (! done[i].has_value())
            break;
        results.push_back (std::move (*done[i]));
        // The lock is released before onResult, so a slow callback does not hold up workers that
        // are storing their results.
        held.unlock();
        onResult (results.back());
    }
    // All threads are joined before the rethrow, since the workers reach this function's locals
    // through the lambda's captures.
    for (auto& t : threads)
        t.join();
    if (stopped != nullptr)
        std::rethrow_exception (stopped);
    return results;
}
