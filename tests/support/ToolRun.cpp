/*
 * Starts a child process, reads its output to the end before waiting, so a full pipe cannot stall
 * the child, then takes the exit code.
 */
#include "support/ToolRun.h"

ToolRun runTool (const juce::String& tool, const juce::StringArray& arguments, int timeoutMs)
{
    juce::StringArray command{tool};
    command.addArray (arguments);
    juce::ChildProcess process;
    if (!process.start (command))
        return {};
    ToolRun run;
    run.output = process.readAllProcessOutput();
    process.waitForProcessToFinish (timeoutMs);
    run.exitCode = static_cast<int> (process.getExitCode());
    return run;
}
