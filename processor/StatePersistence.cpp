// Saving and restoring the parameter tree as XML in the host's project.
#include "MorvaneAudioProcessor.h"

#include <cmath>
#include <limits>
#include <optional>

namespace
{
    // Markup the framework's XML reader cannot take safely. It recurses once per nesting level, so a
    // hostile state nested deeply enough would overflow the host's stack (ours nest two deep); and a
    // processing instruction ("<?...?>") inside an element followed by text makes it loop for ever
    // (ours only ever has the declaration in front of the root).
    constexpr int maxXmlDepth = 64;

    bool hasMarkupTheReaderCannotTake (const char* text, int length) noexcept
    {
        int depth = 0;
        bool insideRoot = false;
        for (int i = 0; i + 1 < length; ++i)
        {
            if (text[i] != '<')
                continue;

            const char next = text[i + 1];
            if (next == '?')
            {
                if (insideRoot)
                    return true;
            }
            else if (next == '/')
            {
                --depth;
            }
            else if (next != '!')
            {
                insideRoot = true;
                if (++depth > maxXmlDepth)
                    return true;
            }
        }
        return false;
    }

    // The framework's XML reader trusts its input: a malformed UTF-8 sequence can make it read past the
    // end of the text, and a control character can make it loop for ever. Neither belongs in an XML
    // document, so a text with either is not a state of ours. The text ends at its first zero byte.
    bool isPlausibleXmlText (const unsigned char* text, int length) noexcept
    {
        for (int i = 0; i < length;)
        {
            const unsigned char lead = text[i];
            if (lead == 0)
                return true;
            if (lead < 0x20 && lead != '\t' && lead != '\n' && lead != '\r')
                return false;

            int continuation;
            if (lead < 0x80)                      continuation = 0;
            else if (lead >= 0xc2 && lead < 0xe0) continuation = 1;
            else if (lead >= 0xe0 && lead < 0xf0) continuation = 2;
            else if (lead >= 0xf0 && lead < 0xf5) continuation = 3;
            else                                  return false;

            if (continuation > length - i - 1)
                return false;
            for (int k = 1; k <= continuation; ++k)
                if ((text[i + k] & 0xc0) != 0x80)
                    return false;
            i += continuation + 1;
        }
        return true;
    }

    // An element may repeat an attribute. The framework's tree then reads the first but would save the
    // last, so the next restore would bring back a different value. Keep the one that was read.
    void dropRepeatedAttributes (juce::XmlElement& element)
    {
        juce::StringArray names, values;
        for (int i = 0; i < element.getNumAttributes(); ++i)
        {
            if (! names.contains (element.getAttributeName (i)))
            {
                names.add (element.getAttributeName (i));
                values.add (element.getAttributeValue (i));
            }
        }

        if (names.size() != element.getNumAttributes())
        {
            element.removeAllAttributes();
            for (int i = 0; i < names.size(); ++i)
                element.setAttribute (juce::Identifier (names[i]), values[i]);
        }

        for (auto* child : element.getChildIterator())
            dropRepeatedAttributes (*child);
    }

    // The framework's number reader adds up an exponent's digits in an int, which overflows from ten
    // significant digits on ("1e99999999999"). Such a number is either far beyond any range or zero:
    // give that value here, so the framework never reads the text.
    std::optional<double> readHugeExponent (const juce::String& text)
    {
        auto p = text.getCharPointer();
        p.incrementToEndOfWhitespace();
        bool negative = false;
        if (*p == '-' || *p == '+')
            negative = p.getAndAdvance() == '-';

        bool mantissaIsZero = true, sawDigit = false;
        for (bool sawPoint = false;; ++p)
        {
            if (*p == '.' && ! sawPoint)
                sawPoint = true;
            else if (juce::CharacterFunctions::isDigit (*p))
                sawDigit = true, mantissaIsZero = mantissaIsZero && *p == '0';
            else
                break;
        }
        if (! sawDigit || (*p != 'e' && *p != 'E'))
            return std::nullopt;

        ++p;
        bool negativeExponent = false;
        if (*p == '-' || *p == '+')
            negativeExponent = p.getAndAdvance() == '-';
        while (*p == '0')
            ++p;

        int significantDigits = 0;
        for (; juce::CharacterFunctions::isDigit (*p); ++p)
            ++significantDigits;
        if (significantDigits < 10)
            return std::nullopt;

        const double magnitude = (mantissaIsZero || negativeExponent) ? 0.0 : std::numeric_limits<double>::infinity();
        return negative ? -magnitude : magnitude;
    }

    // The framework reads a "value" text as a double and narrows it to float: a NaN would become the
    // parameter's value, an infinity or a number beyond float's range would overflow on the way.
    // A NaN counts as a text that is not a number (0); the rest clamps like any out-of-range value.
    void makeValuesFinite (juce::ValueTree& tree)
    {
        static const juce::Identifier valueId ("value");
        constexpr double floatMax = std::numeric_limits<float>::max();

        for (auto child : tree)
        {
            if (! child.hasProperty (valueId))
                continue;

            const auto& property = child.getProperty (valueId);
            const auto huge = property.isString() ? readHugeExponent (property.toString()) : std::nullopt;
            if (huge.has_value())
                child.setProperty (valueId, *huge, nullptr);

            const double v = huge.value_or ((double) property);
            if (std::isnan (v))
                child.setProperty (valueId, 0.0, nullptr);
            else if (std::abs (v) > floatMax)
                child.setProperty (valueId, v > 0.0 ? floatMax : -floatMax, nullptr);
        }
    }
}

// A document may leave parameters out. Those keep their current values: left to itself the framework
// would append a child without a value for each and so reset the parameter to its default.
void MorvaneAudioProcessor::keepValuesOfMissingParameters (juce::ValueTree& tree) const
{
    static const juce::Identifier idId ("id"), valueId ("value");

    juce::StringArray missing;
    for (auto* p : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            if (! tree.getChildWithProperty (idId, ranged->getParameterID()).isValid())
                missing.add (ranged->getParameterID());

    missing.sort (false); // the order the framework appends in: its adapters sit in a map by ID

    for (const auto& id : missing)
    {
        juce::ValueTree child ("PARAM");
        child.setProperty (idId, id, nullptr);
        child.setProperty (valueId, (double) apvts.getRawParameterValue (id)->load(), nullptr);
        tree.appendChild (child, nullptr);
    }
}

void MorvaneAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto state = apvts.copyState();
    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void MorvaneAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8)
        return;

    const auto* bytes = static_cast<const char*> (data);
    const auto declaredLength = (int) juce::ByteOrder::littleEndianInt (bytes + 4);
    if (declaredLength > 0)
    {
        const int textLength = juce::jmin (sizeInBytes - 8, declaredLength);
        if (! isPlausibleXmlText (reinterpret_cast<const unsigned char*> (bytes + 8), textLength)
            || hasMarkupTheReaderCannotTake (bytes + 8, textLength))
            return;
    }

    const auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr || ! xml->hasTagName (apvts.state.getType().toString()))
        return;

    dropRepeatedAttributes (*xml);
    auto tree = juce::ValueTree::fromXml (*xml);
    makeValuesFinite (tree);
    keepValuesOfMissingParameters (tree);
    apvts.replaceState (tree);
}
