#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "MorvaneAudioProcessor.h"

// The plug-in's window: five segmented sliders and the x4 toggle bound to the parameters, an
// oscilloscope of the last five seconds of output, all drawn as an amber text terminal.
class MorvaneAudioProcessorEditor final : public juce::AudioProcessorEditor,
                                          private juce::Timer
{
public:
    explicit MorvaneAudioProcessorEditor (MorvaneAudioProcessor&);
    ~MorvaneAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    // Copies the processor's scope ring, resampled to the window width, and repaints. Runs every
    // 41 ms on the message thread; public so that a test or a snapshot can take a copy at once.
    void timerCallback() override;

    // The display copy of the scope history: oldest value first, one sample when there is none.
    const juce::AudioBuffer<float>& getScopeSnapshot() const noexcept { return scopeSnapshot; }

private:
    void updateOs4Text();

    MorvaneAudioProcessor& processorRef;

    juce::Slider thresholdSlider;
    juce::Slider inputGainSlider;
    juce::Slider rangeSlider;
    juce::Slider stereoSlider;
    juce::Slider scHpfSlider;
    juce::ToggleButton os4Button;

    juce::AudioBuffer<float> scopeSnapshot;

    // Declared after the controls so that they are destroyed before them.
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> thresholdAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> inputGainAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> rangeAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> stereoAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> scHpfAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> os4Attachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MorvaneAudioProcessorEditor)
};
