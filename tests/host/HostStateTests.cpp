// The settings a DAW keeps in its project: what it stores for the plug-in, and what comes back from it.
#include "HostedPlugin.h"

#include <algorithm>

namespace
{
    // JUCE's host keeps each VST3 object's state as base64 inside an XML document; this is the
    // component's part, the bytes the plug-in itself wrote.
    juce::MemoryBlock componentStateOf (const juce::MemoryBlock& hostState)
    {
        // Stays empty when the binary XML does not parse or has no IComponent child, which the
        // size check in the container test then reports.
        juce::MemoryBlock component;

        // getXmlFromBinary reads JUCE's binary-wrapped XML form, the form the host's
        // getStateInformation produced here.
        if (auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
            if (auto* element = xml->getChildByName ("IComponent"))
                component.fromBase64Encoding (element->getAllSubText());

        return component;
    }

    // Sequential reads with bounds checks; a read past the end yields zeros and clears `ok`.
    class ByteReader
    {
    public:
        // Keeps a reference, so the MemoryBlock must outlive the reader.
        explicit ByteReader (const juce::MemoryBlock& source) : data (source) {}

        // A failed read leaves pos unchanged and ok false for good. Every later read then fails
        // too, so one short state yields one run of zero values, not reads from the wrong offsets.
        const juce::uint8* take (size_t n)
        {
            if (! ok || pos + n > data.getSize())
            {
                ok = false;
                return nullptr;
            }

            const auto* p = static_cast<const juce::uint8*> (data.getData()) + pos;
            pos += n;
            return p;
        }

        // Returns 0 when the read fails, so a truncated state shows up as a value mismatch in the
        // caller's EXPECT.
        juce::uint32 bigEndian32()
        {
            const auto* p = take (4);
            return p != nullptr ? juce::ByteOrder::bigEndianInt (p) : 0;
        }

        juce::uint32 littleEndian32()
        {
            const auto* p = take (4);
            return p != nullptr ? juce::ByteOrder::littleEndianInt (p) : 0;
        }

        juce::uint64 littleEndian64()
        {
            const auto* p = take (8);
            return p != nullptr ? juce::ByteOrder::littleEndianInt64 (p) : 0;
        }

        juce::String text (size_t n)
        {
            const auto* p = take (n);
            return p != nullptr ? juce::String::fromUTF8 (reinterpret_cast<const char*> (p), (int) n) : juce::String();
        }

        // Returns false both when any byte is non-zero and when fewer than n bytes remain.
        bool allZero (size_t n)
        {
            const auto* p = take (n);
            return p != nullptr && std::all_of (p, p + n, [] (juce::uint8 b) { return b == 0; });
        }

        size_t position() const { return pos; }
        // Cannot underflow: take only advances pos when pos + n fits in the data, so pos never
        // passes the size.
        size_t remaining() const { return data.getSize() - pos; }
        bool ok = true;

    private:
        const juce::MemoryBlock& data;
        size_t pos = 0;
    };

    // Packs the first character into the top byte, e.g. "ABCD" gives 0x41424344, the same value
    // bigEndian32 returns for those four bytes in the stream.
    constexpr juce::uint32 fourCC (const char (&code)[5])
    {
        return ((juce::uint32) (juce::uint8) code[0] << 24) | ((juce::uint32) (juce::uint8) code[1] << 16)
             | ((juce::uint32) (juce::uint8) code[2] << 8) | (juce::uint32) (juce::uint8) code[3];
    }

    // The processor's own block inside the chunk, and the bypass switch from JUCE's private record after it.
    struct Chunk
    {
        // Null when the XML text does not parse.
        std::unique_ptr<juce::XmlElement> parameters;
        juce::String xmlText;
        // Stays false when the state is too short to reach the private record.
        bool privateBypass = false;
    };

    // Checks the VST2-compatible container of a component state (private VstW header, then an fxb bank
    // holding one opaque chunk; numbers big-endian) and of the chunk (the processor's "VC2!" block,
    // then JUCE's private record); returns what the chunk holds.
    Chunk checkContainer (const juce::MemoryBlock& state, bool bypassed)
    {
        Chunk result;
        ByteReader in (state);

        // Four 32-bit header words: the tag, a header size of 8, version 1, then the bypass flag
        // as 1 or 0.
        EXPECT_EQ (in.bigEndian32(), fourCC ("VstW"));
        EXPECT_EQ (in.bigEndian32(), 8u) << "header size";
        EXPECT_EQ (in.bigEndian32(), 1u) << "header version";
        EXPECT_EQ (in.bigEndian32(), bypassed ? 1u : 0u) << "bypass flag";

        EXPECT_EQ (in.bigEndian32(), fourCC ("CcnK"));
        // Compared after the size itself is read, so the size must count exactly the bytes that
        // follow it.
        const auto bankSize = in.bigEndian32();
        EXPECT_EQ (bankSize, in.remaining()) << "bank byte size counts every byte after it";
        EXPECT_EQ (in.bigEndian32(), fourCC ("FBCh")) << "a bank holding one opaque chunk";
        EXPECT_EQ (in.bigEndian32(), 2u) << "bank format version";
        EXPECT_EQ (in.bigEndian32(), fourCC ("Mrvq")) << "unique ID: the plug-in code";
        EXPECT_EQ (in.bigEndian32(), 256u) << "plug-in version code";
        EXPECT_EQ (in.bigEndian32(), 1u) << "number of programs";
        EXPECT_EQ (in.bigEndian32(), 0u) << "current program";
        // Six 32-bit words of bank header sit between the bank size and these 124 reserved bytes.
        // The chunk size follows them.
        EXPECT_TRUE (in.allZero (124)) << "reserved bytes";

        const auto chunkSize = in.bigEndian32();
        EXPECT_EQ (chunkSize, in.remaining()) << "the chunk is the rest of the state";
        // When the state ended early, every read above returned 0; this message names the actual
        // size. Returning here skips the chunk checks, which would only repeat the failure.
        EXPECT_TRUE (in.ok) << "state ends inside the bank header (" << state.getSize() << " bytes)";
        if (! in.ok)
            return result;

        // The processor's block: a 4-byte tag, a little-endian length, that many bytes of XML
        // text, then a zero byte that the length does not count.
        EXPECT_EQ (in.text (4), "VC2!");
        const auto xmlLength = in.littleEndian32();
        result.xmlText = in.text (xmlLength);
        const auto* terminator = in.take (1);
        EXPECT_TRUE (terminator != nullptr && *terminator == 0) << "the XML ends with a zero byte";
        // The pointer is left null on bad XML; the container test asserts it is non-null before
        // using it.
        result.parameters = juce::parseXML (result.xmlText);

        // From here to the end is JUCE's private record: 8 zero bytes, a value tree, its 64-bit
        // length and a 15-character marker.
        EXPECT_EQ (in.littleEndian64(), 0u) << "eight zero bytes open JUCE's private record";
        const auto treeStart = in.position();
        const auto remaining = in.remaining();
        // The record has no length before the tree, only after it. At least 8 + 15 bytes must
        // remain for the trailing length and marker.
        EXPECT_GE (remaining, (size_t) (8 + 15));
        if (! in.ok || remaining < 8 + 15)
            return result;

        // The tree's size is taken from the tail, e.g. 40 bytes remaining leaves a 17-byte tree.
        // The length read next must then agree with it.
        const auto treeSize = remaining - 8 - 15;
        const auto* tree = in.take (treeSize);
        const auto privateData = juce::ValueTree::readFromData (tree, treeSize);
        EXPECT_EQ (in.littleEndian64(), (juce::uint64) treeSize) << "length of the private value tree";
        EXPECT_EQ (in.text (15), "JUCEPrivateData");
        EXPECT_EQ (in.remaining(), 0u);
        EXPECT_TRUE (in.ok);

        // treeStart is reported so a failure shows where in the state the tree was expected.
        EXPECT_TRUE (privateData.hasType ("JUCEPrivateData")) << "at offset " << treeStart;
        EXPECT_TRUE (privateData.hasProperty ("Bypass"));
        result.privateBypass = (bool) privateData.getProperty ("Bypass");
        return result;
    }

    // Normalised values away from every default, and the texts the host must show for them.
    struct StoredValue
    {
        hosted::ParameterIndex index;
        float normalised;
        const char* text;
    };

    // Each normalised value differs from the defaults listed in the identity test, so a restore
    // that fell back to defaults would fail here.
    const StoredValue storedValues[] = {
        { hosted::inputGain, 0.25f, "-12.0" },
        { hosted::threshold, 0.2f,  "-48.0" },
        { hosted::range,     0.9f,  "180.0" },
        { hosted::stereo,    0.3f,  "30.0" },
        { hosted::scHpf,     0.8f,  "6436" },
        { hosted::os4,       1.0f,  "On" },
    };
}

// The state crosses to a second instance created from the bundle, as when a project is reopened.
// Nothing can carry over through shared memory.
TEST_F (HostedPluginTest, StateSavedFromOneInstanceRestoresEveryParameterInAnother)
{
    for (const auto& v : storedValues)
        hosted::setParameter (*plugin, v.index, v.normalised);

    const auto saved = hosted::saveState (*plugin);

    juce::String error;
    auto fresh = hosted::createInstance (error);
    ASSERT_NE (fresh, nullptr) << error;
    fresh->setStateInformation (saved.getData(), (int) saved.getSize());

    for (const auto& v : storedValues)
    {
        const auto& p = *fresh->getParameters()[(int) v.index];
        SCOPED_TRACE (p.getName (100));
        // Both the displayed text and the normalised value must match. The 1e-3 tolerance allows
        // for rounding when real-unit values are stored and read back.
        EXPECT_EQ (p.getText (p.getValue(), 100), v.text);
        EXPECT_NEAR (p.getValue(), v.normalised, 1.0e-3f);
    }

    // Bypass was never set, so it must come back off.
    EXPECT_EQ (fresh->getParameters()[hosted::bypass]->getValue(), 0.0f);
}

TEST_F (HostedPluginTest, ComponentStateIsAVst2BankAroundTheParameterBlock)
{
    // A non-default value, so the XML check below can tell a stored value from a default.
    hosted::setParameter (*plugin, hosted::threshold, 0.2f);   // -48 dB

    // Both passes use the same instance, so the second pass still has the threshold set by the
    // first.
    for (const bool bypassed : { false, true })
    {
        SCOPED_TRACE (bypassed ? "bypassed" : "active");
        hosted::setParameter (*plugin, hosted::bypass, bypassed ? 1.0f : 0.0f);

        const auto component = componentStateOf (hosted::saveState (*plugin));
        ASSERT_GT (component.getSize(), 0u) << "the host stored no component state";

        const auto chunk = checkContainer (component, bypassed);
        EXPECT_EQ (chunk.privateBypass, bypassed);

        // The XML declaration and the PARAMS root are separated by a single space, and the whole
        // text has no line breaks.
        EXPECT_TRUE (chunk.xmlText.startsWith (R"(<?xml version="1.0" encoding="UTF-8"?> <PARAMS>)")) << chunk.xmlText;
        EXPECT_FALSE (chunk.xmlText.containsChar ('\n'));
        ASSERT_NE (chunk.parameters, nullptr) << chunk.xmlText;
        EXPECT_TRUE (chunk.parameters->hasTagName ("PARAMS"));

        juce::StringArray ids;
        for (auto* child : chunk.parameters->getChildIterator())
            ids.add (child->getStringAttribute ("id"));
        // The ids come out in alphabetical order, not the host order, and bypass is not among
        // them. It is stored only in the header flag and the private record.
        EXPECT_EQ (ids.joinIntoString (","), "inputGain,os4,range,scHpf,stereo,threshold");

        if (auto* threshold = chunk.parameters->getChildByAttribute ("id", "threshold"))
            EXPECT_NEAR (threshold->getDoubleAttribute ("value"), -48.0, 1.0e-4);
        else
            ADD_FAILURE() << "no threshold in " << chunk.xmlText;
    }
}

TEST_F (HostedPluginTest, RestoredStateBringsBypassBack)
{
    hosted::setParameter (*plugin, hosted::bypass, 1.0f);
    const auto saved = hosted::saveState (*plugin);

    juce::String error;
    auto fresh = hosted::createInstance (error);
    ASSERT_NE (fresh, nullptr) << error;
    fresh->setStateInformation (saved.getData(), (int) saved.getSize());

    EXPECT_EQ (fresh->getParameters()[hosted::bypass]->getValue(), 1.0f);

    // And the restored instance really is bypassed: a click far above full scale comes out whole.
    fresh->prepareToPlay (48000.0, 512);
    // Read after prepareToPlay, where the plug-in reports its latency.
    const int latency = fresh->getLatencySamples();
    juce::AudioBuffer<float> signal (2, 2048);
    signal.clear();
    signal.setSample (0, 100, 2.0f);
    signal.setSample (1, 100, 2.0f);
    // The 2048 samples are processed in four blocks of 512.
    hosted::process (*fresh, signal, { 512 });
    fresh->releaseResources();

    // The click must be at exactly 100 + latency and still exactly 2.0, which a clip or any gain
    // would change. This holds only while the latency is under 1948 samples.
    EXPECT_EQ (signal.getSample (0, 100 + latency), 2.0f);
    EXPECT_EQ (signal.getSample (1, 100 + latency), 2.0f);
}
