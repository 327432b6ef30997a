// The bundle's shared library as a bare VST3 host meets it: module entry points, the class factory and
// its three classes, the parameter numbers that host projects store automation under, the buses and
// the sample precision. No JUCE here: a fault in the plug-in cannot hide behind JUCE's own hosting.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstmessage.h"

using namespace Steinberg;

namespace
{
    // The shared library inside the bundle directory given at build time, under the bundle's
    // 64-bit x86 Linux folder.
    const std::string modulePath = std::string (SORV_BUNDLE_PATH) + "/Contents/x86_64-linux/sorvandilumetrix.so";

    // Renders the 16 bytes of a class ID as 32 upper-case hex digits, the form of the class ID
    // constants below.
    std::string hexOf (const TUID id)
    {
        std::string text;
        char digits[3];

        for (int i = 0; i < 16; ++i)
        {
            // Casting to uint8 first keeps a byte above 0x7F from sign-extending into eight hex
            // digits.
            std::snprintf (digits, sizeof (digits), "%02X", (unsigned) (uint8) id[i]);
            text += digits;
        }

        return text;
    }

    // Fills a class ID from 32 hex digits; any other length, or a pair sscanf cannot read as hex,
    // returns false, possibly with some bytes already written.
    bool setIdFromHex (TUID id, const char* hex)
    {
        if (std::strlen (hex) != 32)
            return false;

        for (int i = 0; i < 16; ++i)
        {
            unsigned byte = 0;
            if (std::sscanf (hex + 2 * i, "%2X", &byte) != 1)
                return false;
            id[i] = (char) byte;
        }

        return true;
    }

    // Turns a null-terminated char16 string into a std::string for comparison with the expected
    // ASCII names.
    std::string utf8Of (const char16* text)
    {
        // Every name here is ASCII; anything else is shown as '?' so the comparison fails visibly.
        std::string result;
        for (; *text != 0; ++text)
            result += *text < 0x80 ? (char) *text : '?';
        return result;
    }

    // Releases a VST3 object when it goes out of scope.
    template <typename Interface>
    struct Ref
    {
        // Owned pointer: released by reset, by the destructor and before out() hands its address
        // to a call that stores a new object.
        Interface* ptr = nullptr;

        Ref() = default;
        // Copying is deleted so each object is released once.
        Ref (const Ref&) = delete;
        Ref& operator= (const Ref&) = delete;
        ~Ref() { reset(); }

        void reset()
        {
            if (ptr != nullptr)
                ptr->release();
            ptr = nullptr;
        }

        // Releases the current object first, so reusing a Ref for a second query or createInstance
        // does not leak the first.
        void** out() { reset(); return reinterpret_cast<void**> (&ptr); }
        Interface* operator->() const { return ptr; }
        explicit operator bool() const { return ptr != nullptr; }
    };

    template <typename Interface>
    bool query (FUnknown* object, const TUID iid, Ref<Interface>& result)
    {
        // Success needs both the OK result and a non-null pointer.
        return object->queryInterface (iid, result.out()) == kResultOk && result;
    }

    // The three class IDs as 32 hex digits, compared through hexOf and turned back into TUIDs by
    // setIdFromHex.
    constexpr const char* audioModuleClassId = "5653544D727671736F7276616E64696C";
    constexpr const char* controllerClassId  = "5653454D727671736F7276616E64696C";
    constexpr const char* compatibilityClassId = "ABCDEF01C0DEF00D4373746D4D727671";
}

//==============================================================================
// One library load per test program, as a host does: dlopen, ModuleEntry, GetPluginFactory ... ModuleExit.
class Vst3ModuleTest : public ::testing::Test
{
protected:
    // Runs once per suite. On any failure it records the reason in loadError and returns, leaving
    // SetUp to report it in every test instead of crashing.
    static void SetUpTestSuite()
    {
        // RTLD_NOW resolves every symbol at load, so an unresolved one fails here with dlerror's
        // message rather than later inside a call.
        library = dlopen (modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
        {
            loadError = dlerror();
            return;
        }

        using EntryFunction = bool (*) (void*);
        using FactoryFunction = IPluginFactory* (*)();

        const auto entry = reinterpret_cast<EntryFunction> (dlsym (library, "ModuleEntry"));
        const auto getFactory = reinterpret_cast<FactoryFunction> (dlsym (library, "GetPluginFactory"));
        moduleExit = reinterpret_cast<ExitFunction> (dlsym (library, "ModuleExit"));

        if (entry == nullptr || getFactory == nullptr || moduleExit == nullptr)
        {
            loadError = "the module does not export ModuleEntry, ModuleExit and GetPluginFactory";
            return;
        }

        // ModuleEntry gets the library handle, and the factory is fetched only after entry has
        // run, as a host does.
        entered = entry (library);
        factory = getFactory();
    }

    // Undoes SetUpTestSuite in reverse: release the factory, call ModuleExit only if ModuleEntry
    // succeeded, then unload the library, so no object outlives the code behind it.
    static void TearDownTestSuite()
    {
        if (factory != nullptr)
            factory->release();
        factory = nullptr;

        if (entered)
        {
            EXPECT_TRUE (moduleExit()) << "ModuleExit";
        }
        entered = false;

        if (library != nullptr)
            dlclose (library);
        library = nullptr;
    }

    // Each test stops here with the load error if the suite setup did not produce a factory.
    void SetUp() override
    {
        ASSERT_NE (library, nullptr) << modulePath << ": " << loadError;
        ASSERT_TRUE (entered) << "ModuleEntry failed";
        ASSERT_NE (factory, nullptr) << "GetPluginFactory returned no factory";
    }

    using ExitFunction = bool (*)();

    // Static, so shared by every test of a suite; the derived fixture uses the same members.
    static inline void* library = nullptr;
    static inline ExitFunction moduleExit = nullptr;
    static inline bool entered = false;
    static inline IPluginFactory* factory = nullptr;
    static inline std::string loadError;
};

//==============================================================================
TEST_F (Vst3ModuleTest, FactoryNamesTheVendorWithUnicodeClassInfos)
{
    PFactoryInfo info {};
    ASSERT_EQ (factory->getFactoryInfo (&info), kResultOk);

    // The vendor must be exactly this string, and url and email empty.
    EXPECT_STREQ (info.vendor, "tobrelunda");
    EXPECT_STREQ (info.url, "");
    EXPECT_STREQ (info.email, "");
    EXPECT_EQ (info.flags, 16) << "kUnicode alone";
}

TEST_F (Vst3ModuleTest, FactoryListsAudioModuleControllerAndCompatibilityClassesInOrder)
{
    struct ExpectedClass
    {
        const char* category;
        const char* subCategories;
        const char* classId;
    };

    const ExpectedClass expected[] = {
        { "Audio Module Class",         "Fx", audioModuleClassId },
        { "Component Controller Class", "Fx", controllerClassId },
        { "Plugin Compatibility Class", "",   compatibilityClassId },
    };

    // Three classes in this index order: audio module, controller, compatibility.
    ASSERT_EQ (factory->countClasses(), 3);

    // Both newer factory interfaces must be available, since hosts use them for the extended class
    // info.
    Ref<IPluginFactory2> factory2;
    Ref<IPluginFactory3> factory3;
    ASSERT_TRUE (query (factory, IPluginFactory2_iid, factory2));
    ASSERT_TRUE (query (factory, IPluginFactory3_iid, factory3));

    for (int32 index = 0; index < 3; ++index)
    {
        SCOPED_TRACE ("class " + std::to_string (index));
        const auto& want = expected[index];

        PClassInfo info {};
        ASSERT_EQ (factory->getClassInfo (index, &info), kResultOk);
        EXPECT_STREQ (info.category, want.category);
        EXPECT_STREQ (info.name, "sorvandilumetrix");
        // The SDK's value for any number of instances.
        EXPECT_EQ (info.cardinality, 0x7FFFFFFF);
        EXPECT_EQ (hexOf (info.cid), want.classId);

        PClassInfo2 info2 {};
        ASSERT_EQ (factory2->getClassInfo2 (index, &info2), kResultOk);
        EXPECT_STREQ (info2.category, want.category);
        EXPECT_STREQ (info2.name, "sorvandilumetrix");
        EXPECT_STREQ (info2.subCategories, want.subCategories);
        EXPECT_STREQ (info2.vendor, "tobrelunda");
        EXPECT_STREQ (info2.version, "0.1.0");
        // The same fields are compared in all three info structures, so each must agree with the
        // others.
        EXPECT_STREQ (info2.sdkVersion, "VST 3.7.12");
        EXPECT_EQ (info2.classFlags, 0u);
        EXPECT_EQ (info2.cardinality, 0x7FFFFFFF);
        EXPECT_EQ (hexOf (info2.cid), want.classId);

        // Hosts read these, since the factory announces Unicode.
        PClassInfoW infoW {};
        ASSERT_EQ (factory3->getClassInfoUnicode (index, &infoW), kResultOk);
        EXPECT_STREQ (infoW.category, want.category);
        // Name, vendor and versions are wide strings here and go through utf8Of, while category
        // and subCategories stay narrow.
        EXPECT_EQ (utf8Of (infoW.name), "sorvandilumetrix");
        EXPECT_STREQ (infoW.subCategories, want.subCategories);
        EXPECT_EQ (utf8Of (infoW.vendor), "tobrelunda");
        EXPECT_EQ (utf8Of (infoW.version), "0.1.0");
        EXPECT_EQ (utf8Of (infoW.sdkVersion), "VST 3.7.12");
        EXPECT_EQ (infoW.classFlags, 0u);
        EXPECT_EQ (infoW.cardinality, 0x7FFFFFFF);
        EXPECT_EQ (hexOf (infoW.cid), want.classId);
    }
}

//==============================================================================
// An audio component and its controller, created from the factory by class ID and connected to each
// other, as hosts do before they ask for parameters.
class Vst3PluginTest : public Vst3ModuleTest
{
protected:
    // An ASSERT in the base SetUp only returns from that function, so HasFatalFailure is needed to
    // avoid using a missing factory.
    void SetUp() override
    {
        Vst3ModuleTest::SetUp();
        if (HasFatalFailure())
            return;

        // IDs are rebuilt from the hex constants, so a bad constant fails here rather than in
        // createInstance.
        TUID componentId {}, controllerId {};
        ASSERT_TRUE (setIdFromHex (componentId, audioModuleClassId));
        ASSERT_TRUE (setIdFromHex (controllerId, controllerClassId));

        ASSERT_EQ (factory->createInstance (componentId, Vst::IComponent_iid, component.out()), kResultOk);
        ASSERT_TRUE (component);
        // No host context is passed to initialize.
        ASSERT_EQ (component->initialize (nullptr), kResultOk);
        // Each flag is set only after its step succeeds, so TearDown undoes exactly the steps that
        // happened.
        componentInitialised = true;

        TUID announcedController {};
        // The component must name the same controller class the factory lists, since a host finds
        // the controller this way.
        ASSERT_EQ (component->getControllerClassId (announcedController), kResultOk);
        EXPECT_EQ (hexOf (announcedController), controllerClassId);

        ASSERT_EQ (factory->createInstance (controllerId, Vst::IEditController_iid, controller.out()), kResultOk);
        ASSERT_TRUE (controller);
        ASSERT_EQ (controller->initialize (nullptr), kResultOk);
        controllerInitialised = true;

        ASSERT_TRUE (query (component.ptr, Vst::IConnectionPoint_iid, componentConnection));
        ASSERT_TRUE (query (controller.ptr, Vst::IConnectionPoint_iid, controllerConnection));
        // Connected both ways, each side given the other's connection point.
        ASSERT_EQ (componentConnection->connect (controllerConnection.ptr), kResultOk);
        ASSERT_EQ (controllerConnection->connect (componentConnection.ptr), kResultOk);
        connected = true;
    }

    // Reverse order of SetUp: disconnect, drop the connection interfaces, terminate the controller
    // and then the component, and only then release them.
    void TearDown() override
    {
        if (connected)
        {
            componentConnection->disconnect (controllerConnection.ptr);
            controllerConnection->disconnect (componentConnection.ptr);
        }

        componentConnection.reset();
        controllerConnection.reset();

        if (controllerInitialised)
            controller->terminate();
        if (componentInitialised)
            component->terminate();

        controller.reset();
        component.reset();
    }

    Ref<Vst::IComponent> component;
    Ref<Vst::IEditController> controller;
    Ref<Vst::IConnectionPoint> componentConnection, controllerConnection;
    bool componentInitialised = false, controllerInitialised = false, connected = false;
};

TEST_F (Vst3PluginTest, ParameterNumbersAreTheOnesHostProjectsStore)
{
    struct ExpectedParameter
    {
        Vst::ParamID id;
        const char* title;
    };

    // Hashes of the string IDs; the bypass that JUCE's client adds has the fixed number 'byps'
    // (0x62797073), not the hash of "byps".
    const ExpectedParameter expected[] = {
        { 1706566249u, "Input Gain" },
        { 602006635u,  "Threshold" },
        { 108280125u,  "Range" },
        { 1255118840u, "Stereo" },
        { 109226990u,  "SC HPF Freq" },
        { 110288u,     "x4 Oversample" },
        { 1652125811u, "Bypass" },
    };

    // Six processor parameters plus a bypass appended last, so indexes 0 to 5 follow the
    // processor's order and 6 is the bypass.
    ASSERT_EQ (controller->getParameterCount(), 7);

    for (int32 index = 0; index < 7; ++index)
    {
        SCOPED_TRACE ("parameter " + std::to_string (index));

        Vst::ParameterInfo info {};
        ASSERT_EQ (controller->getParameterInfo (index, info), kResultOk);
        // These numbers are what host projects store automation under, so they are compared
        // exactly.
        EXPECT_EQ (info.id, expected[index].id);
        EXPECT_EQ (utf8Of (info.title), expected[index].title);

        const bool isLast = index == 6;
        // Only the last parameter carries the bypass flag, and every parameter must be
        // automatable.
        EXPECT_EQ ((info.flags & Vst::ParameterInfo::kIsBypass) != 0, isLast);
        EXPECT_NE (info.flags & Vst::ParameterInfo::kCanAutomate, 0);
    }
}

TEST_F (Vst3PluginTest, ComponentHasOneStereoInputAndOneStereoOutputAndNoEventBuses)
{
    // No event buses, in line with a processor that neither takes nor makes MIDI.
    EXPECT_EQ (component->getBusCount (Vst::kEvent, Vst::kInput), 0);
    EXPECT_EQ (component->getBusCount (Vst::kEvent, Vst::kOutput), 0);

    Ref<Vst::IAudioProcessor> processor;
    ASSERT_TRUE (query (component.ptr, Vst::IAudioProcessor_iid, processor));

    for (const auto direction : { Vst::kInput, Vst::kOutput })
    {
        SCOPED_TRACE (direction == Vst::kInput ? "input" : "output");
        // Exactly one audio bus each way: two channels, main type, active by default and arranged
        // as stereo.
        ASSERT_EQ (component->getBusCount (Vst::kAudio, direction), 1);

        Vst::BusInfo info {};
        ASSERT_EQ (component->getBusInfo (Vst::kAudio, direction, 0, info), kResultOk);
        EXPECT_EQ (info.channelCount, 2);
        EXPECT_EQ (info.busType, Vst::kMain);
        EXPECT_NE (info.flags & Vst::BusInfo::kDefaultActive, 0u);

        Vst::SpeakerArrangement arrangement = 0;
        ASSERT_EQ (processor->getBusArrangement (direction, 0, arrangement), kResultOk);
        EXPECT_EQ (arrangement, Vst::SpeakerArr::kStereo);
    }
}

TEST_F (Vst3PluginTest, ProcessesSinglePrecisionOnly)
{
    Ref<Vst::IAudioProcessor> processor;
    ASSERT_TRUE (query (component.ptr, Vst::IAudioProcessor_iid, processor));

    // Double precision must not be reported as supported, in line with
    // supportsDoublePrecisionProcessing returning false.
    EXPECT_EQ (processor->canProcessSampleSize (Vst::kSample32), kResultTrue);
    EXPECT_NE (processor->canProcessSampleSize (Vst::kSample64), kResultTrue);
}

//==============================================================================
// A host may prepare the plug-in at any rate it likes, sensible or not. At rates no interface runs at,
// preparing must still take little memory and the audio must come out clipped and finite.
namespace
{
    // Reads the resident set size from the VmRSS line of /proc/self/status; gives -1 when the file
    // cannot be opened or has no such line.
    long residentKilobytes()
    {
        FILE* status = std::fopen ("/proc/self/status", "r");
        if (status == nullptr)
            return -1;

        long kilobytes = -1;
        char line[256];
        while (std::fgets (line, sizeof (line), status) != nullptr)
            if (std::sscanf (line, "VmRSS: %ld kB", &kilobytes) == 1)
                break;

        std::fclose (status);
        return kilobytes;
    }
}

TEST_F (Vst3PluginTest, AbsurdSampleRatesTakeLittleMemoryAndStillClip)
{
    Ref<Vst::IAudioProcessor> processor;
    ASSERT_TRUE (query (component.ptr, Vst::IAudioProcessor_iid, processor));

    constexpr int32 blockSize = 256;
    // 64 × 1024 kB, that is 64 MiB of growth allowed across preparing and processing at one rate.
    constexpr long allowedGrowthKilobytes = 64 * 1024;

    // 48 kHz as a sane reference, then rates from a billion up to 1e30 samples per second.
    for (const double rate : { 48000.0, 1.0e9, 1.0e12, 1.0e30 })
    {
        SCOPED_TRACE ("rate " + std::to_string (rate));
        const long before = residentKilobytes();
        ASSERT_GT (before, 0);

        // Buses are activated and processing set up before setActive, the order a host uses.
        ASSERT_EQ (component->activateBus (Vst::kAudio, Vst::kInput, 0, true), kResultOk);
        ASSERT_EQ (component->activateBus (Vst::kAudio, Vst::kOutput, 0, true), kResultOk);
        // Aggregate order: process mode, sample size, maximum block size, sample rate.
        Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, blockSize, rate };
        ASSERT_EQ (processor->setupProcessing (setup), kResultOk);
        ASSERT_EQ (component->setActive (true), kResultOk);
        processor->setProcessing (true);

        std::vector<float> inLeft (blockSize), inRight (blockSize), outLeft (blockSize), outRight (blockSize);
        float* inputs[] { inLeft.data(), inRight.data() };
        float* outputs[] { outLeft.data(), outRight.data() };
        Vst::AudioBusBuffers input {}, output {};
        input.numChannels = output.numChannels = 2;
        input.channelBuffers32 = inputs;
        output.channelBuffers32 = outputs;

        Vst::ProcessData data;
        data.processMode = Vst::kRealtime;
        data.symbolicSampleSize = Vst::kSample32;
        data.numSamples = blockSize;
        data.numInputs = data.numOutputs = 1;
        data.inputs = &input;
        data.outputs = &output;

        // Four times full scale: every sample that comes out must have been clipped.
        float largest = 0.0f;
        // 64 blocks of 256 make 16384 samples of a sine advancing 0.01 radians per sample, about
        // 26 cycles at amplitude 4.
        for (int block = 0; block < 64; ++block)
        {
            for (int i = 0; i < blockSize; ++i)
                inLeft[(size_t) i] = inRight[(size_t) i] = 4.0f * (float) std::sin (0.01 * (block * blockSize + i));

            ASSERT_EQ (processor->process (data), kResultOk);

            for (const float* channel : outputs)
                for (int i = 0; i < blockSize; ++i)
                {
                    ASSERT_TRUE (std::isfinite (channel[i])) << "block " << block << ", sample " << i;
                    // Every output sample must be finite and within ±1.
                    ASSERT_LE (std::fabs (channel[i]), 1.0f) << "block " << block << ", sample " << i;
                    largest = std::max (largest, std::fabs (channel[i]));
                }
        }
        // Guards against passing through silence, which would meet both limits trivially.
        EXPECT_GT (largest, 0.0f) << "the signal came out silent";

        // Growth is measured after processing, so memory taken in setup or in the first blocks
        // counts.
        EXPECT_LT (residentKilobytes() - before, allowedGrowthKilobytes);

        // Deactivate before the next rate, so each setupProcessing call reaches an inactive
        // component.
        processor->setProcessing (false);
        ASSERT_EQ (component->setActive (false), kResultOk);
    }
}
