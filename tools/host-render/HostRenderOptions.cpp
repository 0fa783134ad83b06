/*
 * Turns the argument list into a HostRenderOptions or a one-line error, without opening the
 * plug-in or the audio files. A single pass handles this tool's own options and hands everything
 * else to the shared parser, which also gathers the positional arguments. The checks that depend
 * on several arguments run after the pass, so --list may stand before or after the others.
 */
#include "HostRenderOptions.h"

juce::String hostRenderUsage()
{
    return "Usage: nvx30d-host-render --plugin BUNDLE [options] INPUT OUTPUT.wav\n"
           "       nvx30d-host-render --plugin BUNDLE --list\n"
           "\n"
           "Loads a built plug-in bundle (NVX30D.vst3 or NVX30D.lv2) the way a host does, sets its\n"
           "parameters through the plug-in's own parameter interface, renders an audio file (WAV,\n"
           "AIFF or FLAC) through it block by block at the file's sample rate, and writes a WAV file.\n"
           "\n"
           "Options:\n"
           "  --plugin BUNDLE  the .vst3 or .lv2 bundle to load (required)\n"
           "  --set KEY=VALUE  set a parameter, in the units the plug-in shows; repeatable. KEY is the\n"
           "                   parameter ID (predrive, postgain, mix, drivetype, 'poweR power'), the\n"
           "                   ID the host sees, or the parameter's name; switches take on/off or 1/0\n"
           "  --list           print the plug-in's parameters as the host sees them, then exit\n"
           "  --block N        block size in samples (default 512)\n"
           "  --format F       output sample format: 24 (24-bit PCM, default) or float (32-bit float)\n"
           "  --help           show this text\n";
}

std::optional<HostRenderOptions> parseHostRenderOptions (const juce::StringArray& arguments,
                                                         juce::String& error)
{
    HostRenderOptions options;
    juce::StringArray positional;
    const auto cwd = juce::File::getCurrentWorkingDirectory();

    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];

        if (argument == "--help" || argument == "-h")
        {
            // Returning here skips the checks below, so --help works without --plugin; a bad
            // argument before it is still reported first.
            options.showHelp = true;
            return options;
        }
        if (argument == "--list")
        {
            options.listParameters = true;
        }
        else if (argument == "--plugin")
        {
            juce::String path;
            if (!takeOptionValue (arguments, i, path, error))
                return std::nullopt;
            // A relative path is taken from the working directory, an absolute one as it is.
            options.plugin = cwd.getChildFile (path);
        }
        else if (argument == "--set")
        {
            juce::String key, value;
            if (!takeSetting (arguments, i, "KEY", key, value, error))
                return std::nullopt;
            // The arrays grow together, which keeps a key and its value at one index. Repeated
            // keys are kept, and since the renderer applies them in order, mix=0.2 followed by
            // mix=0.8 ends at 0.8.
            options.parameterKeys.add (key);
            options.parameterValues.add (value);
        }
        else if (!parseCommonArgument (arguments, i, options, positional, error))
        {
            return std::nullopt;
        }
    }

    // An empty File means --plugin never came; whether the bundle exists is left to the loader.
    if (options.plugin == juce::File())
    {
        error = "--plugin BUNDLE is required (see --help)";
        return std::nullopt;
    }
    // --list with two files fails here, 2 against 0, while a render needs exactly 2.
    const int expected = options.listParameters ? 0 : 2;
    if (positional.size() != expected)
    {
        error = options.listParameters ? "--list takes no INPUT or OUTPUT"
                                       : "expected INPUT and OUTPUT files (see --help)";
        return std::nullopt;
    }
    if (!options.listParameters)
    {
        options.input = cwd.getChildFile (positional[0]);
        options.output = cwd.getChildFile (positional[1]);
    }
    return options;
}
