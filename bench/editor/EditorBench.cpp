// What a repaint of the editor costs, and its 41 ms copy of the scope history.
#include "MorvaneAudioProcessor.h"
#include "MorvaneAudioProcessorEditor.h"

#include "MonoFont.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
    // A processor whose scope ring is full of a clipped sine, as after five seconds of playing.
    struct PlayingProcessor
    {
        MorvaneAudioProcessor processor;

        PlayingProcessor()
        {
            processor.setRateAndBufferSizeDetails (44100.0, 512);
            processor.prepareToPlay (44100.0, 512);
            auto* gain = processor.apvts.getParameter ("inputGain");
            gain->setValueNotifyingHost (gain->convertTo0to1 (12.0f));

            juce::AudioBuffer<float> buffer (2, 512);
            juce::MidiBuffer midi;
            double phase = 0.0;
            for (int block = 0; block < 6 * 44100 / 512; ++block)
            {
                for (int i = 0; i < 512; ++i)
                {
                    const auto v = (float) (0.7 * std::sin (phase));
                    buffer.setSample (0, i, v);
                    buffer.setSample (1, i, v);
                    phase += juce::MathConstants<double>::twoPi * 3.0 / 44100.0;
                }
                processor.processBlock (buffer, midi);
            }
        }
    };

    void paintWindow (benchmark::State& state, bool withChildren)
    {
        PlayingProcessor playing;
        MorvaneAudioProcessorEditor editor (playing.processor);
        editor.setSize ((int) state.range (0), (int) state.range (1));
        editor.timerCallback();

        juce::Image image (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true, juce::SoftwareImageType());
        for (auto _ : state)
        {
            juce::Graphics g (image);
            if (withChildren)
                editor.paintEntireComponent (g, false);
            else
                editor.paint (g);
            benchmark::ClobberMemory();
        }
        state.counters["snapshot"] = editor.getScopeSnapshot().getNumSamples();
    }

    // The whole window as the framework repaints it: the editor's paint and its six controls.
    void BM_PaintWindow (benchmark::State& state) { paintWindow (state, true); }
    // The editor's own paint only: background, panels, grid, trace, texts.
    void BM_PaintEditorOnly (benchmark::State& state) { paintWindow (state, false); }

    void BM_TimerCallback (benchmark::State& state)
    {
        PlayingProcessor playing;
        MorvaneAudioProcessorEditor editor (playing.processor);
        editor.setSize ((int) state.range (0), 420);

        for (auto _ : state)
        {
            editor.timerCallback();
            benchmark::DoNotOptimize (editor.getScopeSnapshot().getReadPointer (0));
        }
    }

    // What the font helper costs per call: the installed-family query plus the font itself.
    void BM_MonoFont (benchmark::State& state)
    {
        for (auto _ : state)
            benchmark::DoNotOptimize (mono (13.5f, juce::Font::plain));
    }

    void BM_FindAllTypefaceNames (benchmark::State& state)
    {
        for (auto _ : state)
            benchmark::DoNotOptimize (juce::Font::findAllTypefaceNames());
    }
}

BENCHMARK (BM_PaintWindow)->Args ({ 840, 420 })->Args ({ 1200, 720 })->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_PaintEditorOnly)->Args ({ 840, 420 })->Args ({ 1200, 720 })->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_TimerCallback)->Arg (840)->Arg (1200)->Unit (benchmark::kNanosecond);
BENCHMARK (BM_MonoFont)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_FindAllTypefaceNames)->Unit (benchmark::kMicrosecond);

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
