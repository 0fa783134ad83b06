// nvx30d-capture: captures a leveling amplifier or compressor, hardware or plug-in, into a
// model document the plug-in loads.

#include "Refusal.h"
#include "SignalFile.h"
#include "SignalLayout.h"
#include "SignalSynthesis.h"
#include "TrainCommand.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>

namespace
{
constexpr const char* usage =
    "usage: nvx30d-capture signal OUT.wav\n"
    "       nvx30d-capture train --dry SIGNAL.wav --wet RECORDING --out NAME.json [--minutes N]\n"
    "                            [--position P] [--name TEXT] [--gear TEXT] [--threads N] [--work DIR]\n"
    "                            [--trainer PATH]\n"
    "\n"
    "signal  writes the capture test signal (48 kHz, 32-bit float WAVE, about 8 minutes).\n"
    "train   checks and aligns a recording of that signal through the device, fine-tunes a model\n"
    "        on it and writes (or adds to) the capture document NAME.json. See docs/capture.md.\n";

// Ends the process through std::exit, so destructors of locals still on the stack do not run.
// Because it never returns, callers need no error path after it. Code 2 is the default for usage
// and general errors; main passes 3 for a refusal, so a script can tell the two apart.
[[noreturn]] void fail (const std::string& message, int code = 2)
{
    std::fprintf (stderr, "nvx30d-capture: %s\n", message.c_str());
    std::exit (code);
}

int writeSignal (const std::string& path)
{
    capture::ProgramMaker maker;
    maker.script = NVX30D_CAPTURE_PROGRAM_SCRIPT;
    // The environment overrides the built-in value at run time. A variable that is set but empty
    // also wins, because getenv then returns a non-null pointer.
    if (const char* script = std::getenv ("NVX30D_CAPTURE_PROGRAM_SCRIPT"))
        maker.script = script;
    maker.workFolder = std::filesystem::temp_directory_path().string();
    const auto samples = capture::makeCaptureSignal (maker);
    capture::writeSignalFile (path, samples, capture::signalVersion);
    // The length comes from the sample count: at 48 kHz, 23040000 samples print as 480.0 s.
    std::printf ("wrote %s: signal version %d, %.1f s, hash %s\n", path.c_str(), capture::signalVersion,
                 double (samples.size()) / capture::sampleRate, capture::hashSamples (samples).c_str());
    return 0;
}
/** nvx30d-train beside this program, or where the build puts it. */
std::string defaultTrainer()
{
    char self[4096] = {};
    // readlink does not terminate the string and returns -1 on failure, so the length is checked
    // before the buffer is used.
    const auto length = ::readlink ("/proc/self/exe", self, sizeof self - 1);
    const auto folder =
        std::filesystem::path (length > 0 ? std::string (self, size_t (length)) : "").parent_path();
    // The order matters: a trainer in the program's own folder wins. For /b/capture/nvx30d-capture
    // the candidates are /b/capture/nvx30d-train, then /b/training/nvx30d-train.
    for (const auto& candidate :
         {folder / "nvx30d-train", folder.parent_path() / "training" / "nvx30d-train"})
        if (std::filesystem::exists (candidate))
            return candidate.string();
    return "nvx30d-train";
}

double number (const std::string& option, const std::string& value, double low, double high)
{
    char* end = nullptr;
    const double v = std::strtod (value.c_str(), &end);
    // The whole text must be a number: "12x" stops strtod at the x and is rejected, as is text
    // without digits. The range test is negated so that NaN, for which both comparisons are false,
    // fails too. Both limits are allowed.
    if (end == value.c_str() || *end != '\0' || !(v >= low && v <= high))
        fail (option + " must be a number from " + std::to_string (int (low)) + " to " +
              std::to_string (int (high)) + ", got \"" + value + "\"");
    return v;
}

capture::TrainRequest parseTrain (int argc, char** argv)
{
    capture::TrainRequest r;
    r.trainer = defaultTrainer();
    // hardware_concurrency may return 0 when the count is unknown, hence the lower limit of 1.
    r.threads = std::max (1u, std::thread::hardware_concurrency());
    // Options start after the program name and the command, and come in pairs of name and value. A
    // repeated option keeps its last value.
    for (int i = 2; i < argc; i += 2)
    {
        const std::string option = argv[i];
        if (i + 1 >= argc)
            fail ("option " + option + " needs a value");
        const std::string value = argv[i + 1];
        if (option == "--dry")
            r.dry = value;
        else if (option == "--wet")
            r.wet = value;
        else if (option == "--out")
            r.out = value;
        else if (option == "--name")
            r.name = value;
        else if (option == "--gear")
            r.gear = value;
        else if (option == "--work")
            r.work = value;
        else if (option == "--trainer")
            r.trainer = value;
        else if (option == "--minutes")
            r.minutes = number (option, value, 1, 1440);
        else if (option == "--position")
            r.position = int (number (option, value, 0, 5));
        else if (option == "--threads")
            r.threads = unsigned (number (option, value, 1, 1024));
        else
            fail ("unknown option " + option + "\n" + usage);
    }
    // Checked after the loop so the options can come in any order; an empty value counts as
    // missing.
    if (r.dry.empty() || r.wet.empty() || r.out.empty())
        fail (std::string ("train needs --dry, --wet and --out\n") + usage);
    return r;
}
} // namespace

int main (int argc, char** argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    try
    {
        if (command == "signal" && argc == 3)
            return writeSignal (argv[2]);
        if (command == "train")
        {
            capture::runTrainCommand (parseTrain (argc, argv));
            return 0;
        }
        if (command == "--help" || command == "-h")
        {
            std::fputs (usage, stdout);
            return 0;
        }
    }
    catch (const capture::Refusal& e)
    {
        // This handler has to stay ahead of the one for std::exception, since handlers are tried
        // in order and the more general one could take the refusal and its exit code.
        fail (std::string ("refused: ") + e.what(), 3);
    }
    catch (const std::exception& e)
    {
        fail (e.what());
    }
    // Also reached when no command is given, or when signal has other than one argument.
    fail (std::string ("unknown command\n") + usage);
}
