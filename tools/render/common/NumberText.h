#pragma once

#include <juce_core/juce_core.h>

#include <optional>

// Numbers as users type them on the command line and for the plug-in's parameters: a plain
// decimal ("-4.25", "+6", ".5") with an optional unit after it ("-12 dB", "50%"). Nothing else
// counts as a number: no hexadecimal, no exponent, no "nan" or "inf", no trailing text, so that
// what passes a range check is exactly the value that is applied.
struct NumberWithUnit
{
    double value = 0.0;
    juce::String unit;          // as typed, possibly empty
};

// Parses the whole text. Empty result when it is not a decimal number followed by letters (or %).
std::optional<NumberWithUnit> parseNumberWithUnit (const juce::String& text);

// Parses a number whose unit, if any, must be `unit` (compared without case). Empty when it is
// not a decimal number or carries another unit.
std::optional<double> parseNumberIn (const juce::String& text, const juce::String& unit);

// The shortest decimal that reads back as the same double ("-18.4", not "-18.399999999999999"),
// never "-0". For the JSON report and for handing a checked value on as text.
juce::String shortestDecimal (double value);

// A value rounded to `decimals` places for people to read: "-4.25" at 2, "0.0" never "-0.0".
juce::String fixedDecimal (double value, int decimals);

// A parameter's value as typed after --set ID=: a number with an optional unit, or a switch word
// (on/off, true/false, yes/no). Which of them a parameter takes is known once the plug-in is loaded.
struct ParameterValue
{
    juce::String text;                       // as typed, for messages
    std::optional<NumberWithUnit> number;
    std::optional<bool> switchState;

    // Empty when the text is neither a number nor a switch word.
    static std::optional<ParameterValue> parse (const juce::String& text);
};
