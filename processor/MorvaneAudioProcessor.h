#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <array>
#include <optional>
#include <juce_dsp/juce_dsp.h>

#include "ClipperCore.h"
#include "LatencyDelay.h"
#include "X4Oversampler.h"

// What a parameter's raw value is measured in.
enum class ParameterUnit { decibels, percent, hertz, toggle };

// The clipper: input gain, hard clip at full scale, and a high-passed sidechain of the clipped-off
// residual that turns the clipped signal down. Runs at the host rate or x4 inside an oversampler.
class MorvaneAudioProcessor final : public juce::AudioProcessor
{
public:
    MorvaneAudioProcessor();
    ~MorvaneAudioProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    void reset() override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
    // The unit of the parameter with this ID; none for an ID that no parameter has.
    static std::optional<ParameterUnit> unitOf (const juce::String& parameterId);

    // Sets hpfCoeff, attackCoeff and releaseCoeff for the rate the core runs at.
    void updateCoeffs (float rate);

    // Appends every 16th sample's mid value of the block to the scope ring, if the ring's lock is free.
    void writeScopeFromOutput (const juce::AudioBuffer<float>& buffer);

    juce::AudioProcessorValueTreeState apvts;

    //==============================================================================
    // DSP state. Written by prepareToPlay, reset and the audio thread only, never concurrently.
    float hostRate = 44100.0f;
    float osRate = 176400.0f;

    ClipperState core;   // scPrevL/R, hpfL/R, gainL/R
    ClipperCoeffs coeffs; // attackCoeff, releaseCoeff, hpfCoeff

    // The scope history: a ring of output values at 1/16 of the host rate. The audio thread only
    // ever tries scopeLock; readers (the editor's timer, prepareToPlay) wait for it.
    juce::CriticalSection scopeLock;
    juce::AudioBuffer<float> scopeBuffer;
    int scopeSize = 0;
    int scopeWritePos = 0;
    int scopeDecimation = 16;
    int scopeDecimCounter = 0;

    X4Oversampler oversampling;
    int osLatency = 0;
    bool lastOs4 = false;

private:
    enum RawValue { inputGainRaw, thresholdRaw, rangeRaw, stereoRaw, scHpfRaw, os4Raw, numRawValues };
    float readRaw (RawValue which) noexcept;

    // The parameters' raw values, looked up by ID once: a look-up walks a map of strings.
    std::array<std::atomic<float>*, numRawValues> rawValues {};
    // The last block's control values with the raw values they came from: unchanged, no powers.
    ClipperControlMemo controlMemo;

    void keepValuesOfMissingParameters (juce::ValueTree& tree) const;
    void announceValuesToLv2Host();
    void clearCoreState() noexcept;
    void clearExtraOutputChannels (juce::AudioBuffer<float>& buffer, int n) const;
    void prepareScope();
    void processOversampled (juce::AudioBuffer<float>& buffer, int start, int n, const ClipperControls& controls);
    void processAtHostRate (juce::AudioBuffer<float>& buffer, int n, const ClipperControls& controls);

    // Delays host-rate and bypassed output by osLatency, so the reported latency is true in every mode.
    LatencyDelay hostRateDelay;
    int preparedBlockSize = 0;
    bool oversamplerReady = false;
    bool lastBypassed = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MorvaneAudioProcessor)
};
