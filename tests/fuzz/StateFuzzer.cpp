// Feeds arbitrary bytes to the state restore, then checks that every parameter is finite and in range
// and that a save and restore of whatever resulted brings every parameter back.
#include "MorvaneAudioProcessor.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>

// C linkage keeps the names unmangled, so the fuzzing runtime can find both entry points.
extern "C" int LLVMFuzzerInitialize (int*, char***);
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

namespace
{
    // Created once in LLVMFuzzerInitialize and shared by every input, so each input starts from
    // whatever state the previous one left behind.
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juceInit;
    std::unique_ptr<MorvaneAudioProcessor> processor;

    // Aborting makes the fuzzer record the current input as a crash.
    [[noreturn]] void fail (const char* what)
    {
        std::fprintf (stderr, "state_fuzzer: %s\n", what);
        std::abort();
    }

    juce::MemoryBlock save()
    {
        juce::MemoryBlock block;
        processor->getStateInformation (block);
        return block;
    }
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    juceInit = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    processor = std::make_unique<MorvaneAudioProcessor>();
    // Resets the processor before the JUCE initialiser, the reverse of the order they were created
    // in, so the processor is destroyed while JUCE is still initialised.
    std::atexit ([] { processor.reset(); juceInit.reset(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // setStateInformation takes an int size, so inputs too large for an int are skipped rather
    // than truncated.
    if (size > (size_t) std::numeric_limits<int>::max())
        return 0;

    processor->setStateInformation (data, (int) size);

    for (auto* p : processor->getParameters())
    {
        auto* ranged = static_cast<juce::RangedAudioParameter*> (p);
        // Reads the value the audio side sees, in real units. Any NaN, infinity or value past
        // either end of the range aborts the run.
        const float v = processor->apvts.getRawParameterValue (ranged->getParameterID())->load();
        const auto& range = ranged->getNormalisableRange();
        if (! std::isfinite (v) || v < range.start || v > range.end)
            fail ("a restore left a parameter non-finite or out of range");
    }

    // Whatever was restored, saving and restoring brings every parameter back exactly.
    std::vector<float> before;
    // Records each value in real units. The check below pairs values by position, so it relies on
    // getParameters returning the same order each time.
    for (auto* p : processor->getParameters())
        before.push_back (static_cast<juce::RangedAudioParameter*> (p)->convertFrom0to1 (p->getValue()));

    const auto saved = save();
    processor->setStateInformation (saved.getData(), (int) saved.getSize());

    size_t i = 0;
    // std::equal_to compares exactly, so even a one-ulp drift after the round trip fails, and so
    // does a NaN.
    for (auto* p : processor->getParameters())
        if (! std::equal_to<float>() (static_cast<juce::RangedAudioParameter*> (p)->convertFrom0to1 (p->getValue()), before[i++]))
            fail ("restoring a saved state did not bring a parameter back");

    return 0;
}
