#pragma once

#include <juce_core/juce_core.h>

/** What a command-line tool run as a child process printed, its standard output and
    error together, and the code it exited with. */
struct ToolRun
{
    int exitCode = -1;
    juce::String output;
};

/** Runs `tool` with `arguments` and waits up to `timeoutMs` for it to finish. A tool that
    cannot be started gives exit code -1 and no output. */
ToolRun runTool (const juce::String& tool, const juce::StringArray& arguments, int timeoutMs);
