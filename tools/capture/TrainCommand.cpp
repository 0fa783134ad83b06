/*
 * Carries one training request from the two audio files to a capture document and a quality plot.
 * The dry signal and the recording are read and checked, a shipped model is chosen as the starting
 * point, and the aligned audio is cut into sequences for an external trainer. The trained models
 * and the starting point are then scored on the same recording, and the best one is merged into
 * the output. The steps share a work folder that is tied to the recording by its hash, so a
 * repeated run on the same recording picks up what is already there.
 */
#include "TrainCommand.h"

#include "AudioFile.h"
#include "CaptureQuality.h"
#include "CaptureWriter.h"
#include "model/CaptureDocument.h"
#include "ModelRun.h"
#include "RecordingChecks.h"
#include "Refusal.h"
#include "SignalFile.h"
#include "SignalSynthesis.h"
#include "TrainingRun.h"
#include "WarmStart.h"

#include <juce_events/juce_events.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace capture
{
namespace
{
using Clock = std::chrono::steady_clock;

// Any failure to read becomes a Refusal that says which of the two inputs was at fault; the sample
// rate is passed on as found in the file.
Recording readRecording (const std::string& path, const char* what)
{
    try
    {
        auto audio = audiofile::readAudioFile (path);
        return {std::move (audio.samples), audio.sampleRate};
    }
    catch (const std::exception& e)
    {
        throw Refusal (std::string ("cannot read the ") + what + ": " + e.what());
    }
}

// Drops only the last extension and keeps the folder: "caps/unit.json" becomes "caps/unit".
std::string withoutExtension (const std::string& path)
{
    const auto p = std::filesystem::path (path);
    return (p.parent_path() / p.stem()).string();
}

/** What a work folder left by another recording holds is removed, so training starts anew; only
    the files this tool writes are touched, whatever else the folder holds. */
void prepareWorkFolder (const std::string& folder, const std::string& recordingHash)
{
    const auto root = std::filesystem::path (folder);
    const auto stamp = root / "recording.txt";
    // Stays empty when there is no stamp, which never equals a 16-digit hash, so an unstamped
    // folder is cleared as well.
    std::string previous;
    if (std::ifstream in (stamp); in)
        in >> previous;
    // The same recording keeps everything, including the trainer's checkpoint in "train", by which
    // runTraining() knows to skip the short-window phase.
    if (previous == recordingHash)
        return;
    for (const char* name : {"data", "train-short", "train", "train.txt", "valid.txt", "init.json",
                             "warm_start.json", "short.json", "best.json"})
        std::filesystem::remove_all (root / name);
    std::filesystem::create_directories (root);
    // Written after the removal: if that is interrupted, the old stamp is still there and the next
    // run clears the folder again.
    std::ofstream (stamp) << recordingHash << '\n';
}

void printChecks (const CheckedRecording& c)
{
    const auto& a = c.alignment;
    std::printf ("checks passed: peak %.1f dBFS, noise floor %.1f dBFS, small-signal gain %+.2f dB, "
                 "top steps reduced by %.1f dB\n",
                 c.peakDb, c.noiseFloorDb, c.smallSignalGainDb, c.topReductionDb);
    std::printf ("alignment: latency %ld samples (sweep match %.3f; blips %ld; end %ld), polarity %s\n",
                 a.latency, a.sweepMatch, a.blipLatency, a.endLatency, a.isInverted ? "inverted" : "normal");
    std::printf ("replicate: the device against itself %.3f %% ESR\n", c.replicateEsr * 100.0);
}

nlohmann::json metadataFor (const TrainRequest& r, const CheckedRecording& c, const std::string& signalHash,
                            const nlohmann::json& warmStart, const CaptureQuality& q,
                            const TrainingOutcome& t)
{
    nlohmann::json bursts = nlohmann::json::array();
    // Both burst lists are read with one index, so modelBursts must hold at least as many entries
    // as deviceBursts, in the same order.
    for (size_t k = 0; k < q.deviceBursts.size(); ++k)
        bursts.push_back ({{"device_s", q.deviceBursts[k].recoverySeconds},
                           {"model_s", q.modelBursts[k].recoverySeconds},
                           {"device_extra_db", q.deviceBursts[k].extraReductionDb}});
    return {
        {"name", r.name},
        {"gear", r.gear},
        {"sample_rate", 48000},
        {"signal", {{"version", signalVersion}, {"hash", signalHash}}},
        {"latency_samples", c.alignment.latency},
        {"polarity_inverted", c.alignment.isInverted},
        {"small_signal_gain_db", c.smallSignalGainDb},
        {"noise_floor_db", c.noiseFloorDb},
        {"warm_start", warmStart},
        {"metrics",
         {{"esr", q.esr},
          {"replicate_esr", q.replicateEsr},
          {"static_error_db", q.staticErrorDb},
          {"recovery_error", q.recoveryError},
          {"hf_products_db", q.hfProductsDb},
          {"bursts", bursts},
          {"label", q.label}}},
        {"trainer", {{"program", "nvx30d-train"}, {"tool_version", NVX30D_VERSION}, {"epochs", t.epochs}}}};
}

nlohmann::json warmStartFile (const std::string& folder, const Recording& signal, const CheckedRecording& c,
                              unsigned threads)
{
    // This small file doubles as the mark that the choice is finished. When it exists the search
    // is skipped and init.json is taken to be in place.
    const auto path = std::filesystem::path (folder) / "warm_start.json";
    if (std::filesystem::exists (path))
        return nlohmann::json::parse (std::ifstream (path));
    const auto start = chooseWarmStart (signal.samples, c.aligned, threads);
    const nlohmann::json about = {
        {"shipped_model_index", start.modelIndex}, {"gain", start.gain}, {"esr", start.esr}};
    // The model goes to init.json first and the summary after it. A run stopped between the two
    // leaves no mark, so the next one chooses again instead of training from half a file.
    std::ofstream ((std::filesystem::path (folder) / "init.json").string()) << start.document.dump();
    std::ofstream (path.string()) << about.dump();
    return about;
}
/** Each phase of the trainer keeps its best epoch by the validation loss; the starting point,
    which it never scores, may be better still. The one with the best quality score is kept. */
std::pair<nlohmann::json, CaptureQuality> pickModel (const std::vector<std::string>& candidates,
                                                     const Recording& signal, const CheckedRecording& c)
{
    std::pair<nlohmann::json, CaptureQuality> best;
    double bestScore = 0.0;
    std::string kept;
    for (const auto& path : candidates)
    {
        // A phase may have exported nothing, for instance when no short-window model was written;
        // runTraining() has already thrown if the long phase's document is missing.
        if (!std::filesystem::exists (path))
            continue;
        auto model = nlohmann::json::parse (std::ifstream (path));
        // Done before measuring, so the score belongs to the very document that is returned and
        // written.
        removeRestOffset (model);
        auto quality = measureQuality (model, signal.samples, c.aligned, c.replicateEsr);
        const double score = qualityScore (quality);
        const auto name = std::filesystem::path (path).filename().string();
        std::printf ("candidate %s: score %.2f (lower is better)\n", name.c_str(), score);
        // A null document means nothing is kept yet, so the first candidate is taken whatever its
        // score. On a tie the earlier one in the list stays.
        if (best.first.is_null() || score < bestScore)
        {
            bestScore = score;
            best = {std::move (model), std::move (quality)};
            kept = name;
        }
    }
    std::printf ("kept %s\n", kept.c_str());
    return best;
}
} // namespace

void runTrainCommand (const TrainRequest& r)
{
    const auto began = Clock::now();
    // An existing output is parsed only to see that it can be read, and the result is dropped.
    // Doing it first refuses an unusable file before the minutes of training rather than after
    // them.
    if (std::filesystem::exists (r.out))
    {
        try
        {
            (void)nvx30d::model::readCaptureDocument (r.out);
        }
        catch (const std::exception& e)
        {
            throw Refusal (std::string (e.what()) + " (choose another --out)");
        }
    }
    const auto signal = readRecording (r.dry, "signal");
    const auto recording = readRecording (r.wet, "recording");
    const auto checked = checkRecording (signal, readSignalVersion (r.dry), recording);
    printChecks (checked);

    // Each position gets its own default folder, so training one does not clear another's:
    // "unit.json" at position 2 uses "unit.work/p2".
    const std::string folder =
        r.work.empty() ? withoutExtension (r.out) + ".work/p" + std::to_string (r.position) : r.work;
    // Has to come before warmStartFile(), which would otherwise reuse the choice made for another
    // recording.
    prepareWorkFolder (folder, hashSamples (recording.samples));
    const auto warmStart = warmStartFile (folder, signal, checked, r.threads);
    std::printf ("warm start: shipped model %d at gain %.3f, ESR %.2f %% before training\n",
                 warmStart["shipped_model_index"].get<int>(), warmStart["gain"].get<double>(),
                 warmStart["esr"].get<double>() * 100.0);
    // Counts the training sequences only, without the two validation passages; the trainer's batch
    // size is derived from it.
    const int numSequences = writeSequences (signal.samples, checked.aligned, folder);

    TrainingPlan plan;
    plan.trainer = r.trainer;
    plan.workFolder = folder;
    plan.initDocument = (std::filesystem::path (folder) / "init.json").string();
    plan.threads = r.threads;
    // The time left after the checks, less what measuring the candidates takes (about 40 s with
    // four captures side by side); the trainer starts no epoch it cannot finish in its share.
    const double spent = std::chrono::duration<double> (Clock::now() - began).count() / 60.0;
    // With 20 minutes asked and 1.5 spent, 17.5 go to the trainer. However little is left, it gets
    // at least a quarter of a minute.
    plan.minutes = std::max (0.25, r.minutes - spent - 1.0);
    // The progress goes to stderr, so the lines printed so far are pushed out first to appear
    // above it.
    std::fflush (stdout);
    const auto outcome = runTraining (plan, numSequences);

    // The order settles ties: the long phase's model, then the short phase's, then the untrained
    // starting point.
    const auto [model, quality] =
        pickModel ({outcome.bestDocument, outcome.shortWindowDocument, plan.initDocument}, signal, checked);
    // Carries the position too, so plots of one capture do not replace each other: "unit.json" at
    // position 2 gives "unit-p2.png".
    const auto plotPath = withoutExtension (r.out) + "-p" + std::to_string (r.position) + ".png";
    {
        // JUCE is up only inside these braces, for the drawing of the plot, and is shut down again
        // before the capture is written.
        juce::ScopedJuceInitialiser_GUI juce;
        plotQuality (quality, plotPath);
    }
    const auto metadata = metadataFor (r, checked, hashSamples (signal.samples), warmStart, quality, outcome);
    // Comes after the steps that can fail for want of a usable recording or model, so a throw from
    // any of them skips the write.
    writeCapture (r.out,
                  mergeIntoCapture (r.out, makeModelEntry (r.position, model, metadata), r.name, r.gear));

    const double total = std::chrono::duration<double> (Clock::now() - began).count();
    std::printf ("quality: %s (ESR %.2f %% against the replicate %.2f %%, static curve within %.2f dB, "
                 "recovery within %.0f %%, HF products %.1f dB)\n",
                 quality.label.c_str(), quality.esr * 100.0, quality.replicateEsr * 100.0,
                 quality.staticErrorDb, quality.recoveryError * 100.0, quality.hfProductsDb);
    std::printf ("wrote %s (position %d, %d epochs) and %s in %.1f minutes\n", r.out.c_str(), r.position,
                 outcome.epochs, plotPath.c_str(), total / 60.0);
}
} // namespace capture
