/*
 * Reads the pieces of a command line that a renderer's own parser builds on: numbers, option
 * values, KEY=VALUE settings and the shared options. The readers take the whole argument list and
 * an index, and leave the index on the last argument they used, so the caller's loop increment
 * moves on to the next one. A bad argument comes back as false with a message in error; printing
 * is left to reportFailure.
 */
#include "RenderCommandLine.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace
{
constexpr int maximumBlockSize = 65536;
}

bool parseWholeNumber (const juce::String& text, double& value)
{
    // strtod alone would also take hexadecimal, "inf" and "nan", and stop at the first
    // character that does not fit.
    const auto trimmed = text.trim();
    // The second test turns away empty text, "-" and ".", which hold no forbidden character but no
    // digit either.
    if (!trimmed.containsOnly ("0123456789.-+eE") || !trimmed.containsAnyOf ("0123456789"))
        return false;
    const auto* begin = trimmed.toRawUTF8();
    char* end = nullptr;
    const double parsed = std::strtod (begin, &end);
    // For "1-2" strtod stops at the second sign, short of the terminator. "1e999" is read to its
    // end but overflows to infinity.
    if (end != begin + std::strlen (begin) || !std::isfinite (parsed))
        return false;
    value = parsed;
    return true;
}

juce::StringArray getCommandLineArguments (int argc, char* argv[])
{
    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::CharPointer_UTF8 (argv[i]));
    return arguments;
}

int reportFailure (const char* toolName, const juce::String& message)
{
    std::cerr << toolName << ": " << message << std::endl;
    return 1;
}

bool takeOptionValue (const juce::StringArray& arguments, int& index, juce::String& value,
                      juce::String& error)
{
    // Whatever follows is taken as the value, even with a leading dash, so "--at -1" reaches the
    // time check instead of counting as an unknown option.
    if (index + 1 >= arguments.size())
    {
        error = arguments[index] + " needs a value";
        return false;
    }
    value = arguments[++index];
    return true;
}

bool takeSetting (const juce::StringArray& arguments, int& index, const juce::String& keyName,
                  juce::String& key, juce::String& valueText, juce::String& error)
{
    juce::String setting;
    if (!takeOptionValue (arguments, index, setting, error))
        return false;
    if (!setting.containsChar ('='))
    {
        // The message names --set whichever option was read; parseRenderOptions rewrites it for
        // --at.
        error = "--set expects " + keyName + "=VALUE, got '" + setting + "'";
        return false;
    }
    // Splits at the first '=', so "a=b=c" gives the key "a" and the value "b=c".
    key = setting.upToFirstOccurrenceOf ("=", false, false).trim();
    valueText = setting.fromFirstOccurrenceOf ("=", false, false).trim();
    return true;
}

bool parseCommonArgument (const juce::StringArray& arguments, int& index, CommonRenderOptions& options,
                          juce::StringArray& positional, juce::String& error)
{
    const auto argument = arguments[index];
    juce::String value;

    if (argument == "--block")
    {
        if (!takeOptionValue (arguments, index, value, error))
            return false;
        double blockSize = 0.0;
        // "5e2" passes as 500 while "512.5" fails the floor test. The bounds are tested on the
        // double because converting one that does not fit an int is undefined.
        if (!parseWholeNumber (value, blockSize) || blockSize != std::floor (blockSize) || blockSize < 1.0 ||
            blockSize > maximumBlockSize)
        {
            error = "--block expects a whole number from 1 to " + juce::String (maximumBlockSize) +
                    ", got '" + value + "'";
            return false;
        }
        options.blockSize = static_cast<int> (blockSize);
    }
    else if (argument == "--format")
    {
        if (!takeOptionValue (arguments, index, value, error))
            return false;
        if (value == "24")
            options.bitsPerSample = 24;
        else if (value == "float" || value == "32")
            options.bitsPerSample = 32;
        else
        {
            error = "--format expects 24 or float, got '" + value + "'";
            return false;
        }
    }
    else if (argument.startsWith ("-") && argument.length() > 1)
    {
        // A caller must test its own options before calling parseCommonArgument, or they end here.
        // A lone "-" is kept as a positional argument.
        error = "unknown option " + argument;
        return false;
    }
    else
    {
        positional.add (argument);
    }
    return true;
}
