#include "RenderOptions.h"

namespace
{
constexpr int maximumBlockSize = 65536;

bool takeValue (const juce::StringArray& arguments, int& index, const juce::String& option,
                juce::String& value, juce::String& error)
{
    if (index + 1 >= arguments.size())
    {
        error = option + " needs a value";
        return false;
    }
    value = arguments[++index];
    return true;
}
} // namespace

juce::String renderUsage()
{
    return "Usage: nvx30d-render [options] INPUT OUTPUT.wav\n"
           "       nvx30d-render [options] --demo OUTPUT.wav\n"
           "\n"
           "Renders an audio file (WAV, AIFF or FLAC) through the NVX30D processor, block by block\n"
           "at the file's own sample rate, and writes a WAV file.\n"
           "\n"
           "Options:\n"
           "  --set ID=VALUE   set a parameter in its own units; repeatable. IDs:\n"
           "                   predrive (0.01 to 2), postgain (-24 to 24 dB), mix (0 to 100 %),\n"
           "                   drivetype (0 to 5, 0 = SLOW), 'poweR power' (0 or 1)\n"
           "  --state FILE     restore a saved state blob or a .rcp preset before the --set values\n"
           "  --block N        block size in samples (default 512)\n"
           "  --format F       output sample format: 24 (24-bit PCM, default) or float (32-bit float)\n"
           "  --demo           render a built-in program of drums, bass and chords instead of INPUT\n"
           "  --verbose        also show the processor's own messages (model files it removes)\n"
           "  --help           show this text\n";
}

std::optional<RenderOptions> parseRenderOptions (const juce::StringArray& arguments, juce::String& error)
{
    RenderOptions options;
    juce::StringArray positional;

    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];
        juce::String value;

        if (argument == "--help" || argument == "-h")
        {
            options.showHelp = true;
            return options;
        }
        if (argument == "--demo")
        {
            options.demo = true;
        }
        else if (argument == "--verbose")
        {
            options.verbose = true;
        }
        else if (argument == "--set")
        {
            if (!takeValue (arguments, i, argument, value, error))
                return std::nullopt;
            if (!value.containsChar ('='))
            {
                error = "--set expects ID=VALUE, got '" + value + "'";
                return std::nullopt;
            }
            options.parameterValues.set (value.upToFirstOccurrenceOf ("=", false, false).trim(),
                                         value.fromFirstOccurrenceOf ("=", false, false).trim());
        }
        else if (argument == "--state")
        {
            if (!takeValue (arguments, i, argument, value, error))
                return std::nullopt;
            options.stateFile = juce::File::getCurrentWorkingDirectory().getChildFile (value);
        }
        else if (argument == "--block")
        {
            if (!takeValue (arguments, i, argument, value, error))
                return std::nullopt;
            if (!value.containsOnly ("0123456789") || value.getIntValue() < 1 ||
                value.getIntValue() > maximumBlockSize)
            {
                error = "--block expects a whole number from 1 to " + juce::String (maximumBlockSize) +
                        ", got '" + value + "'";
                return std::nullopt;
            }
            options.blockSize = value.getIntValue();
        }
        else if (argument == "--format")
        {
            if (!takeValue (arguments, i, argument, value, error))
                return std::nullopt;
            if (value == "24")
                options.bitsPerSample = 24;
            else if (value == "float" || value == "32")
                options.bitsPerSample = 32;
            else
            {
                error = "--format expects 24 or float, got '" + value + "'";
                return std::nullopt;
            }
        }
        else if (argument.startsWith ("-") && argument.length() > 1)
        {
            error = "unknown option " + argument;
            return std::nullopt;
        }
        else
        {
            positional.add (argument);
        }
    }

    const int expected = options.demo ? 1 : 2;
    if (positional.size() != expected)
    {
        error =
            options.demo ? "--demo expects one OUTPUT file" : "expected INPUT and OUTPUT files (see --help)";
        return std::nullopt;
    }

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    if (!options.demo)
        options.input = cwd.getChildFile (positional[0]);
    options.output = cwd.getChildFile (positional[expected - 1]);
    return options;
}
