// The editor as a DAW shows it: the built bundle loaded through JUCE's VST3 hosting, its editor in
// a real top-level window on an X display, while another thread processes audio.
//
// The window scenario runs in a child process, so that what JUCE prints when the module shuts down
// (its leak detector reports at unload; assertions are logged in builds that keep them) can be read
// and checked by the parent test.
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include <dlfcn.h>

namespace
{
    // JUCE leaves X error handling to the host application when it is not a JUCEApplication, and
    // Xlib's default handler ends the process. A bare X server without a window manager lacks the
    // _NET_WM atoms that window set-up refers to, so, like a DAW, install a handler that notes
    // errors and carries on.
    std::atomic<int> xErrors { 0 };

    void installHostXErrorHandler()
    {
        using Handler = int (*) (void*, void*);
        using SetHandler = Handler (*) (Handler);

        if (auto* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL))
            if (auto* setHandler = reinterpret_cast<SetHandler> (dlsym (x11, "XSetErrorHandler")))
                setHandler ([] (void*, void*) { ++xErrors; return 0; });
    }

    std::unique_ptr<juce::AudioPluginInstance> loadBundle()
    {
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile (types, SORV_BUNDLE_PATH);
        if (types.size() != 1)
            return nullptr;

        juce::String error;
        auto instance = format.createInstanceFromDescription (*types[0], 44100.0, 512, error);
        EXPECT_TRUE (error.isEmpty()) << error;
        return instance;
    }

    // Processes blocks of a 110 Hz sine at roughly the pace of a 512-sample buffer at 44.1 kHz.
    class AudioThread
    {
    public:
        explicit AudioThread (juce::AudioPluginInstance& p) : plugin (p), thread ([this] { run(); }) {}

        ~AudioThread()
        {
            stop = true;
            thread.join();
        }

        int blocks() const { return processed.load(); }

    private:
        void run()
        {
            juce::AudioBuffer<float> buffer (2, 512);
            juce::MidiBuffer midi;
            double phase = 0.0;

            while (! stop)
            {
                for (int i = 0; i < 512; ++i)
                {
                    const auto v = (float) (0.9 * std::sin (phase));
                    buffer.setSample (0, i, v);
                    buffer.setSample (1, i, v);
                    phase += juce::MathConstants<double>::twoPi * 110.0 / 44100.0;
                }
                plugin.processBlock (buffer, midi);
                ++processed;
                std::this_thread::sleep_for (std::chrono::milliseconds (5));
            }
        }

        juce::AudioPluginInstance& plugin;
        std::atomic<bool> stop { false };
        std::atomic<int> processed { 0 };
        std::thread thread;
    };

    void runMessages (int milliseconds)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
    }

    struct HostWindow final : juce::DocumentWindow
    {
        explicit HostWindow (juce::AudioProcessorEditor* editor)
            : juce::DocumentWindow ("sorvandilumetrix", juce::Colours::black, juce::DocumentWindow::allButtons)
        {
            setContentOwned (editor, true);
            setResizable (editor->isResizable(), false);
            setVisible (true);
        }

        void closeButtonPressed() override {}
    };
}

// Not run on its own: the parent test below starts this in a child process.
TEST (EditorWindowScenario, DISABLED_OpenResizeCloseWhileProcessing)
{
    installHostXErrorHandler();
    auto plugin = loadBundle();
    ASSERT_NE (plugin, nullptr);
    ASSERT_TRUE (plugin->hasEditor());

    plugin->enableAllBuses();
    plugin->setRateAndBufferSizeDetails (44100.0, 512);
    plugin->prepareToPlay (44100.0, 512);

    {
        AudioThread audio (*plugin);

        for (int round = 0; round < 4; ++round)
        {
            SCOPED_TRACE (round);
            auto* editor = plugin->createEditor();
            ASSERT_NE (editor, nullptr);
            auto window = std::make_unique<HostWindow> (editor);
            runMessages (300);

            ASSERT_TRUE (window->isOnDesktop());
            EXPECT_EQ (editor->getWidth(), 840);
            EXPECT_EQ (editor->getHeight(), 420);

            // The plug-in's limits hold whatever size the host asks for.
            struct Ask { int w, h, expectedW, expectedH; };
            const Ask asks[] {
                { 2000, 1500, 1200, 720 }, { 100, 100, 760, 390 }, { 1000, 500, 1000, 500 },
                { 1200, 720, 1200, 720 }, { 760, 390, 760, 390 }, { 1300, 300, 1200, 390 },
            };
            for (const auto& a : asks)
            {
                editor->setSize (a.w, a.h);
                runMessages (150);
                EXPECT_EQ (editor->getWidth(), a.expectedW) << a.w << "x" << a.h;
                EXPECT_EQ (editor->getHeight(), a.expectedH) << a.w << "x" << a.h;
            }

            window.reset(); // closes the window and deletes the editor, as a host does
            runMessages (100);
        }

        EXPECT_GT (audio.blocks(), 10);
    }

    plugin->releaseResources();
    plugin.reset();
    runMessages (100);
}

TEST (EditorWindow, OpensResizesAndClosesWithoutCrashAssertionOrLeak)
{
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    juce::ChildProcess child;
    ASSERT_TRUE (child.start (juce::StringArray { self.getFullPathName(),
                                                  "--gtest_also_run_disabled_tests",
                                                  "--gtest_filter=EditorWindowScenario.*" },
                              juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr));

    const auto output = child.readAllProcessOutput();
    ASSERT_TRUE (child.waitForProcessToFinish (120000));

    EXPECT_EQ (child.getExitCode(), 0u) << output;
    EXPECT_TRUE (output.contains ("[  PASSED  ] 1 test")) << output;
    EXPECT_FALSE (output.containsIgnoreCase ("assertion failure")) << output;
    EXPECT_FALSE (output.contains ("Leaked objects detected")) << output;
}
