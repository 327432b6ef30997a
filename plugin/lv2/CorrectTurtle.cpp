// Build step after JUCE's Turtle generator: corrects the bundle's description in place, with the
// parameters taken from the plug-in itself. Usage: sorvandilumetrix-lv2-turtle <bundle directory>
#include "MorvaneAudioProcessor.h"
#include "TurtleCorrection.h"

#include <iostream>

namespace
{
    // Hosts file a limiter under dynamics; the plug-in is a clipper with a gain computer.
    constexpr const char* pluginClass = "lv2:LimiterPlugin";

    std::string unitUri (ParameterUnit unit)
    {
        switch (unit)
        {
            case ParameterUnit::decibels: return "units:db";
            case ParameterUnit::percent:  return "units:pc";
            case ParameterUnit::hertz:    return "units:hz";
            case ParameterUnit::toggle:   return {};
        }

        return {};
    }

    std::vector<lv2turtle::Parameter> pluginParameters()
    {
        MorvaneAudioProcessor processor;
        std::vector<lv2turtle::Parameter> parameters;

        for (auto* p : processor.getParameters())
        {
            const auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);

            if (ranged == nullptr)
                throw lv2turtle::TurtleCorrectionError ("a parameter without an ID");

            const auto id = ranged->getParameterID();
            const auto unit = MorvaneAudioProcessor::unitOf (id);

            if (! unit.has_value())
                throw lv2turtle::TurtleCorrectionError ("parameter " + id.toStdString() + " has no unit");

            parameters.push_back ({ id.toStdString(), unitUri (*unit) });
        }

        return parameters;
    }
}

int main (int argc, char* argv[])
{
    if (argc != 2)
    {
        std::cerr << "usage: sorvandilumetrix-lv2-turtle <bundle directory>\n";
        return 2;
    }

    const juce::ScopedJuceInitialiser_GUI juce;
    const juce::File bundle { juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]) };

    try
    {
        lv2turtle::correctBundle (bundle.getFullPathName().toStdString(), pluginClass, pluginParameters());
    }
    catch (const lv2turtle::TurtleCorrectionError& e)
    {
        std::cerr << "sorvandilumetrix-lv2-turtle: " << bundle.getFullPathName() << ": " << e.what() << '\n';
        return 1;
    }

    return 0;
}
