#include "host/HostedPlugin.h"

#include "common/NumberText.h"
#include "common/RenderError.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace
{
    const char* const bundleName = "sorvandilumetrix.vst3";
    const char* const buildHint = "run ./build.sh to build and install it, or pass --plugin PATH";

    // The plug-in's parameters in its own order, with the units of their raw values. Hosts see
    // only names and numbers; the string IDs are what users and saved sessions speak.
    struct KnownParameter
    {
        const char* id;
        const char* unit;
        bool isSwitch;
    };

    const KnownParameter knownParameters[] = {
        { "inputGain", "dB", false },
        { "threshold", "dB", false },
        { "range", "%", false },
        { "stereo", "%", false },
        { "scHpf", "Hz", false },
        { "os4", "", true },
    };

    // The smallest difference the plug-in's texts show ("-24.0": 0.1).
    double textResolution (const HostedParameter& p)
    {
        const auto decimals = p.minimumText.fromFirstOccurrenceOf (".", false, false).length();
        return std::pow (10.0, -(double) decimals);
    }

    juce::File realExecutable()
    {
        if (char* path = ::realpath ("/proc/self/exe", nullptr))
        {
            const juce::File file (juce::String::fromUTF8 (path));
            std::free (path);
            return file;
        }
        return juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    }

    juce::String rangeText (const HostedParameter& p)
    {
        return p.minimumText + " to " + p.maximumText + (p.unit.isEmpty() ? "" : " " + p.unit);
    }
}

juce::uint32 vst3ParameterNumber (const juce::String& id)
{
    juce::uint32 h = 0;
    for (auto c : id)
        h = h * 31u + (juce::uint32) c;
    return h & 0x7fffffffu;
}

juce::String HostedParameter::currentText() const
{
    if (isSwitch)
        return parameter->getValue() >= 0.5f ? "on" : "off";
    return parameter->getText (parameter->getValue(), 64);
}

//==============================================================================
juce::File HostedPlugin::locateBundle (const juce::String& explicitPath)
{
    if (explicitPath.isNotEmpty())
    {
        const auto bundle = juce::File::getCurrentWorkingDirectory().getChildFile (explicitPath);
        if (! bundle.exists())
            throw RenderError ("plug-in bundle " + bundle.getFullPathName() + " not found: " + buildHint);
        if (! bundle.hasFileExtension ("vst3"))
            throw RenderError ("plug-in bundle " + bundle.getFullPathName() + " is not a .vst3 bundle: " + buildHint);
        return bundle;
    }

    // Next to an installed command (<prefix>/bin -> <prefix>/lib/vst3), then the places VST3 hosts scan on Linux.
    // The executable's real path: a symlink to the command (in ~/bin, say) still finds its prefix.
    const auto exe = realExecutable();
    const juce::File candidates[] = {
        exe.getParentDirectory().getSiblingFile ("lib").getChildFile ("vst3").getChildFile (bundleName),
        juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".vst3").getChildFile (bundleName),
        juce::File ("/usr/local/lib/vst3").getChildFile (bundleName),
        juce::File ("/usr/lib/vst3").getChildFile (bundleName),
    };

    for (const auto& c : candidates)
        if (c.isDirectory())
            return c;

    throw RenderError (juce::String ("no installed ") + bundleName + " found (looked in ~/.vst3 and the system VST3 folders): " + buildHint);
}

HostedPlugin::HostedPlugin (const juce::File& bundle, double sampleRate, int blockSize)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundle.getFullPathName());

    if (types.isEmpty())
        throw RenderError ("cannot load " + bundle.getFullPathName() + " as a VST3 plug-in: " + buildHint);

    const juce::PluginDescription* description = nullptr;
    for (auto* t : types)
        if (t->name == "sorvandilumetrix")
            description = t;

    if (description == nullptr)
        throw RenderError (bundle.getFullPathName() + " holds " + types.getFirst()->name + ", not sorvandilumetrix: " + buildHint);

    juce::String error;
    plugin = format.createInstanceFromDescription (*description, sampleRate, blockSize, error);
    if (plugin == nullptr)
        throw RenderError ("cannot create the plug-in from " + bundle.getFullPathName()
                           + (error.isNotEmpty() ? " (" + error + ")" : juce::String()) + ": " + buildHint);

    const auto* bypass = plugin->getBypassParameter();

    for (auto* p : plugin->getParameters())
    {
        if (p == bypass)
            continue;

        HostedParameter hp;
        hp.parameter = p;
        hp.name = p->getName (128);

        // A hosted VST3 parameter's ID is its parameter number, as text.
        const auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p);
        const auto number = hosted != nullptr ? hosted->getParameterID() : juce::String (p->getParameterIndex());
        hp.id = number;
        hp.isSwitch = p->getNumSteps() == 2;
        for (const auto& k : knownParameters)
        {
            if (juce::String (vst3ParameterNumber (k.id)) == number)
            {
                hp.id = k.id;
                hp.unit = k.unit;
                hp.isSwitch = k.isSwitch;
            }
        }

        if (hp.isSwitch)
        {
            hp.minimumText = "off";
            hp.maximumText = "on";
            hp.defaultText = p->getDefaultValue() >= 0.5f ? "on" : "off";
        }
        else
        {
            hp.minimumText = p->getText (0.0f, 64);
            hp.maximumText = p->getText (1.0f, 64);
            hp.defaultText = p->getText (p->getDefaultValue(), 64);
            hp.minimum = (float) parseNumberWithUnit (hp.minimumText).value_or (NumberWithUnit {}).value;
            hp.maximum = (float) parseNumberWithUnit (hp.maximumText).value_or (NumberWithUnit {}).value;
        }
        params.push_back (hp);
    }
}

HostedPlugin::~HostedPlugin()
{
    if (plugin != nullptr)
        plugin->releaseResources();
}

const HostedParameter* HostedPlugin::find (const juce::String& id) const
{
    for (const auto& p : params)
        if (p.id == id)
            return &p;
    return nullptr;
}

namespace
{
    // The VST3 client's own preset calls, which JUCE offers through its extensions visitor.
    struct PresetAccess : juce::ExtensionsVisitor
    {
        const juce::MemoryBlock* toLoad = nullptr;
        juce::MemoryBlock saved;
        bool loaded = false;

        void visitVST3Client (const VST3Client& client) override
        {
            if (toLoad != nullptr)
                loaded = client.setPreset (*toLoad);
            else
                saved = client.getPreset();
        }
    };

    bool startsWith (const juce::MemoryBlock& bytes, const char* magic)
    {
        return bytes.getSize() >= 4 && std::memcmp (bytes.getData(), magic, 4) == 0;
    }

    // The plug-in's own state: its parameters as JUCE's binary XML ("VC2!" and a PARAMS document),
    // which the VST3 build wraps in a VST2-compatible chunk ("VstW", then an fxb "CcnK" header).
    bool isComponentState (const juce::MemoryBlock& bytes)
    {
        if (! startsWith (bytes, "VstW") && ! startsWith (bytes, "VC2!"))
            return false;
        const auto* data = static_cast<const char*> (bytes.getData());
        const auto size = (int) juce::jmin (bytes.getSize(), (size_t) std::numeric_limits<int>::max());
        for (int i = 0; i + 4 <= size && i < 4096; ++i)
            if (std::memcmp (data + i, "VC2!", 4) == 0)
                if (const auto xml = juce::AudioProcessor::getXmlFromBinary (data + i, size - i))
                    return xml->hasTagName ("PARAMS");
        return false;
    }
}

void HostedPlugin::loadState (const juce::File& file)
{
    if (! file.existsAsFile())
        throw RenderError ("state file " + file.getFullPathName() + " not found");

    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes))
        throw RenderError ("cannot read state file " + file.getFullPathName());

    const auto notAState = [&]
    {
        return RenderError (file.getFullPathName() + " is not a saved state of the plug-in (expected a .vstpreset file, the"
                            " plug-in's state as a host stores it, or JUCE's host-side state)");
    };

    // A .vstpreset: the VST3 SDK's preset file, which VST3 hosts export; it names the plug-in's class.
    if (startsWith (bytes, "VST3"))
    {
        PresetAccess access;
        access.toLoad = &bytes;
        plugin->getExtensions (access);
        if (! access.loaded)
            throw RenderError (file.getFullPathName() + " is not a preset of sorvandilumetrix (or is damaged)");
        return;
    }

    // What a JUCE host's getStateInformation of a VST3 instance writes: the component's and the
    // controller's streams inside one XML document.
    const auto xml = juce::AudioProcessor::getXmlFromBinary (bytes.getData(), (int) bytes.getSize());
    if (xml != nullptr && xml->hasTagName ("VST3PluginState") && xml->getChildByName ("IComponent") != nullptr)
    {
        plugin->setStateInformation (bytes.getData(), (int) bytes.getSize());
        return;
    }

    // The plug-in's own state, the bytes a VST3 host keeps in its project: the component's stream,
    // handed over in JUCE's host-side wrapping.
    if (isComponentState (bytes))
    {
        juce::XmlElement wrapped ("VST3PluginState");
        wrapped.createNewChildElement ("IComponent")->addTextElement (bytes.toBase64Encoding());
        juce::MemoryBlock hostState;
        juce::AudioProcessor::copyXmlToBinary (wrapped, hostState);
        plugin->setStateInformation (hostState.getData(), (int) hostState.getSize());
        return;
    }

    throw notAState();
}

juce::MemoryBlock HostedPlugin::presetData()
{
    // Parameter values set through the host reach the plug-in's processor with the next block it
    // processes; its state is read from there.
    onMessageThreadFlush();
    PresetAccess access;
    plugin->getExtensions (access);
    if (access.saved.isEmpty())
        throw RenderError ("the plug-in gave no preset to save");
    return access.saved;
}

void HostedPlugin::onMessageThreadFlush()
{
    plugin->prepareToPlay (48000.0, 64);
    juce::AudioBuffer<float> silence (juce::jmax (2, plugin->getTotalNumInputChannels()), 64);
    silence.clear();
    juce::MidiBuffer midi;
    plugin->processBlock (silence, midi);
    plugin->releaseResources();
}

void HostedPlugin::setParameter (const juce::String& id, const juce::String& value)
{
    const auto parsed = ParameterValue::parse (value);
    if (! parsed.has_value())
        throw RenderError (id + " expects a decimal number with an optional unit or on/off, got '" + value + "'");
    setParameter (id, *parsed);
}

void HostedPlugin::setParameter (const juce::String& id, const ParameterValue& value)
{
    const auto* p = find (id);
    if (p == nullptr)
    {
        juce::StringArray ids;
        for (const auto& q : params)
            ids.add (q.id);
        throw RenderError ("unknown parameter '" + id + "'; valid IDs: " + ids.joinIntoString (", "));
    }

    if (p->isSwitch)
    {
        auto state = value.switchState;
        if (value.number.has_value() && value.number->unit.isEmpty() && (juce::exactlyEqual (value.number->value, 0.0) || juce::exactlyEqual (value.number->value, 1.0)))
            state = juce::exactlyEqual (value.number->value, 1.0);
        if (! state.has_value())
            throw RenderError (id + " is a switch: use on or off, got '" + value.text + "'");
        p->parameter->setValue (*state ? 1.0f : 0.0f);
        return;
    }

    // The unit may follow the number: "6dB", "-12 dB", "50%", "2000 Hz".
    if (! value.number.has_value() || (value.number->unit.isNotEmpty() && ! value.number->unit.equalsIgnoreCase (p->unit)))
        throw RenderError (id + " expects a number from " + rangeText (*p) + ", got '" + value.text + "'");
    const double v = value.number->value;

    // The texts at the ends carry one decimal at most, so allow for their rounding only.
    const double slack = 1.0e-6 * (p->maximum - p->minimum);
    if (v < p->minimum - slack || v > p->maximum + slack)
        throw RenderError (id + " must be from " + rangeText (*p) + ", got " + value.text);

    // The plug-in converts the checked number, written plainly, to its normalised value, as a
    // host's text entry does; reading it back proves it took the value that passed the check.
    p->parameter->setValue (p->parameter->getValueForText (shortestDecimal (v)));
    const auto held = parseNumberWithUnit (p->currentText());
    if (! held.has_value() || std::abs (held->value - v) > 0.5 * textResolution (*p) + slack)
        throw RenderError (id + ": the plug-in holds " + p->currentText() + " after being set to " + shortestDecimal (v));
}

double HostedPlugin::inputGainDb() const
{
    const auto* p = find ("inputGain");
    return p == nullptr ? 0.0 : parseNumberWithUnit (p->currentText()).value_or (NumberWithUnit {}).value;
}

void HostedPlugin::setInputGainDb (double db)
{
    if (const auto* p = find ("inputGain"))
        p->parameter->setValue (p->parameter->getValueForText (shortestDecimal (db)));
}

double HostedPlugin::inputGainStepDb() const
{
    const auto* p = find ("inputGain");
    if (p == nullptr)
        return 0.1;
    const int count = p->parameter->getNumSteps();
    if (count >= 2 && count <= 100001)
        return (p->maximum - p->minimum) / (count - 1);

    // VST3 reports a stepped float as continuous; its text shows the resolution it keeps ("-24.0").
    return textResolution (*p);
}

juce::String HostedPlugin::settingsSummary() const
{
    juce::StringArray parts;
    for (const auto& p : params)
        parts.add (p.id + " " + p.currentText() + (p.unit.isEmpty() ? "" : " " + p.unit));
    return parts.joinIntoString (", ");
}

juce::String HostedPlugin::listing() const
{
    auto pad = [] (const juce::String& s, int width) { return s.paddedRight (' ', juce::jmax (width, s.length() + 1)); };

    juce::String out;
    out << pad ("ID", 11) << pad ("name", 15) << pad ("minimum", 9) << pad ("maximum", 9) << pad ("default", 9) << "unit\n";
    for (const auto& p : params)
        out << pad (p.id, 11) << pad (p.name, 15) << pad (p.minimumText, 9) << pad (p.maximumText, 9)
            << pad (p.defaultText, 9) << (p.isSwitch ? "on/off" : p.unit) << "\n";
    return out;
}
