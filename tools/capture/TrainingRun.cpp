#include "TrainingRun.h"

#include "AudioFile.h"
#include "ShellQuote.h"
#include "SignalLayout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace capture
{
namespace
{
constexpr long tailSamples = 24000; // half a second of the silence after each part

std::vector<float> cut (const std::vector<float>& x, long start, long end)
{
    std::vector<float> part (size_t (end - start), 0.0f);
    for (long k = std::max (0L, start); k < std::min (end, long (x.size())); ++k)
        part[size_t (k - start)] = x[size_t (k)];
    return part;
}

bool isValidation (const Span& s)
{
    const auto& layout = signalLayout();
    return s.start == layout.validationStart.span.start || s.start == layout.validationEnd.span.start;
}

/** The bursts and the staircase are trained on and also scored, so the epoch kept (and the step
    size, which drops when the validation stops improving) answers for the recovery and the
    static curve too. */
bool isAlsoScored (const Span& s)
{
    const auto& layout = signalLayout();
    if (s.start == layout.staircase.front().span.start)
        return true;
    for (const auto& b : layout.bursts)
        if (s.start == b.before.start)
            return true;
    return false;
}

/** Reads "name value" pairs from one line of the trainer's epoch report. */
double field (const std::string& line, const std::string& name)
{
    std::istringstream words (line);
    std::string word;
    while (words >> word)
        if (word == name && words >> word)
            return std::atof (word.c_str());
    return 0.0;
}

void showProgress (bool isTerminal, int epoch, double esr, double elapsed, double budget)
{
    const double share = std::clamp (elapsed / budget, 0.0, 1.0);
    if (!isTerminal)
    {
        std::fprintf (stderr, "epoch %d  validation ESR %.2f %%  %.0f of %.0f s\n", epoch, esr * 100.0,
                      elapsed, budget);
        return;
    }
    constexpr int width = 30;
    const int filled = int (share * width + 0.5);
    std::fprintf (stderr, "\r[%s%s] %3.0f %%  epoch %d  validation ESR %.2f %%  ",
                  std::string (size_t (filled), '#').c_str(),
                  std::string (size_t (width - filled), '-').c_str(), share * 100.0, epoch, esr * 100.0);
    std::fflush (stderr);
}

/** One run of the trainer: its folder, the document it exports and its window. */
struct Phase
{
    const char* folder;
    const char* exported;
    const char* window;
};
// Short windows first: many steps bring a starting point that is far from the device close to
// it. Then windows of 4.1 s, run in segments of 4096 samples: few steps, but their gradients
// reach through a slow device's recovery.
constexpr Phase shortWindows{"train-short", "short.json", " --window 65536"};
constexpr Phase longWindows{"train", "best.json", " --window 196608 --checkpoint-every 4096"};
constexpr double shortWindowShare = 0.4;

std::string trainerCommand (const TrainingPlan& plan, const Phase& phase, const std::string& init,
                            double minutes, int numSequences)
{
    const auto folder = std::filesystem::path (plan.workFolder);
    // One block of eight sequences per thread; a batch of every sequence keeps all of them busy.
    const int batch = std::max (8, std::min (int (plan.threads) * 8, (numSequences + 7) / 8 * 8));
    char budget[32];
    std::snprintf (budget, sizeof budget, "%.2f", minutes);
    return shellQuote (plan.trainer) + " --train " + shellQuote ((folder / "train.txt").string()) +
           " --valid " + shellQuote ((folder / "valid.txt").string()) + " --out-dir " +
           shellQuote ((folder / phase.folder).string()) + " --export " +
           shellQuote ((folder / phase.exported).string()) + " --init " + shellQuote (init) + " --threads " +
           std::to_string (plan.threads) + " --batch " + std::to_string (batch) + " --minutes " + budget +
           " --warmup " + std::to_string (prerollSamples) + phase.window +
           // A step that halves after three epochs without a better validation; the level term
           // down to -80 dB, so the quiet steps of the static curve count.
           " --lr 0.0005 --plateau-patience 3 --pre-emphasis 0.85 --dc-weight 0.5 --envelope-weight 4"
           " --envelope-ms 30 --envelope-floor-db -80 --hf-weight 0.3";
}

/** Runs one phase, showing its epochs as part of the whole budget; returns the seconds spent
    before it plus the seconds it took. */
double runPhase (const TrainingPlan& plan, const Phase& phase, const std::string& init, double minutes,
                 double before, int numSequences, TrainingOutcome& outcome)
{
    const auto command = trainerCommand (plan, phase, init, minutes, numSequences);
    FILE* trainer = ::popen (command.c_str(), "r");
    if (trainer == nullptr)
        throw std::runtime_error ("cannot start " + plan.trainer);
    const bool isTerminal = ::isatty (STDERR_FILENO) != 0;
    const int epochsBefore = outcome.epochs;
    double elapsed = 0.0;
    char buffer[1024];
    while (std::fgets (buffer, sizeof buffer, trainer) != nullptr)
    {
        const std::string line = buffer;
        if (line.rfind ("epoch ", 0) != 0)
            continue;
        outcome.epochs = epochsBefore + int (field (line, "epoch"));
        outcome.validEsr = field (line, "esr");
        elapsed = field (line, "elapsed_s");
        showProgress (isTerminal, outcome.epochs, outcome.validEsr, before + elapsed, plan.minutes * 60.0);
    }
    if (isTerminal)
        std::fputc ('\n', stderr);
    if (::pclose (trainer) != 0)
        throw std::runtime_error ("the trainer failed (" + command + ")");
    return before + elapsed;
}
} // namespace

int writeSequences (const std::vector<float>& signal, const std::vector<float>& aligned,
                    const std::string& folder)
{
    const auto data = std::filesystem::path (folder) / "data";
    std::filesystem::create_directories (data);
    std::ofstream train (std::filesystem::path (folder) / "train.txt");
    std::ofstream valid (std::filesystem::path (folder) / "valid.txt");
    int index = 0, numTrain = 0;
    for (const auto& part : signalLayout().soundingParts)
    {
        const long start = part.start - prerollSamples, end = part.end() + tailSamples;
        char name[32];
        std::snprintf (name, sizeof name, "%03d", index++);
        const std::string in = std::string ("data/") + name + "_in.f32",
                          out = std::string ("data/") + name + "_out.f32";
        audiofile::writeAudioFile ((std::filesystem::path (folder) / in).string(), cut (signal, start, end));
        audiofile::writeAudioFile ((std::filesystem::path (folder) / out).string(),
                                   cut (aligned, start, end));
        (isValidation (part) ? valid : train) << in << ' ' << out << '\n';
        if (isAlsoScored (part))
            valid << in << ' ' << out << '\n';
        numTrain += isValidation (part) ? 0 : 1;
    }
    return numTrain;
}

TrainingOutcome runTraining (const TrainingPlan& plan, int numSequences)
{
    const auto folder = std::filesystem::path (plan.workFolder);
    TrainingOutcome outcome;
    outcome.bestDocument = (folder / longWindows.exported).string();
    outcome.shortWindowDocument = (folder / shortWindows.exported).string();
    const bool isLongPhaseStarted = std::filesystem::exists (folder / longWindows.folder / "checkpoint.bin");
    double elapsed = 0.0;
    std::string init = plan.initDocument;
    if (!isLongPhaseStarted)
    {
        elapsed =
            runPhase (plan, shortWindows, init, plan.minutes * shortWindowShare, 0.0, numSequences, outcome);
        if (std::filesystem::exists (outcome.shortWindowDocument))
            init = outcome.shortWindowDocument;
    }
    const double left = std::max (0.25, plan.minutes - elapsed / 60.0);
    runPhase (plan, longWindows, init, left, elapsed, numSequences, outcome);
    if (!std::filesystem::exists (outcome.bestDocument))
        throw std::runtime_error ("the trainer wrote no model (" + outcome.bestDocument + ")");
    return outcome;
}
} // namespace capture
