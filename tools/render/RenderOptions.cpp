/*
 * Turns the renderer's command line into a RenderOptions and holds its help text. The parser walks
 * the arguments once, handles the renderer's own options first and passes the rest to
 * parseCommonArgument, which also collects the file names. Those names are assigned after the
 * loop, since --demo may come after them and changes how many are expected. Parameter IDs and
 * values stay as text here, because checking them needs a processor.
 */
#include "RenderOptions.h"

juce::String renderUsage()
{
    // The defaults, ranges and IDs are written out by hand, so a change to CommonRenderOptions or
    // to a parameter has to be repeated here.
    return "Usage: nvx30d-render [options] INPUT OUTPUT.wav\n"
           "       nvx30d-render [options] --demo OUTPUT.wav\n"
           "\n"
           "Renders an audio file (WAV, AIFF, FLAC, Ogg or any other that libsndfile reads) through\n"
           "the NVX30D processor, block by block at the file's own sample rate, and writes a WAV file.\n"
           "A damaged input, a bad option or a state that restores nothing is refused with one line\n"
           "and a non-zero exit code, and nothing is written.\n"
           "\n"
           "Options:\n"
           "  --set ID=VALUE   set a parameter in its own units; repeatable. IDs:\n"
           "                   predrive (0.01 to 2), postgain (-24 to 24 dB), mix (0 to 100 %),\n"
           "                   drivetype (0 to 5, 0 = SLOW), 'poweR power' (0 or 1)\n"
           "  --at SECONDS ID=VALUE\n"
           "                   set a parameter at that time of the input (before its end), splitting\n"
           "                   the block there; repeatable (for example --at 2.5 drivetype=3)\n"
           "  --state FILE     restore a saved state blob or a .rcp preset before the --set values\n"
           "  --capture FILE   play the models of a capture document (nvx30d-capture) instead of the\n"
           "                   built-in ones, after --state and before the --set values\n"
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

        if (argument == "--help" || argument == "-h")
        {
            // Returns at once, so help works without file names and whatever follows is not read;
            // a bad argument before it still fails first.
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
            juce::String id, value;
            if (!takeSetting (arguments, i, "ID", id, value, error))
                return std::nullopt;
            // A repeated ID replaces its earlier value, so the last --set for it counts.
            options.parameterValues.set (id, value);
        }
        else if (argument == "--at")
        {
            juce::String seconds, id, value;
            if (!takeOptionValue (arguments, i, seconds, error))
                return std::nullopt;
            double time = 0.0;
            // Refusing negative times here matters because checkChanges tests only the end of the
            // input.
            if (!parseWholeNumber (seconds, time) || time < 0.0)
            {
                error = "--at expects a time in seconds (0 or more), got '" + seconds + "'";
                return std::nullopt;
            }
            // The index now stands on SECONDS, so this reads the argument after it: "--at 2.5
            // drivetype=3" yields 2.5, "drivetype" and "3", and the loop resumes behind all three.
            if (!takeSetting (arguments, i, "ID", id, value, error))
            {
                // takeSetting words its message for --set.
                error = error.replace ("--set", "--at");
                return std::nullopt;
            }
            // Unlike --set, repeated IDs are all kept, in command-line order; renderInPlace sorts
            // them by time later.
            options.automation.push_back ({time, id, value});
        }
        else if (argument == "--state")
        {
            juce::String path;
            if (!takeOptionValue (arguments, i, path, error))
                return std::nullopt;
            // getChildFile returns an absolute path as it is and resolves a relative one against
            // the working directory.
            options.stateFile = juce::File::getCurrentWorkingDirectory().getChildFile (path);
        }
        else if (argument == "--capture")
        {
            juce::String path;
            if (!takeOptionValue (arguments, i, path, error))
                return std::nullopt;
            options.captureFile = juce::File::getCurrentWorkingDirectory().getChildFile (path);
        }
        else if (!parseCommonArgument (arguments, i, options, positional, error))
        {
            return std::nullopt;
        }
    }

    // The output is the last name in both forms: index 0 with --demo, index 1 after INPUT without
    // it. The exact count makes both lookups below valid.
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
