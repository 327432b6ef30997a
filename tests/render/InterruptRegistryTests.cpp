// The registry of temporaries that a second signal deletes, in-process, in a child that the
// signal ends: the handler deletes what is registered under the path as it was registered,
// whatever became of the caller's string since, and nothing that was unregistered.
#include "common/Interrupt.h"

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <csignal>
#include <string>

namespace
{
    struct RegistryCase
    {
        const char* name;
        bool unregistered;
    };

    class InterruptRegistry : public ::testing::TestWithParam<RegistryCase> {};

    // Registers `file`, then reuses the caller's string for another name, as a freed and
    // reallocated one would be, and sends two Ctrl-Cs: the second makes the handler sweep and die.
    [[noreturn]] void registerAndInterruptTwice (const juce::File& file, bool unregister)
    {
        installInterruptHandlers();
        auto path = file.getFullPathName().toStdString();
        registerTemporaryFile (path.c_str());
        if (unregister)
            unregisterTemporaryFile (path.c_str());
        path.replace (path.size() - 4, 4, "gone");
        std::raise (SIGINT);
        std::raise (SIGINT);
        std::abort(); // not reached
    }
}

TEST_P (InterruptRegistry, SecondSignalDeletesWhatIsRegisteredAndDiesByIt)
{
    const auto file = juce::File::createTempFile (".part");
    ASSERT_TRUE (file.replaceWithText ("partial"));

    EXPECT_EXIT (registerAndInterruptTwice (file, GetParam().unregistered), ::testing::KilledBySignal (SIGINT), "");
    EXPECT_EQ (file.existsAsFile(), GetParam().unregistered);
    file.deleteFile();
}

INSTANTIATE_TEST_SUITE_P (Paths, InterruptRegistry,
                          ::testing::Values (RegistryCase { "registered", false }, RegistryCase { "unregistered", true }),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });
