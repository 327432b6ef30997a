/*
 * Puts two stereo x4 oversamplers behind the calls of juce::dsp::Oversampling: JUCE's two-stage
 * half-band polyphase IIR and HalfBandOversampler. The constructor and useJuceOversampler only
 * record the wanted engine in plainWanted. initProcessing copies that into usePlain, and every
 * later call branches on usePlain, so a switch takes effect at the next initProcessing and never
 * in the middle of a stream. For the vectorised engine, initProcessing also caches its two
 * up-sampled channel pointers, which processSamplesUp wraps in an AudioBlock.
 */
#include "X4Oversampler.h"

#include <cstdlib>
#include <cstring>

// Two channels and a factor of 2 (as a power of two, so 2 x 2 = x4), with the maximum-quality and
// integer-latency flags set.
X4Oversampler::X4Oversampler()
    : plain (2, 2, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, true),
      plainWanted (juceSelected() || ! vectorised.isUsable()),
      usePlain (plainWanted)
{
}

bool X4Oversampler::juceSelected()
{
    static const bool selected = []
    {
        const char* on = std::getenv ("SORVANDILUMETRIX_JUCE_OVERSAMPLER");
        // Any non-empty value other than "0" selects JUCE's engine. The static lambda reads the
        // environment once per process.
        return on != nullptr && *on != '\0' && std::strcmp (on, "0") != 0;
    }();
    return selected;
}

void X4Oversampler::useJuceOversampler (bool shouldUse) noexcept
{
    // An unusable vectorised engine forces JUCE's engine whatever the caller asks for.
    plainWanted = shouldUse || ! vectorised.isUsable();
}

void X4Oversampler::initProcessing (size_t maximumNumberOfSamplesBeforeOversampling)
{
    usePlain = plainWanted;
    if (usePlain)
    {
        plain.initProcessing (maximumNumberOfSamplesBeforeOversampling);
        return;
    }
    vectorised.prepare ((int) maximumNumberOfSamplesBeforeOversampling);
    upChannels[0] = vectorised.upLeft();
    upChannels[1] = vectorised.upRight();
}

void X4Oversampler::reset() noexcept
{
    if (usePlain)
        plain.reset();
    else
        vectorised.reset();
}

float X4Oversampler::getLatencyInSamples() const noexcept
{
    return usePlain ? plain.getLatencyInSamples() : vectorised.getLatencyInSamples();
}

juce::dsp::AudioBlock<float> X4Oversampler::processSamplesUp (const juce::dsp::AudioBlock<float>& block) noexcept
{
    jassert (block.getNumChannels() >= 2);
    if (usePlain)
        return plain.processSamplesUp (block.getSubsetChannelBlock (0, 2));

    const int n = (int) block.getNumSamples();
    vectorised.processUp (block.getChannelPointer (0), block.getChannelPointer (1), n);
    // The pointers cached by initProcessing, 4n samples per channel; the block does not own them.
    return juce::dsp::AudioBlock<float> (upChannels, 2, 4 * (size_t) n);
}

void X4Oversampler::processSamplesDown (juce::dsp::AudioBlock<float>& block) noexcept
{
    jassert (block.getNumChannels() >= 2);
    if (usePlain)
    {
        auto stereo = block.getSubsetChannelBlock (0, 2);
        plain.processSamplesDown (stereo);
        return;
    }
    vectorised.processDown (block.getChannelPointer (0), block.getChannelPointer (1), (int) block.getNumSamples());
}
