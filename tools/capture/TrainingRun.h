#pragma once

#include "processor/CaptureModels.h"

#include <string>
#include <vector>

namespace capture
{
/** How the fine-tuning runs. */
struct TrainingPlan
{
    std::string trainer;      ///< the nvx30d-train binary
    std::string workFolder;   ///< sequences, lists, the trainer's checkpoint
    std::string initDocument; ///< starting weights (ignored by the trainer when it resumes)
    double minutes = 20.0;
    unsigned threads = 4;
};

struct TrainingOutcome
{
    std::string bestDocument;        ///< the best-validation weights of the long windows
    std::string shortWindowDocument; ///< the best of the short windows before them (may be missing)
    int epochs = 0;                  ///< of both phases, counting earlier runs of the long windows
    double validEsr = 1.0;
};

/** Samples before each sequence that the trainer runs from all-zero states but does not score,
    so every sequence enters its sound in the state the device was in. A sequence after a long
    silence starts with this much silence: the model's rest state is where it then is, and where
    the plug-in starts a captured model. */
constexpr long prerollSamples = nvx30d::processor::captureRestSamples;

/** Cuts the signal and the aligned recording into sequences at the signal's silences, each
    with its pre-roll, and writes them with the trainer's lists ("train.txt": everything but
    the validation passages; "valid.txt": those two, the staircase and the bursts). Returns the number of
   training sequences.
 */
int writeSequences (const std::vector<float>& signal, const std::vector<float>& aligned,
                    const std::string& folder);

/** Runs the trainer on the lists in the work folder until the time is up, showing its progress
    on standard error (a bar on a terminal, a line per epoch otherwise): first with windows of
    1.4 s for a share of the time, then from their best with windows of 4.1 s. A checkpoint of
    the long windows in the work folder makes it resume there; one of the short windows, there.
    Throws std::runtime_error when the trainer fails. */
[[nodiscard]] TrainingOutcome runTraining (const TrainingPlan& plan, int numSequences);
} // namespace capture
