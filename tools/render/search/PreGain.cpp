#include "search/PreGain.h"

#include <cmath>

namespace
{
    // Below this rise in loudness per decibel of gain at the top of the range, the clipper (or
    // the ceiling's cut) takes most of what is added: the plug-in, not the range, holds the
    // loudness down. A quiet source rises about a decibel per decibel there.
    constexpr double smallestUsefulRise = 0.5;

    // Beyond the shortfall the measured rise calls for: the rise bends down as the clipper starts
    // to act, and the target should land inside the range, not on its last step.
    constexpr double marginDb = 3.0;

    // Searches after the first; each renders the range again.
    constexpr int mostChanges = 3;

    juce::String dbText (double db)
    {
        return (db > 0.0 ? "+" : "") + juce::String (db, 1) + " dB";
    }
}

std::optional<double> pre_gain::changeFor (const TargetSearch& search, const std::map<int, double>& loudnessByStep)
{
    // Short of the target at the top of the range (a quiet source) or over it at the bottom (a
    // loud one). The extreme reading must be at that end, still moving towards the target there:
    // a crest inside the range is the plug-in turning the signal down, which more gain only
    // deepens, and a ceiling that holds the loudness flat is no matter of the range either.
    const bool up = [&]
    {
        const auto top = loudnessByStep.find (search.steps);
        return top != loudnessByStep.end() && std::isfinite (top->second) && top->second < search.targetLufs;
    }();
    const int endStep = up ? search.steps : 0;
    const auto end = loudnessByStep.find (endStep);
    if (end == loudnessByStep.end() || ! std::isfinite (end->second) || (up ? end->second >= search.targetLufs : end->second <= search.targetLufs))
        return std::nullopt;
    for (const auto& [step, lufs] : loudnessByStep)
        if (up ? lufs > end->second : (std::isfinite (lufs) && lufs < end->second))
            return std::nullopt;

    // How fast it moves there, from the nearest step the search read (a decibel per decibel if
    // the rest was silence).
    double rise = 1.0;
    if (up)
    {
        for (auto it = std::make_reverse_iterator (end); it != loudnessByStep.rend(); ++it)
            if (std::isfinite (it->second))
            {
                rise = (end->second - it->second) / (search.gainAt (endStep) - search.gainAt (it->first));
                break;
            }
    }
    else if (const auto next = std::next (end); next != loudnessByStep.end() && std::isfinite (next->second))
        rise = (next->second - end->second) / (search.gainAt (next->first) - search.gainAt (endStep));
    if (rise < smallestUsefulRise)
        return std::nullopt;
    const double change = std::ceil (std::abs (search.targetLufs - end->second) / rise + marginDb);
    return up ? change : -change;
}

pre_gain::Result pre_gain::search (const TargetSearch& search, const Render& render)
{
    double preGainDb = 0.0;
    int rendersBefore = 0;
    std::optional<std::optional<double>> input; // the input's loudness, once the first render measured it
    for (int changes = 0;; ++changes)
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
            const auto change = changes < mostChanges ? changeFor (search, e.loudnessByStep) : std::nullopt;
            if (! change.has_value())
            {
                if (juce::exactlyEqual (preGainDb, 0.0))
                    throw;
                throw TargetOutOfReach (juce::String (e.what()) + " (after a pre-gain of " + dbText (preGainDb) + " before the plug-in)",
                                        e.loudnessByStep, preGainDb);
            }
            preGainDb += *change;
        }
    }
}
