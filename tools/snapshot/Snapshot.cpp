// Renders the editor at its opening size, 840 x 420, with a scope history made by running a demo
// signal through the processor, and writes it as a PNG.
//
//   sorv_snapshot <output.png>
#include "MorvaneAudioProcessor.h"
#include "MorvaneAudioProcessorEditor.h"

#include <cmath>
#include <iostream>

namespace
{
    // Six seconds of a kick-like demo: a falling 55 Hz body with a short click, every half second,
    // driven into the clipper by +9 dB of input gain so the trace shows flattened peaks.
    void runDemoSignal (MorvaneAudioProcessor& processor)
    {
        constexpr double rate = 44100.0;
        constexpr int blockSize = 512;
        processor.setRateAndBufferSizeDetails (rate, blockSize);
        processor.prepareToPlay (rate, blockSize);

        auto* gain = processor.apvts.getParameter ("inputGain");
        gain->setValueNotifyingHost (gain->convertTo0to1 (9.0f));

        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        juce::Random random (4);
        const int total = (int) (6.0 * rate);

        for (int start = 0; start < total; start += blockSize)
        {
            for (int i = 0; i < blockSize; ++i)
            {
                const double t = std::fmod ((start + i) / rate, 0.5);
                const double body = std::sin (juce::MathConstants<double>::twoPi * (55.0 * t + 40.0 * (1.0 - std::exp (-t * 30.0)) / 30.0))
                                    * std::exp (-t * 6.0);
                const double click = (random.nextDouble() * 2.0 - 1.0) * std::exp (-t * 400.0) * 0.5;
                const auto left = (float) (0.8 * body + click);
                const auto right = (float) (0.75 * body - click);
                buffer.setSample (0, i, left);
                buffer.setSample (1, i, right);
            }
            processor.processBlock (buffer, midi);
        }
    }
}

int main (int argc, char* argv[])
{
    if (argc != 2)
    {
        std::cerr << "usage: sorv_snapshot <output.png>\n";
        return 2;
    }

    const juce::ScopedJuceInitialiser_GUI juce;
    int result = 0;
    {
        MorvaneAudioProcessor processor;
        runDemoSignal (processor);

        MorvaneAudioProcessorEditor editor (processor);
        editor.timerCallback();

        juce::Image image (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true, juce::SoftwareImageType());
        {
            juce::Graphics g (image);
            editor.paintEntireComponent (g, false);
        }

        const juce::File file = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[1]));
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat png;
        if (! out.openedOk() || ! png.writeImageToStream (image, out))
        {
            std::cerr << "could not write " << file.getFullPathName() << "\n";
            result = 1;
        }
    }
    return result;
}
