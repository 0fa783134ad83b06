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
// The limits and divisors in this text repeat the constants below and the arithmetic in score(),
// so a change to either must be made here too.
constexpr const char* usage =
    "usage: nvx30d-score --position P --valid LIST [--threads N] [--pick OUT.json] [--details] DOC.json...\n"
    "\n"
    "Runs every model document through the plug-in's LSTM engine and scores it against the\n"
    "reference device at RECOVERY position P (0 SLOW .. 5 FAST):\n"
    "  esr_pe    mean pre-emphasised error-to-signal ratio of the sequences of LIST (the trainer's\n"
    "            \"input target\" list format), after 4096 warm-up samples;\n"
    "  recovery  over the recovery stimuli, the mean of the largest of |recovery error| / 20 %,\n"
    "            |time to 1 dB error| / 30 % and |extra reduction error| / 2 dB;\n"
    "  curve     over the same stimuli, the mean absolute difference of the extra-reduction\n"
    "            curves over the 10 s after the event, / 1 dB (the shape of the release);\n"
    "  static    the largest difference of the settled gain of 1 kHz tones held at -40 to\n"
    "            +12 dBFS in steps of 4 dB (read after 10 s), / 1 dB;\n"
    "  hf        non-harmonic energy above 16 kHz of 7 and 11 kHz tones at -6 dBFS, the worse\n"
    "            of the two, as (dB re the tone + 70) / 10 when above -70 dB, else 0 (the\n"
    "            tones' own products only, not the program's treble);\n"
    "  score     esr_pe / 1 % + recovery + curve + static + hf: 1 per term means at the\n"
    "            target, lower is better.\n"
    "Prints one line per document (--details: and one per recovery stimulus, device / model);\n"
    "--pick copies the document with the lowest score to OUT.json.\n";

constexpr long warmupSamples = 4096;
constexpr double preEmphasis = 0.85;
// Gives 14 levels, from -40 to 12 in steps of 4.
constexpr double staticLowDb = -40.0, staticHighDb = 12.0, staticStepDb = 4.0;
constexpr double curveSeconds = 10.0;
// A held tone's gain is read after this long from a cleared state: the slow positions' networks
// take seconds to settle on a level (the device about 0.1 s), and the static curve is the gain
// they settle at, not the way there.
constexpr double staticSettleSeconds = 10.0;

// std::exit ends the process without unwinding the caller, so locals there are not destroyed. It
// is called while the arguments and the list are read, before any worker thread starts.
[[noreturn]] void fail (const std::string& message)
{
    std::fprintf (stderr, "nvx30d-score: %s\n", message.c_str());
    std::exit (2);
}

// One line of the list: the samples fed to a model and those its output is compared with.
struct Sequence
{
    std::vector<float> input, target;
};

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
        // Blank lines and lines with one field fail the extraction and are skipped along with
        // comments. Fields after the second are ignored.
        if (!(fields >> input >> target) || input[0] == '#')
            continue;
        // Relative paths count from the list's own folder, not the working directory; operator/
        // lets an absolute path replace the folder.
        sequences.push_back ({audiofile::readAudioFile ((folder / input).string()).samples,
                              audiofile::readAudioFile ((folder / target).string()).samples});
    }
    return sequences;
}

struct Score
{
    // nonHarmonicDb is a running maximum, so it starts far below the -70 dB at which the total
    // begins to charge for it.
    double esrPe = 0.0, recovery = 0.0, curve = 0.0, staticDb = 0.0, nonHarmonicDb = -200.0, total = 0.0;
    std::string details; ///< one line per recovery stimulus, device / model
};

/** The settled gain (dB) of held 1 kHz tones from staticLowDb to staticHighDb. */
std::vector<double> staticGainsDb (const device::ProcessorFactory& factory)
{
    std::vector<double> gains;
    // The small margin keeps the top level in the loop if a fractional step accumulates rounding
    // error. Each level becomes an amplitude: -40 dB is 0.01 and 12 dB about 3.98. Device and
    // model both go through this loop, so equal indices mean equal levels.
    for (double level = staticLowDb; level <= staticHighDb + 1e-9; level += staticStepDb)
        gains.push_back (
            device::measureToneGainDb (factory, std::pow (10.0, level / 20.0), staticSettleSeconds));
    return gains;
}

/** What the device does, measured once for every document. */
struct Reference
{
    // In the order of the stimuli; score() pairs the two by index.
    std::vector<device::Recovery> recoveries;
    std::vector<double> staticGainsDb;
};

// Measures one model against the stored reference and adds up the weighted terms. Several workers
// run it at once on the same sequences, stimuli and reference, so it only reads those and writes
// to its own Score.
Score score (const device::ProcessorFactory& model, const std::vector<Sequence>& sequences,
             const std::vector<device::RecoveryStimulus>& stimuli, const Reference& device)
{
    const auto& reference = device.recoveries;
    Score s;
    for (const auto& sequence : sequences)
    {
        std::vector<float> output (sequence.input.size());
        // Calls the factory anew for every sequence instead of reusing one processor across the
        // loop.
        model() (sequence.input.data(), output.data(), static_cast<long> (output.size()));
        // Dividing each summand by the count builds the mean as the loop goes: four sequences at
        // 0.02 add 0.005 apiece.
        s.esrPe += device::errorToSignalRatio (output, sequence.target, preEmphasis, warmupSamples) /
                   double (sequences.size());
    }

    for (std::size_t k = 0; k < stimuli.size(); ++k)
    {
        const auto m = device::measureRecovery (model, stimuli[k]);
        const auto& d = reference[k];
        // Each error is scaled so that 1 is the tolerance. A device time of 2.0 s against 2.4 s in
        // the model gives |1.2 - 1| / 0.2 = 1. The largest of the three counts for the stimulus,
        // so a good value in one cannot offset a bad one in another.
        const double recoveryError = std::abs (m.recoverySeconds / d.recoverySeconds - 1.0) / 0.2;
        const double belowError = std::abs (m.belowOneDbSeconds / d.belowOneDbSeconds - 1.0) / 0.3;
        const double extraError = std::abs (m.extraReductionDb - d.extraReductionDb) / 2.0;
        s.recovery += std::max ({recoveryError, belowError, extraError}) / double (stimuli.size());
        const double curve = evaluate::curveDifferenceDb (
            d.traceDb, m.traceDb, device::Recovery::traceStepSeconds, 0.0, curveSeconds);
        s.curve += curve / double (stimuli.size());
        char line[256];
        std::snprintf (line, sizeof line,
                       "  %-20s recovery %.2f / %.2f s, below 1 dB %.2f / %.2f s, extra %.1f / %.1f dB, "
                       "curve %.2f dB\n",
                       stimuli[k].name.c_str(), d.recoverySeconds, m.recoverySeconds, d.belowOneDbSeconds,
                       m.belowOneDbSeconds, d.extraReductionDb, m.extraReductionDb, curve);
        s.details += line;
    }
    const auto gains = staticGainsDb (model);
    for (std::size_t k = 0; k < gains.size(); ++k)
        s.staticDb = std::max (s.staticDb, std::abs (gains[k] - device.staticGainsDb[k]));
    for (double hz : evaluate::aliasingToneHz)
        s.nonHarmonicDb = std::max (s.nonHarmonicDb, evaluate::toneNonHarmonicEnergyDb (model, hz));
    // With esr_pe 0.012, recovery 0.8, curve 0.5, static 0.6 and hf -62 dB the total is 1.2 + 0.8
    // + 0.5 + 0.6 + 0.8 = 3.9. The max keeps an hf below -70 dB from lowering the score.
    s.total =
        s.esrPe / 0.01 + s.recovery + s.curve + s.staticDb + std::max (0.0, s.nonHarmonicDb + 70.0) / 10.0;
    return s;
}
} // namespace

// Measures the reference device once, scores the documents in parallel, then prints from this
// thread so that lines follow the command-line order however the workers finish.
int main (int argc, char** argv)
{
    // Stays out of range until --position is given, so leaving the option out is caught below.
    int position = -1;
    // hardware_concurrency may return 0 when the count is unknown, and with no worker nothing
    // would be scored.
    unsigned threads = std::max (1u, std::thread::hardware_concurrency());
    std::string validList, pick;
    bool withDetails = false;
    std::vector<std::string> documents;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h")
        {
            std::fputs (usage, stdout);
            return 0;
        }
        if (arg == "--details")
        {
            withDetails = true;
            continue;
        }
        if (arg.rfind ("--", 0) != 0)
        {
            documents.push_back (arg);
            continue;
        }
        // Options without a value must be handled above this point, since everything that gets
        // here consumes the next argument.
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
    // Must come before the position is used to build the reference device; it also guarantees that
    // best has a document to point at.
    if (position < 0 || position >= device::numPositions || validList.empty() || documents.empty())
        fail (std::string ("needs --position 0..5, --valid and at least one document\n") + usage);

    const auto sequences = readList (validList);
    const auto stimuli = device::makeRecoveryStimuli();
    Reference reference;
    // Finished before the workers start, which then share it without a lock.
    for (const auto& stimulus : stimuli)
        reference.recoveries.push_back (
            device::measureRecovery (device::referenceDevice (position), stimulus));
    reference.staticGainsDb = staticGainsDb (device::referenceDevice (position));

    // Sized in advance so that workers write to separate elements and the vector never reallocates
    // under them.
    std::vector<Score> scores (documents.size());
    std::vector<std::thread> workers;
    for (unsigned w = 0; w < threads; ++w)
        workers.emplace_back (
            [&, w]
            {
                // Deals the documents out in strides: with 3 threads and 8 documents, worker 0
                // takes 0, 3 and 6, worker 1 takes 1, 4 and 7, worker 2 takes 2 and 5. A worker
                // whose number is past the last document does nothing. w is captured by value
                // because the loop goes on changing it.
                for (std::size_t d = w; d < documents.size(); d += threads)
                    scores[d] =
                        score (device::modelProcessorFactory (documents[d]), sequences, stimuli, reference);
            });
    // The scores may be read only after this, and destroying a thread that is still joinable would
    // terminate the program.
    for (auto& worker : workers)
        worker.join();

    std::size_t best = 0;
    for (std::size_t d = 0; d < documents.size(); ++d)
    {
        const auto& s = scores[d];
        std::printf ("%s esr_pe %.5f recovery %.3f curve %.2f dB static %.2f dB hf %.1f dB score %.3f\n",
                     documents[d].c_str(), s.esrPe, s.recovery, s.curve, s.staticDb, s.nonHarmonicDb,
                     s.total);
        if (withDetails)
            std::fputs (s.details.c_str(), stdout);
        // The strict comparison leaves a tie with the document named first.
        if (scores[d].total < scores[best].total)
            best = d;
    }
    if (!pick.empty())
    {
        // An existing file at the target is replaced. This overload throws on failure, so the line
        // below is printed only after a completed copy.
        std::filesystem::copy_file (documents[best], pick, std::filesystem::copy_options::overwrite_existing);
        std::printf ("picked %s\n", documents[best].c_str());
    }
    return 0;
}
