/*
 * Reads and writes the command line's plain decimals: parseNumberWithUnit checks the text against
 * a strict decimal grammar before std::from_chars converts it, then takes only letters or % as a
 * unit; parseNumberIn and ParameterValue::parse build on it, and the two formatters keep a
 * negative zero from showing.
 */
#include "common/NumberText.h"

#include <charconv>
#include <cmath>
#include <cstdio>

std::optional<NumberWithUnit> parseNumberWithUnit (const juce::String& text)
{
    const auto utf8 = text.trim().toStdString();
    const char* p = utf8.data();
    const char* const end = p + utf8.size();

    // Sign, digits, at most one point, at least one digit: the grammar of a decimal and nothing more.
    const char* const start = p;
    if (p != end && (*p == '+' || *p == '-'))
        ++p;
    int digits = 0;
    bool point = false;
    for (; p != end; ++p)
    {
        if (*p >= '0' && *p <= '9')
            ++digits;
        else if (*p == '.' && ! point)
            point = true;
        else
            break;
    }
    // Rejects "", "+", "." and "abc"; it also ensures start points at a character, so the read of
    // *start below stays inside the text.
    if (digits == 0)
        return std::nullopt;

    // std::from_chars reads "C" decimals whatever the locale, and refuses a leading '+'.
    const char* const numberStart = *start == '+' ? start + 1 : start;
    double value = 0.0;
    // parsedTo must land exactly where the scan stopped; any error, a value beyond a double's
    // range among them, gives no number.
    const auto [parsedTo, error] = std::from_chars (numberStart, p, value, std::chars_format::fixed);
    if (error != std::errc() || parsedTo != p || ! std::isfinite (value))
        return std::nullopt;

    // Only spaces may part the number from its unit, so "-12 dB" and "-12dB" read alike, while
    // "-12 dB x" fails the letter check below.
    while (p != end && *p == ' ')
        ++p;
    const juce::String unit = juce::String::fromUTF8 (p, (int) (end - p));
    if (! unit.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ%"))
        return std::nullopt;

    return NumberWithUnit { value + 0.0, unit }; // + 0.0 turns "-0" into 0
}

std::optional<double> parseNumberIn (const juce::String& text, const juce::String& unit)
{
    const auto parsed = parseNumberWithUnit (text);
    // A bare number passes for any unit: "50" and "50%" both give 50 for "%", while "3 Hz" gives
    // nothing for "dB".
    if (! parsed.has_value() || (parsed->unit.isNotEmpty() && ! parsed->unit.equalsIgnoreCase (unit)))
        return std::nullopt;
    return parsed->value;
}

juce::String shortestDecimal (double value)
{
    if (! std::isfinite (value))
        return "0";
    if (std::fpclassify (value) == FP_ZERO)
        return "0"; // never "-0"
    char buffer[64];
    const auto [end, error] = std::to_chars (buffer, buffer + sizeof (buffer), value);
    juce::ignoreUnused (error);
    return juce::String (buffer, (size_t) (end - buffer));
}

juce::String fixedDecimal (double value, int decimals)
{
    char buffer[64];
    std::snprintf (buffer, sizeof (buffer), "%.*f", decimals, value);
    juce::String text (buffer);
    // Rounding can leave "-0.00" from a tiny negative value: nothing below zero shows as zero.
    if (text.startsWithChar ('-') && text.substring (1).containsOnly ("0."))
        text = text.substring (1);
    return text;
}

std::optional<ParameterValue> ParameterValue::parse (const juce::String& text)
{
    ParameterValue v;
    v.text = text.trim();
    const auto word = v.text.toLowerCase();
    // Switch words are tried first and without case, so "ON" sets switchState and leaves number
    // empty; any other text must parse as a number.
    if (word == "on" || word == "true" || word == "yes")
        v.switchState = true;
    else if (word == "off" || word == "false" || word == "no")
        v.switchState = false;
    else if (! (v.number = parseNumberWithUnit (v.text)).has_value())
        return std::nullopt;
    return v;
}
