// nvx30d-device: runs audio files through the reference leveling amplifier.

#include "AudioFile.h"
#include "LevelingAmplifier.h"
#include "Positions.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

namespace
{
constexpr const char* usage =
    "usage: nvx30d-device --position P --in IN --out OUT [--in IN --out OUT ...]\n"
    "\n"
    "Runs each IN through the reference leveling amplifier at RECOVERY position P\n"
    "(the plug-in's drivetype: 0 SLOW .. 5 FAST) and writes OUT, mono at 48 kHz. IN is\n"
    "raw little-endian float32 (.f32) or any file libsndfile reads (WAVE, FLAC, Ogg,\n"
    "Opus; channels are mixed to mono); OUT is .f32 or .wav (float). The device starts\n"
    "from rest for every file. The input is the model's input: the signal after the\n"
    "plug-in's 20 Hz high-pass and drive gain.\n";

// Prints the message to stderr and ends the process with status 2. std::exit does not unwind main,
// so a call from inside the try block leaves at once without passing through the catch.
[[noreturn]] void fail (const std::string& message)
{
    std::fprintf (stderr, "nvx30d-device: %s\n", message.c_str());
    std::exit (2);
}
} // namespace

int main (int argc, char** argv)
{
    // -1 marks a position that was not given; the check after the loop rejects it.
    int position = -1;
    std::vector<std::string> inputs, outputs;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        // Tested before the check for a value, because help is the one option that stands alone.
        // The others take the next argument, whatever it looks like.
        if (arg == "--help" || arg == "-h")
        {
            std::fputs (usage, stdout);
            return 0;
        }
        if (i + 1 >= argc)
            fail ("option " + arg + " needs a value\n" + usage);
        const std::string value = argv[++i];
        if (arg == "--position")
        {
            char* end = nullptr;
            const long p = std::strtol (value.c_str(), &end, 10);
            // An empty value leaves end at the start and "3x" leaves it at the x, so only a
            // complete number in range passes.
            if (end == value.c_str() || *end != '\0' || p < 0 || p >= device::numPositions)
                fail ("--position must be a whole number from 0 to 5, got \"" + value + "\"");
            position = static_cast<int> (p);
        }
        else if (arg == "--in")
            inputs.push_back (value);
        else if (arg == "--out")
            outputs.push_back (value);
        else
            fail ("unknown option " + arg + "\n" + usage);
    }
    // Files pair by order of appearance: the k-th --in goes with the k-th --out, however the
    // options are interleaved.
    if (position < 0 || inputs.empty() || inputs.size() != outputs.size())
        fail (std::string ("needs --position and matching --in/--out pairs\n") + usage);

    try
    {
        for (std::size_t k = 0; k < inputs.size(); ++k)
        {
            auto audio = audiofile::readAudioFile (inputs[k]);
            if (std::abs (audio.sampleRate - 48000.0) > 0.5)
                fail (inputs[k] + ": sample rate " + std::to_string (audio.sampleRate) + ", expected 48000");
            // The whole file is checked before any of it is processed. Outputs of earlier pairs
            // are already written when a later file fails.
            for (float s : audio.samples)
                if (!std::isfinite (s))
                    fail (inputs[k] + ": contains a non-finite sample");
            // Constructed inside the loop, so no gain reduction carries over from one file to the
            // next.
            device::LevelingAmplifier amplifier (position);
            // Works in place: the same buffer is input and output.
            amplifier.process (audio.samples.data(), audio.samples.data(),
                               static_cast<long> (audio.samples.size()));
            audiofile::writeAudioFile (outputs[k], audio.samples);
        }
    }
    catch (const std::exception& e)
    {
        fail (e.what());
    }
    return 0;
}
