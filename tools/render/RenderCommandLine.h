#pragma once

#include <juce_core/juce_core.h>

#include <iostream>
#include <optional>

/** The settings both renderers' command lines share: --help, --block and --format. */
struct CommonRenderOptions
{
    bool showHelp = false;
    int blockSize = 512;
    int bitsPerSample = 24; // 24-bit PCM or 32-bit float
};

/** Reads text, trimmed, as one decimal number written whole ("0.5", "-6", "2.5e-3"): false,
    leaving value alone, for anything else ("1e", "1-2", "1.0.0", ".", "nan", "0x10"). */
[[nodiscard]] bool parseWholeNumber (const juce::String& text, double& value);

/** The arguments after the program name, decoded as UTF-8. */
juce::StringArray getCommandLineArguments (int argc, char* argv[]);

/** Prints "<toolName>: <message>" as one line on the standard error stream and returns
    the exit code for a failure, 1. */
int reportFailure (const char* toolName, const juce::String& message);

/** Reads the value that follows the option at `index` and moves `index` onto it. Returns
    false, with "<option> needs a value" in `error`, when the option is the last argument. */
[[nodiscard]] bool takeOptionValue (const juce::StringArray& arguments, int& index, juce::String& value,
                                    juce::String& error);

/** Reads the KEY=VALUE that follows the --set at `index`, trimming both sides, and moves
    `index` onto it. `keyName` is what the error message calls the key ("ID", "KEY").
    Returns false, with a one-line message in `error`, when the value is missing or has no '='. */
[[nodiscard]] bool takeSetting (const juce::StringArray& arguments, int& index, const juce::String& keyName,
                                juce::String& key, juce::String& valueText, juce::String& error);

/** Reads the argument at `index` the way both renderers do for everything that is not one
    of their own options: --block N (1 to 65536) and --format F (24, float or 32) fill
    `options`, any other argument starting with '-' is an unknown option, and the rest go
    to `positional`. Moves `index` onto an option's value. Returns false, with a one-line
    message in `error`, when the argument is bad. */
[[nodiscard]] bool parseCommonArgument (const juce::StringArray& arguments, int& index,
                                        CommonRenderOptions& options, juce::StringArray& positional,
                                        juce::String& error);

/** The main of a renderer: parses the arguments after the program name with `parse`,
    prints `usage()` on the standard output and returns 0 for --help, reports a bad command
    line through reportFailure, and otherwise returns what `run (options)` returns. */
template <typename Options, typename Run>
int runRenderTool (int argc, char* argv[], const char* toolName,
                   std::optional<Options> (*parse) (const juce::StringArray&, juce::String&),
                   juce::String (*usage)(), Run&& run)
{
    juce::String error;
    const auto options = parse (getCommandLineArguments (argc, argv), error);
    if (!options)
        return reportFailure (toolName, error);
    if (options->showHelp)
    {
        std::cout << usage();
        return 0;
    }
    return run (*options);
}
