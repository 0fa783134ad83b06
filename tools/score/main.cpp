// nvx30d-score: scores model documents of one RECOVERY position against the reference device,
// so that the epoch to ship is chosen by what is heard, not by the validation loss alone.

#include "AudioFile.h"
#include "Measurements.h"
#include "ModelProcessor.h"
#include "Positions.h"
#include "ProgramEvaluation.h"
#include "RecoveryMeasurement.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Goes to stdout for --help and is appended to the argument errors that fail prints, so the option
// checks in main and this text have to change together.
constexpr const char* usage =
    "usage: nvx30d-score --position P --valid LIST [--threads N] [--pick OUT.json] DOC.json...\n"
    "\n"
    "Runs every model document through the plug-in's LSTM engine and scores it against the\n"
    "reference device at RECOVERY position P (0 SLOW .. 5 FAST):\n"
    "  esr_pe    mean pre-emphasised error-to-signal ratio of the sequences of LIST (the trainer's\n"
    "            \"input target\" list format), after 4096 warm-up samples;\n"
    "  recovery  over the recovery stimuli, the mean of the largest of |recovery error| / 20 %,\n"
    "            |time to 1 dB error| / 30 % and |extra reduction error| / 2 dB;\n"
    "  hf        non-harmonic energy above 16 kHz of 7 and 11 kHz tones at -6 dBFS, the worse\n"
    "            of the two, as (dB re the tone + 70) / 10 when above -70 dB, else 0;\n"
    "  score     esr_pe / 1 % + recovery + hf: 1 per term means at the target, lower is better.\n"
    "Prints one line per document; --pick copies the document with the lowest score to OUT.json.\n";

// Passed to errorToSignalRatio for each sequence, together with preEmphasis; changing either one
// makes new scores incomparable with earlier ones.
constexpr long warmupSamples = 4096;
constexpr double preEmphasis = 0.85;

// Ends the process with status 2 and does not return, so callers can go on as if the tested
// condition held. It is called only while no worker thread is running.
[[noreturn]] void fail (const std::string& message)
{
    std::fprintf (stderr, "nvx30d-score: %s\n", message.c_str());
    std::exit (2);
}

struct Sequence
{
    std::vector<float> input, target;
};

// Loads all listed sequences into memory at once. Relative names are resolved against the folder
// of the list, not the working directory, so a list can be moved together with its audio; an
// absolute name replaces the folder.
std::vector<Sequence> readList (const std::string& listPath)
{
    std::ifstream list (listPath);
    if (!list)
        fail ("cannot read " + listPath);
    const auto folder = std::filesystem::path (listPath).parent_path();
    std::vector<Sequence> sequences;
    std::string line;
    while (std::getline (list, line))
    {
        std::istringstream fields (line);
        std::string input, target;
        // Blank lines, lines with a single field and lines starting with # are skipped silently.
        // Fields after the second are ignored, and names cannot contain spaces because the
        // extraction stops at white space.
        if (!(fields >> input >> target) || input[0] == '#')
            continue;
        sequences.push_back ({audiofile::readAudioFile ((folder / input).string()).samples,
                              audiofile::readAudioFile ((folder / target).string()).samples});
    }
    return sequences;
}

// nonHarmonicDb starts at -200 so that the running maximum in score takes over any louder tone
// measurement.
struct Score
{
    double esrPe = 0.0, recovery = 0.0, nonHarmonicDb = -200.0, total = 0.0;
};

// Scores one model. reference[k] must be the measurement of stimuli[k], since the two are paired
// by index alone. The shared arguments are only read, which lets several workers call this at the
// same time.
Score score (const device::ProcessorFactory& model, const std::vector<Sequence>& sequences,
             const std::vector<device::RecoveryStimulus>& stimuli,
             const std::vector<device::Recovery>& reference)
{
    Score s;
    for (const auto& sequence : sequences)
    {
        std::vector<float> output (sequence.input.size());
        // The factory is asked for a processor for each sequence instead of one being reused
        // across the list.
        model() (sequence.input.data(), output.data(), static_cast<long> (output.size()));
        s.esrPe += device::errorToSignalRatio (output, sequence.target, preEmphasis, warmupSamples) /
                   double (sequences.size());
    }

    for (std::size_t k = 0; k < stimuli.size(); ++k)
    {
        const auto m = device::measureRecovery (model, stimuli[k]);
        const auto& d = reference[k];
        // Each error is divided by its tolerance so that the three can be compared: a recovery of
        // 0.12 s against 0.10 s gives |1.2 - 1| / 0.2 = 1.
        const double recoveryError = std::abs (m.recoverySeconds / d.recoverySeconds - 1.0) / 0.2;
        const double belowError = std::abs (m.belowOneDbSeconds / d.belowOneDbSeconds - 1.0) / 0.3;
        const double extraError = std::abs (m.extraReductionDb - d.extraReductionDb) / 2.0;
        // Only the worst of the three counts for a stimulus, so a good recovery time cannot hide a
        // wrong reduction.
        s.recovery += std::max ({recoveryError, belowError, extraError}) / double (stimuli.size());
    }
    for (double hz : evaluate::aliasingToneHz)
        s.nonHarmonicDb = std::max (s.nonHarmonicDb, evaluate::toneNonHarmonicEnergyDb (model, hz));
    // An esrPe of 0.01, a recovery of 0.5 and a worst tone at -60 dB give 1 + 0.5 + 1 = 2.5. At
    // -75 dB the last term is clamped to 0, so a model gains nothing by going further below -70
    // dB.
    s.total = s.esrPe / 0.01 + s.recovery + std::max (0.0, s.nonHarmonicDb + 70.0) / 10.0;
    return s;
}
} // namespace

int main (int argc, char** argv)
{
    int position = -1;
    // hardware_concurrency may return 0 when the count is unknown, and 0 threads would leave every
    // document unscored.
    unsigned threads = std::max (1u, std::thread::hardware_concurrency());
    std::string validList, pick;
    std::vector<std::string> documents;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h")
        {
            std::fputs (usage, stdout);
            return 0;
        }
        // Anything that does not begin with two dashes is taken as a document, so options and
        // documents may be mixed in any order.
        if (arg.rfind ("--", 0) != 0)
        {
            documents.push_back (arg);
            continue;
        }
        if (i + 1 >= argc)
            fail ("option " + arg + " needs a value\n" + usage);
        const std::string value = argv[++i];
        if (arg == "--position")
            position = std::atoi (value.c_str());
        else if (arg == "--valid")
            validList = value;
        else if (arg == "--threads")
            threads = static_cast<unsigned> (std::max (1, std::atoi (value.c_str())));
        else if (arg == "--pick")
            pick = value;
        else
            fail ("unknown option " + arg + "\n" + usage);
    }
    if (position < 0 || position >= device::numPositions || validList.empty() || documents.empty())
        fail (std::string ("needs --position 0..5, --valid and at least one document\n") + usage);

    // The sequences, stimuli and reference figures are the same for all documents, so they are
    // prepared once, before the workers start.
    const auto sequences = readList (validList);
    const auto stimuli = device::makeRecoveryStimuli();
    std::vector<device::Recovery> reference;
    for (const auto& stimulus : stimuli)
        reference.push_back (device::measureRecovery (device::referenceDevice (position), stimulus));

    // Sized before the workers start: each one writes only its own elements and the vector never
    // reallocates, so no lock is needed.
    std::vector<Score> scores (documents.size());
    std::vector<std::thread> workers;
    for (unsigned w = 0; w < threads; ++w)
        workers.emplace_back (
            [&, w]
            {
                // Documents are dealt out in turn: with 3 threads and 7 documents, worker 0 takes
                // 0, 3 and 6, worker 1 takes 1 and 4, worker 2 takes 2 and 5. A worker numbered
                // past the last document does nothing.
                for (std::size_t d = w; d < documents.size(); d += threads)
                    scores[d] =
                        score (device::modelProcessorFactory (documents[d]), sequences, stimuli, reference);
            });
    for (auto& worker : workers)
        worker.join();

    std::size_t best = 0;
    for (std::size_t d = 0; d < documents.size(); ++d)
    {
        std::printf ("%s esr_pe %.5f recovery %.3f hf %.1f dB score %.3f\n", documents[d].c_str(),
                     scores[d].esrPe, scores[d].recovery, scores[d].nonHarmonicDb, scores[d].total);
        // The strict comparison keeps the earlier document when two totals are equal, so
        // command-line order breaks ties.
        if (scores[d].total < scores[best].total)
            best = d;
    }
    if (!pick.empty())
    {
        std::filesystem::copy_file (documents[best], pick, std::filesystem::copy_options::overwrite_existing);
        std::printf ("picked %s\n", documents[best].c_str());
    }
    return 0;
}
