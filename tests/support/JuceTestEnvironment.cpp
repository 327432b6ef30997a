// Every test binary that builds processors needs JUCE's message manager (the parameter state runs a
// timer) and its leak detector active for the whole run.
#include <juce_events/juce_events.h>
#include <gtest/gtest.h>

namespace
{
    class JuceEnvironment final : public ::testing::Environment
    {
    public:
        void SetUp() override { initialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
        void TearDown() override { initialiser.reset(); }

    private:
        std::unique_ptr<juce::ScopedJuceInitialiser_GUI> initialiser;
    };

    [[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment (new JuceEnvironment());
}
