#include "search/PreGain.h"

#include <cmath>

namespace
{
    // Below this rise in loudness per decibel of gain at the top of the range, the clipper (or
    // the ceiling's cut) takes most of what is added: the plug-in, not the range, holds the
    // loudness down. A quiet source rises about a decibel per decibel there.
    constexpr double smallestUsefulRise = 0.5;

    // Over the shortfall the measured rise calls for: the rise bends down as the clipper starts to
    // act, and the target should land inside the range, not on its last step.
    constexpr double marginDb = 3.0;

    // Searches after the first; each renders the range again.
    constexpr int mostRaises = 3;

    juce::String dbText (double db)
    {
        return (db > 0.0 ? "+" : "") + juce::String (db, 1) + " dB";
    }
}

std::optional<double> pre_gain::raiseFor (const TargetSearch& search, const std::map<int, double>& loudnessByStep)
{
    // The loudest reading must be the range's last step, still rising there: a crest inside the
    // range is the plug-in turning the signal down, which more gain only deepens.
    const auto top = loudnessByStep.find (search.steps);
    if (top == loudnessByStep.end() || ! std::isfinite (top->second) || top->second >= search.targetLufs)
        return std::nullopt;
    for (const auto& [step, lufs] : loudnessByStep)
        if (lufs > top->second)
            return std::nullopt;

    // How fast it rises there, from the nearest step below that the search read (a decibel per
    // decibel if the rest was silence).
    double rise = 1.0;
    for (auto it = std::make_reverse_iterator (top); it != loudnessByStep.rend(); ++it)
        if (std::isfinite (it->second))
        {
            rise = (top->second - it->second) / (search.gainAt (search.steps) - search.gainAt (it->first));
            break;
        }
    if (rise < smallestUsefulRise)
        return std::nullopt;
    return std::ceil ((search.targetLufs - top->second) / rise + marginDb);
}

pre_gain::Result pre_gain::search (const TargetSearch& search, const Render& render)
{
    double preGainDb = 0.0;
    int rendersBefore = 0;
    std::optional<std::optional<double>> input; // the input's loudness, once the first render measured it
    for (int raises = 0;; ++raises)
    {
        try
        {
            auto found = search.run ([&] (int step, std::optional<double>* inputLufs)
            {
                if (inputLufs != nullptr && input.has_value())
                {
                    *inputLufs = *input;
                    inputLufs = nullptr;
                }
                const auto lufs = render (preGainDb, step, inputLufs);
                if (inputLufs != nullptr)
                    input = *inputLufs;
                return lufs;
            });
            found.renders += rendersBefore;
            return { preGainDb, found };
        }
        catch (const TargetOutOfReach& e)
        {
            rendersBefore += (int) e.loudnessByStep.size();
            const auto raise = raises < mostRaises ? raiseFor (search, e.loudnessByStep) : std::nullopt;
            if (! raise.has_value())
            {
                if (juce::exactlyEqual (preGainDb, 0.0))
                    throw;
                throw TargetOutOfReach (juce::String (e.what()) + " (after a pre-gain of " + dbText (preGainDb) + " before the plug-in)",
                                        e.loudnessByStep);
            }
            preGainDb += *raise;
        }
    }
}
