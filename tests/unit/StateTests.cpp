// The saved block and every way of restoring it, including hostile input.
#include "MorvaneAudioProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace
{
    // The six IDs in the host's parameter order, not the alphabetical order of the saved tree;
    // rawValues and the round-trip test index by this order.
    const char* const ids[] = { "inputGain", "threshold", "range", "stereo", "scHpf", "os4" };

    // Returns the block getStateInformation writes; the tests compare these blocks byte for byte.
    juce::MemoryBlock save (MorvaneAudioProcessor& p)
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        return block;
    }

    juce::String xmlText (const juce::MemoryBlock& block)
    {
        // Skips the 8-byte header (a 4-byte magic and a 4-byte length) and leaves out the trailing
        // zero byte, hence size - 9; callers must pass a block of at least 9 bytes.
        return juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, (int) block.getSize() - 9);
    }

    // A state block around an XML text; `declaredLength` overrides the length field.
    juce::MemoryBlock blockWith (const juce::String& xml, std::optional<int> declaredLength = {})
    {
        // The length field counts UTF-8 bytes, not characters, so the text is converted before it
        // is measured.
        const auto utf8 = xml.toStdString();
        juce::MemoryBlock block;
        juce::MemoryOutputStream out (block, false);
        // writeInt writes little-endian, which is why the first test reads the length back with
        // littleEndianInt.
        out.writeInt (0x21324356);
        // By default the true byte count; a test passes its own value to declare a length that
        // disagrees with the bytes that follow.
        out.writeInt (declaredLength.value_or ((int) utf8.size()));
        out.write (utf8.data(), utf8.size());
        // Terminating zero after the text, not counted in the length field.
        out.writeByte (0);
        // Flush so the external block is trimmed to what was written before it is returned.
        out.flush();
        return block;
    }

    // Wraps child elements in an XML declaration and a root tag, PARAMS unless a test asks for
    // another root.
    juce::String paramsDoc (const juce::String& children, const juce::String& tag = "PARAMS")
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <" + tag + ">" + children + "</" + tag + ">";
    }

    class StateTest : public ::testing::Test
    {
    protected:
        MorvaneAudioProcessor processor;

        // Dereferences the pointer it gets, so only the six known IDs may be passed.
        float raw (const char* id) { return processor.apvts.getRawParameterValue (id)->load(); }

        // Feeds a whole block to setStateInformation, as a host restoring a project would.
        void restore (const juce::MemoryBlock& block) { processor.setStateInformation (block.getData(), (int) block.getSize()); }

        // Converts the raw value to 0..1 first, so it passes through the same snap and clamp as a
        // host change; range 0.1, for instance, becomes normalised 0.0005 and comes back as the
        // float nearest 0.1.
        void setRaw (const char* id, float value)
        {
            auto& p = *processor.apvts.getParameter (id);
            p.setValueNotifyingHost (p.convertTo0to1 (value));
        }

        // The six raw values in ids order, used to compare whole states.
        std::vector<float> rawValues()
        {
            std::vector<float> v;
            for (auto* id : ids)
                v.push_back (raw (id));
            return v;
        }
    };

    // What a fresh processor saves, byte for byte (scHpf's default went through the skew and back).
    juce::String freshXml (const MorvaneAudioProcessor& p)
    {
        // The expected text below assumes scHpf came back to exactly 2000 after the skew; this
        // check makes a failure point at that value rather than at a text mismatch.
        EXPECT_EQ (p.apvts.getRawParameterValue ("scHpf")->load(), 2000.0f);
        // Values are written as doubles, so a whole number carries .0; children are in ID order
        // and the document is one line with a single space after the declaration.
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMS>"
               "<PARAM id=\"inputGain\" value=\"0.0\"/>"
               "<PARAM id=\"os4\" value=\"0.0\"/>"
               "<PARAM id=\"range\" value=\"100.0\"/>"
               "<PARAM id=\"scHpf\" value=\"2000.0\"/>"
               "<PARAM id=\"stereo\" value=\"100.0\"/>"
               "<PARAM id=\"threshold\" value=\"-18.0\"/>"
               "</PARAMS>";
    }
}

TEST_F (StateTest, FreshBlockIsMagicLengthSingleLineXmlAndZero)
{
    const auto block = save (processor);
    const auto* bytes = static_cast<const unsigned char*> (block.getData());
    // Room for the header, at least one text byte and the terminator, so xmlText and the indexing
    // below stay inside the block.
    ASSERT_GT (block.getSize(), 9u);

    EXPECT_EQ (std::string (reinterpret_cast<const char*> (bytes), 4), "VC2!");
    const auto n = juce::ByteOrder::littleEndianInt (bytes + 4);
    // The length field counts only the XML text: the block is 4 magic bytes, 4 length bytes, the
    // text and one zero byte.
    EXPECT_EQ ((size_t) n, block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    EXPECT_EQ (xmlText (block), freshXml (processor));
    // No whitespace between the root and its first child.
    EXPECT_TRUE (xmlText (block).contains ("<PARAMS><PARAM id=\"inputGain\" value=\"0.0\"/>"));
}

TEST_F (StateTest, SavingReplacesWhateverTheBlockHeld)
{
    // A block already holding 5000 zero bytes must come out identical to a fresh save, so saving
    // replaces the contents rather than appending.
    juce::MemoryBlock block (5000, true);
    processor.getStateInformation (block);
    EXPECT_EQ (block, save (processor));
}

TEST_F (StateTest, ValuesAreWrittenInTheShortestDoubleForm)
{
    setRaw ("stereo", 12.5f);
    setRaw ("range", 0.1f);
    setRaw ("scHpf", 2000.0f);
    const auto xml = xmlText (save (processor));
    EXPECT_TRUE (xml.contains ("<PARAM id=\"stereo\" value=\"12.5\"/>")) << xml;
    // 0.1 is stored as a float and the double nearest that float is written, so the text shows the
    // float's error instead of 0.1; 12.5 and 2000 are exact in a float and stay short.
    EXPECT_TRUE (xml.contains ("<PARAM id=\"range\" value=\"0.1000000014901161\"/>")) << xml;
    EXPECT_TRUE (xml.contains ("<PARAM id=\"scHpf\" value=\"2000.0\"/>")) << xml;
}

TEST_F (StateTest, RoundTripBringsEveryValueBack)
{
    // One value per ID in ids order; scHpf 6789 is a whole step and os4 1.0 is On.
    const float values[] = { 7.3f, -42.1f, 33.3f, 12.5f, 6789.0f, 1.0f };
    for (int i = 0; i < 6; ++i)
        setRaw (ids[i], values[i]);
    // Read back after setting, so the expectations already carry any snapping the ranges apply.
    const auto expected = rawValues();
    const auto block = save (processor);

    // A second, fresh processor must reach the same raw values from the block alone.
    MorvaneAudioProcessor other;
    other.setStateInformation (block.getData(), (int) block.getSize());
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (other.apvts.getRawParameterValue (ids[i])->load(), expected[(size_t) i]) << ids[i];

    // Moves every parameter to its minimum or Off, so the restore into the same processor is seen
    // to do work.
    for (int i = 0; i < 6; ++i)
        setRaw (ids[i], 0.0f);
    restore (block);
    EXPECT_EQ (rawValues(), expected);
    // Saving right after a restore reproduces the original block byte for byte.
    EXPECT_EQ (save (processor), block);
}

TEST_F (StateTest, RejectedBlocksChangeNothing)
{
    setRaw ("threshold", -30.0f);
    const auto before = save (processor);
    const auto goodChildren = juce::String ("<PARAM id=\"threshold\" value=\"-5.0\"/>");

    // Each case pairs a description with a block that must be refused as a whole, leaving the
    // processor exactly where it was.
    std::vector<std::pair<const char*, juce::MemoryBlock>> cases;
    // Sizes 0 through 8 cover an empty block, a partial magic and a header with no text after it.
    for (size_t size = 0; size <= 8; ++size)
        cases.push_back ({ "short block", juce::MemoryBlock (blockWith (paramsDoc (goodChildren)).getData(), size) });
    {
        auto wrongMagic = blockWith (paramsDoc (goodChildren));
        static_cast<char*> (wrongMagic.getData())[0] = 'X';
        cases.push_back ({ "wrong magic", wrongMagic });
    }
    // Length fields of zero, a negative number and the most negative int, each followed by a valid
    // document, so only the length decides.
    cases.push_back ({ "zero length", blockWith (paramsDoc (goodChildren), 0) });
    cases.push_back ({ "negative length", blockWith (paramsDoc (goodChildren), -5) });
    cases.push_back ({ "most negative length", blockWith (paramsDoc (goodChildren), std::numeric_limits<int>::min()) });
    // The PARAM element is opened but never closed before the root closes.
    cases.push_back ({ "malformed xml", blockWith ("<?xml version=\"1.0\"?> <PARAMS><PARAM id=\"threshold\" value=\"-5.0\"></PARAMS>") });
    cases.push_back ({ "not xml", blockWith ("hello") });
    // Well-formed, but the root is neither PARAMS nor the lower-case params that
    // LowerCaseRootIsAcceptedAndKept accepts.
    cases.push_back ({ "foreign root", blockWith (paramsDoc (goodChildren, "STATE")) });
    {
        // The length announces the whole document but the block ends inside an attribute value.
        auto cut = blockWith (paramsDoc (goodChildren));
        // The length field still covers the whole document, so comparing length and block size
        // must catch this.
        cut.setSize ((size_t) (8 + paramsDoc (goodChildren).indexOf ("-5.0")));
        cases.push_back ({ "truncated", cut });
    }
    {
        std::string deep;
        // 200000 unclosed roots, deep enough to exhaust a reader that recurses once per level.
        for (int i = 0; i < 200000; ++i) deep += "<PARAMS>";
        cases.push_back ({ "deeply nested", blockWith (juce::String (deep) + goodChildren) });
    }
    {
        // Properly closed, but 100 levels of a inside the root, deeper than any saved state.
        juce::String deepButClosed = "<PARAMS>" + goodChildren;
        for (int i = 0; i < 100; ++i) deepButClosed << "<a>";
        for (int i = 0; i < 100; ++i) deepButClosed << "</a>";
        cases.push_back ({ "nested beyond any state", blockWith (deepButClosed + "</PARAMS>") });
    }

    // A processing instruction inside an element, followed by text, made the framework's reader loop.
    cases.push_back ({ "processing instruction inside the root",
                       blockWith (paramsDoc ("<PARAM id=\"threshold\" value=\"-5.0\"/><?xml version=\"1.0\"?>text")) });

    for (const auto& [what, block] : cases)
    {
        // Restores the baseline first, so each case starts from the same state whatever the
        // previous case did.
        restore (before);
        restore (block);
        EXPECT_EQ (save (processor), before) << what;
        EXPECT_EQ (raw ("threshold"), -30.0f) << what;
    }
    // A null pointer with a nonzero size is refused as well, without touching state.
    processor.setStateInformation (nullptr, 100);
    EXPECT_EQ (save (processor), before);
}

TEST_F (StateTest, AcceptedDocumentsRestoreAsTheFrameworkReadsThem)
{
    struct Case { const char* what; juce::String children; const char* id; float expected; };
    // Each case restores one document into a new processor and names the parameter to check.
    // Values outside the range clamp: threshold 10 gives its maximum 0, inputGain -100 its minimum
    // -24. scHpf 2000.4 snaps to the whole step 2000. Text that is not a number reads as 0, so
    // scHpf clamps up to 100. A PARAM without a value sets range to its default 100. When an ID
    // repeats the later element wins, and only the id is matched, not the tag.
    const Case cases[] = {
        { "above maximum", "<PARAM id=\"threshold\" value=\"10\"/>", "threshold", 0.0f },
        { "below minimum", "<PARAM id=\"inputGain\" value=\"-100\"/>", "inputGain", -24.0f },
        { "between steps", "<PARAM id=\"scHpf\" value=\"2000.4\"/>", "scHpf", 2000.0f },
        { "not a number", "<PARAM id=\"scHpf\" value=\"abc\"/>", "scHpf", 100.0f },
        { "no value", "<PARAM id=\"range\"/>", "range", 100.0f },
        { "later duplicate wins", "<PARAM id=\"stereo\" value=\"10\"/><PARAM id=\"stereo\" value=\"20\"/>", "stereo", 20.0f },
        { "tag not looked at", "<OTHER id=\"stereo\" value=\"30\"/>", "stereo", 30.0f },
        { "os4 on", "<PARAM id=\"os4\" value=\"1\"/>", "os4", 1.0f },
        // A non-finite text never reaches a parameter: NaN reads as 0, infinities clamp.
        { "nan", "<PARAM id=\"scHpf\" value=\"nan\"/>", "scHpf", 100.0f },
        { "NaN", "<PARAM id=\"inputGain\" value=\"NaN\"/>", "inputGain", 0.0f },
        { "inf", "<PARAM id=\"threshold\" value=\"inf\"/>", "threshold", 0.0f },
        { "-inf", "<PARAM id=\"threshold\" value=\"-inf\"/>", "threshold", -60.0f },
        { "1e999", "<PARAM id=\"scHpf\" value=\"1e999\"/>", "scHpf", 10000.0f },
        { "-1e999", "<PARAM id=\"range\" value=\"-1e999\"/>", "range", 0.0f },
        { "1e300", "<PARAM id=\"stereo\" value=\"1e300\"/>", "stereo", 100.0f },
        // Exponents the framework's number reader would overflow on.
        { "exponent beyond int", "<PARAM id=\"scHpf\" value=\"16.28e99923706055\"/>", "scHpf", 10000.0f },
        { "negative exponent beyond int", "<PARAM id=\"scHpf\" value=\"5e-0099923706055\"/>", "scHpf", 100.0f },
        { "zero with a huge exponent", "<PARAM id=\"inputGain\" value=\" -0.0e+12345678901\"/>", "inputGain", 0.0f },
        { "negative number, huge exponent", "<PARAM id=\"threshold\" value=\"-2E9999999999x\"/>", "threshold", -60.0f },
    };

    for (const auto& c : cases)
    {
        MorvaneAudioProcessor p;
        // range at 0.2 gives 40 and inputGain at 0.9 gives -24 + 48 × 0.9 = 19.2, so cases
        // expecting 100 or 0 for these show that a value was written rather than that the
        // parameter was left alone.
        p.apvts.getParameter ("range")->setValueNotifyingHost (0.2f);
        p.apvts.getParameter ("inputGain")->setValueNotifyingHost (0.9f);
        const auto block = blockWith (paramsDoc (c.children));
        p.setStateInformation (block.getData(), (int) block.getSize());
        const float v = p.apvts.getRawParameterValue (c.id)->load();
        // Whatever the text, the raw value must be finite and inside the range before the exact
        // expectation is checked.
        EXPECT_TRUE (std::isfinite (v)) << c.what;
        EXPECT_GE (v, p.apvts.getParameter (c.id)->getNormalisableRange().start) << c.what;
        EXPECT_LE (v, p.apvts.getParameter (c.id)->getNormalisableRange().end) << c.what;
        if (! std::isnan (c.expected))
        {
            EXPECT_NEAR (v, c.expected, 1e-3f) << c.what;
        }
    }
}

TEST_F (StateTest, MissingChildrenLeaveTheirParametersAlone)
{
    // os4 is On before a document that does not mention it.
    setRaw ("os4", 1.0f);
    restore (blockWith (paramsDoc ("<PARAM id=\"threshold\" value=\"-3\"/>")));
    EXPECT_EQ (raw ("os4"), 1.0f);
    EXPECT_NEAR (raw ("threshold"), -3.0f, 1e-6f);
    // The tree still has a child for every parameter after restoring a document that names only
    // one.
    EXPECT_EQ (processor.apvts.state.getNumChildren(), 6);
}

TEST_F (StateTest, LowerCaseRootIsAcceptedAndKept)
{
    // The root may be lower-case, and the next save keeps that spelling instead of writing PARAMS.
    restore (blockWith (paramsDoc ("<PARAM id=\"threshold\" value=\"-6\"/>", "params")));
    EXPECT_NEAR (raw ("threshold"), -6.0f, 1e-6f);
    EXPECT_TRUE (xmlText (save (processor)).contains ("<params>"));
}

TEST_F (StateTest, UnknownChildrenAndAttributesAreCarriedIntoTheNextSave)
{
    // mystery names no parameter and extra is no attribute the processor reads; both survive into
    // the next save, while range still takes its value.
    restore (blockWith (paramsDoc ("<PARAM id=\"mystery\" value=\"42\" note=\"x\"/><PARAM id=\"range\" value=\"50\" extra=\"1\"/>")));
    const auto xml = xmlText (save (processor));
    EXPECT_TRUE (xml.contains ("<PARAM id=\"mystery\" value=\"42\" note=\"x\"/>")) << xml;
    EXPECT_TRUE (xml.contains ("extra=\"1\"")) << xml;
    EXPECT_EQ (raw ("range"), 50.0f);
}

TEST_F (StateTest, RepeatedAttributeRestoresAndSavesTheFirstValue)
{
    // With two value attributes on one element, the first one, 6789, is used.
    restore (blockWith (paramsDoc ("<PARAM id=\"scHpf\" value=\"6789\" value=\"-42\"/>")));
    EXPECT_EQ (raw ("scHpf"), 6789.0f);

    // What was restored is what the next save holds, so a second round trip changes nothing.
    restore (save (processor));
    EXPECT_EQ (raw ("scHpf"), 6789.0f);
}

TEST_F (StateTest, TrailingBytesAreIgnored)
{
    setRaw ("stereo", 25.0f);
    auto block = save (processor);
    MorvaneAudioProcessor other;
    // sizeof includes the string's terminating zero, so the appended bytes end in 0 as well.
    const char junk[] = "trailing bytes <PARAMS/>";
    block.append (junk, sizeof (junk));
    // The length field bounds what is parsed, so the text and the second root after the first
    // terminator are never read.
    other.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (other.apvts.getRawParameterValue ("stereo")->load(), 25.0f);
}

TEST_F (StateTest, MutatedAndRandomBlocksNeverCrashOrLeaveBadValues)
{
    const auto good = save (processor);
    // Fixed seed, so the 2000 rounds are the same on every run and a failure can be replayed.
    std::mt19937 rng (1234);

    for (int round = 0; round < 2000; ++round)
    {
        juce::MemoryBlock block = good;
        auto* bytes = static_cast<unsigned char*> (block.getData());
        // Four kinds of damage in turn: flip one bit anywhere, cut the block to a random shorter
        // size, overwrite eight random bytes past the 8-byte header, or replace everything with up
        // to 299 random bytes. block starts as the good save each round, so the first three damage
        // a real state.
        switch (round % 4)
        {
            case 0: bytes[rng() % block.getSize()] ^= (unsigned char) (1u << (rng() % 8)); break;
            case 1: block.setSize (rng() % block.getSize()); break;
            // good is longer than 9 bytes, as the first test asserts, so the modulus is never
            // zero.
            case 2: for (int k = 0; k < 8; ++k) bytes[8 + rng() % (block.getSize() - 8)] = (unsigned char) rng(); break;
            default:
                block.setSize (rng() % 300, false);
                for (size_t k = 0; k < block.getSize(); ++k) static_cast<unsigned char*> (block.getData())[k] = (unsigned char) rng();
                break;
        }

        // The processor is not reset between rounds, so a damaged block may follow whatever state
        // an earlier accepted block left.
        processor.setStateInformation (block.getData(), (int) block.getSize());
        for (auto* id : ids)
        {
            auto* p = processor.apvts.getParameter (id);
            const float v = raw (id);
            // ASSERT, so a non-finite value stops the test instead of reporting it again for every
            // remaining round.
            ASSERT_TRUE (std::isfinite (v)) << id;
            EXPECT_GE (v, p->getNormalisableRange().start);
            EXPECT_LE (v, p->getNormalisableRange().end);
        }
    }
}

TEST_F (StateTest, TextThatIsNotUtf8OrHoldsControlCharactersIsIgnored)
{
    // Malformed sequences made the framework's parser read past the end of the text, and control
    // characters made it loop for ever.
    const auto before = save (processor);
    // Each entry is at most five bytes, so it fits over the five-character placeholder in the note
    // attribute.
    const std::vector<std::vector<unsigned char>> malformed = {
        { 0xff, 0xff, 0xff, 0xff }, { 0xc3, 0x28 }, { 0xe2, 0x82 }, { 0xf0, 0x90, 0x80 }, { 0xc0, 0xaf }, { 0xf8, 0x88, 0x80, 0x80, 0x80 },
        { 0x01 }, { 0x0f }, { 0x1b },
    };

    for (const auto& bad : malformed)
    {
        const juce::String doc = paramsDoc ("<PARAM id=\"stereo\" value=\"40\" note=\"@@@@@\"/>");
        auto block = blockWith (doc);
        // Points at the placeholder inside the built block, 8 bytes past the start for the header;
        // indexOf counts characters, which equal bytes here because doc is ASCII.
        auto* bytes = static_cast<unsigned char*> (block.getData()) + 8 + doc.indexOf ("@@@@@");
        std::copy (bad.begin(), bad.end(), bytes);
        restore (block);
        // Each damaged block must be refused whole: the save stays the fresh one, so stereo is not
        // set to 40.
        EXPECT_EQ (save (processor), before);
    }

    // The text that hung the parser: a second declaration behind control characters.
    {
        const char hang[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMS><PARAM id=\"inputid=\"os2\" value=\"0.0\"/>"
                            "<PARAMGain\" value=\"0.0\"/><PAA MRid=\"os4\" val <PARAMS><PARAM id=\"inputGain\"TF-8\"?> <params>"
                            "<PARAM ie=\"-6\"/><\x01\x01\x0f<?xml version=\"1.0\" encodass_type_in\"?>AMS>";
        // The declared length is far larger than the text that follows, and the text is broken
        // too; either way nothing may change.
        restore (blockWith (juce::String::fromUTF8 (hang), 0x0f010102));
        EXPECT_EQ (save (processor), before);
    }

    // Well-formed multi-byte text, tabs and line breaks are fine.
    restore (blockWith (paramsDoc (juce::String::fromUTF8 ("\t<PARAM id=\"stereo\"\r\n value=\"40\" note=\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\x9b\"/>\n"))));
    EXPECT_EQ (raw ("stereo"), 40.0f);
}
