/*
 * Parses the arguments that render tools have in common and reports failures. The parsing
 * functions share the caller's `index`: it stands on the option when they are called and on the
 * last argument they used when they return true, so the caller's loop only has to step on by one.
 * When they return false, `error` holds the message.
 */
#include "RenderCommandLine.h"

namespace
{
constexpr int maximumBlockSize = 65536;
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
        error = "--set expects " + keyName + "=VALUE, got '" + setting + "'";
        return false;
    }
    // Splits at the first '=', so 'a=b=c' gives the key 'a' and the value 'b=c'. An empty key or
    // value is passed on to the caller.
    key = setting.upToFirstOccurrenceOf ("=", false, false).trim();
    valueText = setting.fromFirstOccurrenceOf ("=", false, false).trim();
    return true;
}

// A tool has to test for its own options first, --help among them, since an option not known here
// is refused.
bool parseCommonArgument (const juce::StringArray& arguments, int& index, CommonRenderOptions& options,
                          juce::StringArray& positional, juce::String& error)
{
    const auto argument = arguments[index];
    juce::String value;

    if (argument == "--block")
    {
        if (!takeOptionValue (arguments, index, value, error))
            return false;
        // The digit test refuses signs and fractions. An empty value passes it but reads as 0,
        // which is below 1.
        if (!value.containsOnly ("0123456789") || value.getIntValue() < 1 ||
            value.getIntValue() > maximumBlockSize)
        {
            error = "--block expects a whole number from 1 to " + juce::String (maximumBlockSize) +
                    ", got '" + value + "'";
            return false;
        }
        options.blockSize = value.getIntValue();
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
        // A lone '-' does not get here; it counts as a positional argument.
        error = "unknown option " + argument;
        return false;
    }
    else
    {
        positional.add (argument);
    }
    return true;
}
