// The editor as an LV2 UI, opened as LV2 hosts open it: lilv finds the X11 UI, suil instantiates it
// inside the host's own X window with access to the plug-in instance. It must paint what the VST3's
// editor (through JUCE's VST3 hosting) paints, follow the host's parameter changes, and tell the host
// what the user changes in it.
#include "EditorLayout.h"
#include "HostedPlugin.h"
#include "Lv2Host.h"

#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>
#include <suil/suil.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <cmath>

namespace
{
    // Before any display is opened (the test environment starts JUCE first): the plug-ins' JUCE and
    // this host use Xlib from several threads.
    [[maybe_unused]] const auto xThreads = XInitThreads();

    constexpr int width = 840, height = 420;
    constexpr double rate = 48000.0;
    constexpr int blockSize = 512;

    std::vector<std::vector<float>> sineBurst()
    {
        std::vector<std::vector<float>> s (2, std::vector<float> ((size_t) rate));
        for (size_t i = 0; i < s[0].size(); ++i)
            s[0][i] = s[1][i] = (float) (1.4 * std::sin (2.0 * 3.141592653589793 * 55.0 * (double) i / rate) * (double) (i % 9600) / 9600.0);
        return s;
    }

    // The screen's pixels in a rectangle: without a window manager or compositor, what is on screen.
    std::vector<uint32_t> grab (Display* display, int x, int y)
    {
        XImage* image = XGetImage (display, DefaultRootWindow (display), x, y, width, height, AllPlanes, ZPixmap);
        std::vector<uint32_t> pixels;
        for (int row = 0; row < height; ++row)
            for (int col = 0; col < width; ++col)
                pixels.push_back ((uint32_t) XGetPixel (image, col, row) & 0xffffffu);
        XDestroyImage (image);
        return pixels;
    }

    // The share of equal pixels, leaving out `ignored`.
    double sameFraction (const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, juce::Rectangle<int> ignored = {})
    {
        size_t same = 0, compared = 0;
        for (size_t i = 0; i < a.size(); ++i)
        {
            if (ignored.contains ((int) i % width, (int) i / width))
                continue;
            ++compared;
            if (a[i] == b[i])
                ++same;
        }
        return (double) same / (double) compared;
    }

    size_t distinctColours (const std::vector<uint32_t>& pixels)
    {
        std::vector<uint32_t> sorted = pixels;
        std::sort (sorted.begin(), sorted.end());
        return (size_t) (std::unique (sorted.begin(), sorted.end()) - sorted.begin());
    }

    // The host's window for the LV2 UI, and the UI in it through suil.
    class Lv2UiWindow
    {
    public:
        Lv2UiWindow (lv2host::World& world, lv2host::Instance& instance, Display* d, int x, int y) : display (d)
        {
            parent = XCreateSimpleWindow (display, DefaultRootWindow (display), x, y, width, height, 0, 0, 0);
            XMapWindow (display, parent);
            XSync (display, False);

            LilvUIs* uis = lilv_plugin_get_uis (world.plugin());
            const LilvUI* ui = nullptr;
            const LilvNode* uiType = nullptr;
            LilvNode* hostType = lilv_new_uri (world.lilv(), LV2_UI__X11UI);
            LILV_FOREACH (uis, i, uis)
                if (lilv_ui_is_supported (lilv_uis_get (uis, i), suil_ui_supported, hostType, &uiType))
                    ui = lilv_uis_get (uis, i);

            if (ui != nullptr)
            {
                char* bundle = lilv_file_uri_parse (lilv_node_as_uri (lilv_ui_get_bundle_uri (ui)), nullptr);
                char* binary = lilv_file_uri_parse (lilv_node_as_uri (lilv_ui_get_binary_uri (ui)), nullptr);

                host = suil_host_new ([] (void*, uint32_t, uint32_t, uint32_t, const void*) {}, nullptr, nullptr, nullptr);
                parentFeature = { LV2_UI__parent, reinterpret_cast<void*> (parent) };
                instanceFeature = { LV2_INSTANCE_ACCESS_URI, lilv_instance_get_handle (instance.lilvInstance()) };
                idleFeature = { LV2_UI__idleInterface, nullptr };
                mapFeature = { LV2_URID__map, world.map() };
                const LV2_Feature* features[] { &parentFeature, &instanceFeature, &idleFeature, &mapFeature, nullptr };

                ui_ = suil_instance_new (host, this, LV2_UI__X11UI, lilv_node_as_uri (lilv_plugin_get_uri (world.plugin())),
                                         lilv_node_as_uri (lilv_ui_get_uri (ui)), lilv_node_as_uri (uiType), bundle, binary, features);
                lilv_free (bundle);
                lilv_free (binary);
                if (ui_ != nullptr)
                    idle = static_cast<const LV2UI_Idle_Interface*> (suil_instance_extension_data (ui_, LV2_UI__idleInterface));
            }

            lilv_node_free (hostType);
            lilv_uis_free (uis);
        }

        ~Lv2UiWindow()
        {
            if (ui_ != nullptr)
                suil_instance_free (ui_);
            if (host != nullptr)
                suil_host_free (host);
            XDestroyWindow (display, parent);
            XSync (display, False);
        }

        bool isOpen() const { return ui_ != nullptr && idle != nullptr; }
        void runIdle() { idle->idle (suil_instance_get_handle (ui_)); }

    private:
        Display* display;
        Window parent {};
        SuilHost* host = nullptr;
        SuilInstance* ui_ = nullptr;
        const LV2UI_Idle_Interface* idle = nullptr;
        LV2_Feature parentFeature {}, instanceFeature {}, idleFeature {}, mapFeature {};
    };

    // Gives both editors time: the host's message loop for the VST3's, idle calls for the LV2 UI.
    void runBoth (Lv2UiWindow& lv2Ui, int milliseconds)
    {
        for (int elapsed = 0; elapsed < milliseconds; elapsed += 10)
        {
            lv2Ui.runIdle();
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        }
    }
}

TEST (Lv2Ui, OpensThroughSuilPaintsWhatTheVst3EditorPaintsAndTalksWithTheHostBothWays)
{
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; }); // no window manager: some requests fail harmlessly
    // Closed last, after every window on it.
    const std::unique_ptr<Display, int (*) (Display*)> connection (XOpenDisplay (nullptr), XCloseDisplay);
    ASSERT_NE (connection, nullptr) << "no X display";
    Display* display = connection.get();

    // The same audio through both, so that both scopes hold the same history.
    const auto signal = sineBurst();
    std::vector<std::vector<float>> out;

    lv2host::World world;
    ASSERT_NE (world.plugin(), nullptr);
    lv2host::Instance lv2 (world, rate, blockSize);
    lv2.process (signal, out, { blockSize });

    juce::String error;
    auto vst3 = hosted::createInstance (error, rate, blockSize);
    ASSERT_NE (vst3, nullptr) << error;
    vst3->prepareToPlay (rate, blockSize);
    juce::AudioBuffer<float> buffer (2, (int) signal[0].size());
    for (int ch = 0; ch < 2; ++ch)
        buffer.copyFrom (ch, 0, signal[(size_t) ch].data(), buffer.getNumSamples());
    hosted::process (*vst3, buffer, { blockSize });

    juce::Component vst3View;
    std::unique_ptr<juce::AudioProcessorEditor> vst3Editor (vst3->createEditor());
    ASSERT_NE (vst3Editor, nullptr);
    vst3View.setBounds (0, 0, width, height);
    vst3View.addAndMakeVisible (*vst3Editor);
    vst3View.addToDesktop (0);
    vst3View.setVisible (true);

    Lv2UiWindow lv2Ui (world, lv2, display, 0, height + 40);
    ASSERT_TRUE (lv2Ui.isOpen()) << "suil made no UI";
    runBoth (lv2Ui, 1500);

    const auto compare = [&] (const char* when, juce::Rectangle<int> ignored = {})
    {
        const auto vst3Pixels = grab (display, 0, 0);
        const auto lv2Pixels = grab (display, 0, height + 40);
        EXPECT_GT (distinctColours (lv2Pixels), 8u) << when << ": the LV2 UI painted next to nothing";
        EXPECT_EQ (sameFraction (vst3Pixels, lv2Pixels, ignored), 1.0) << when;
    };
    compare ("defaults");

    std::vector<std::vector<float>> silence (2, std::vector<float> (blockSize)), ignored;
    juce::AudioBuffer<float> silentBlock (2, blockSize);
    const auto runBlock = [&]
    {
        lv2.process (silence, ignored, { blockSize });
        silentBlock.clear();
        hosted::process (*vst3, silentBlock, { blockSize });
    };
    runBlock();
    lv2.takeOutputValues();

    // The host sets the threshold: both editors move the slider.
    auto before = grab (display, 0, height + 40);
    lv2.set ("threshold", -42.5f);
    auto* threshold = vst3->getParameters()[hosted::threshold];
    hosted::setParameter (*vst3, hosted::threshold, threshold->getValueForText ("-42.5"));
    runBlock();
    runBoth (lv2Ui, 800);
    EXPECT_LT (sameFraction (before, grab (display, 0, height + 40)), 1.0) << "the LV2 UI did not follow the host";
    compare ("threshold set by the host");

    // The user clicks "[X] x4 OVERSAMPLE" in both editors: the LV2 host hears of it as a patch:Set,
    // and both headers read "OS4: ON". Only the toggle of the window that has the keyboard focus (the
    // last clicked) is lit: the toggles themselves are left out of the comparison.
    lv2.takeOutputValues();
    const auto toggleBounds = layOutControls (width, height).toggle;
    const auto toggle = toggleBounds.getCentre();
    for (const auto top : { 0, height + 40 })
    {
        XTestFakeMotionEvent (display, DefaultScreen (display), toggle.x, top + toggle.y, 0);
        XTestFakeButtonEvent (display, 1, True, 0);
        XTestFakeButtonEvent (display, 1, False, 0);
        XTestFakeMotionEvent (display, DefaultScreen (display), width + 200, 2 * height + 200, 0); // no hover left behind
        XFlush (display);
        runBoth (lv2Ui, 500);
    }
    runBlock();
    const auto told = lv2.takeOutputValues();
    ASSERT_EQ (told.count ("os4"), 1u) << "the host was not told of the click";
    EXPECT_EQ (told.at ("os4"), 1.0f);
    EXPECT_EQ (vst3->getParameters()[hosted::os4]->getValue(), 1.0f);

    runBoth (lv2Ui, 800);
    compare ("x4 switched on in each editor", toggleBounds);

    vst3View.removeFromDesktop();
    vst3Editor.reset();
    vst3->releaseResources();
}
