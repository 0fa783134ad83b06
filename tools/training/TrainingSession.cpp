/*
 * Runs the training from loaded data to written model documents. The constructor loads the
 * sequences, prepares the output paths and either restores the state from the checkpoint or builds
 * a fresh one; run() then alternates runEpoch, which updates the state, and writeOutputs, which
 * puts it on disk. The weights that count are those in the state: the trainer works on a copy that
 * has to be set again after an optimiser step. Shuffling draws from the generator in the state, so
 * the order of an epoch depends on the epochs before it.
 */
#include "TrainingSession.h"

#include "ModelDocument.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <thread>

namespace nvx30d::training
{

namespace
{
// The shift keeps the upper 53 of 64 bits, and the factor is 2^-53, so unit lies in [0, 1). A raw
// draw of 2^63 gives 0.5, the middle of low and high.
double uniform (std::mt19937_64& random, double low, double high)
{
    // 53 random bits; the standard distributions may differ between libraries, this may not.
    const double unit = static_cast<double> (random() >> 11) * (1.0 / 9007199254740992.0);
    return low + (high - low) * unit;
}

// Fisher-Yates from the back: position i-1 is swapped with one of the first i positions, itself
// included. A list of n entries takes n-1 draws; empty and single-entry lists take none.
void shuffle (std::vector<size_t>& order, std::mt19937_64& random)
{
    for (size_t i = order.size(); i > 1; --i)
        std::swap (order[i - 1], order[static_cast<size_t> (random() % i)]);
}

bool isFinite (const ParameterVector& v)
{
    return std::all_of (v.begin(), v.end(), [] (double x) { return std::isfinite (x); });
}

// The format must consume exactly one double. Longer output is cut to 63 characters, and
// non-finite values come out as text such as "nan".
std::string formatNumber (double value, const char* format = "%.6g")
{
    char buffer[64];
    std::snprintf (buffer, sizeof (buffer), format, value);
    return buffer;
}
} // namespace

// One draw per parameter, 6921 in all, so an added or removed draw changes the weights after it
// for a given seed. The bound is about 0.158. Values are rounded to float precision although they
// are stored as double.
ParameterVector makeInitialParameters (unsigned long long seed)
{
    std::mt19937_64 random (seed);
    const double bound = 1.0 / std::sqrt (static_cast<double> (numUnits));
    ParameterVector p{};
    for (auto& value : p)
        value = static_cast<float> (uniform (random, -bound, bound));
    return p;
}

// Works on the 40 consecutive rows of one gate: for the forget gate, firstRow is 40 and the
// entries are 6600 to 6639. With -1 to 1, unit 0 gets -1, unit 39 gets 1 and neighbours differ by
// 2/39. The two bias vectors are added together in the gate, so the second is cleared to leave the
// spread values as the effective bias.
void spreadGateBiases (ParameterVector& p, Gate gate, double low, double high) noexcept
{
    const int firstRow = static_cast<int> (gate) * numUnits;
    for (int j = 0; j < numUnits; ++j)
    {
        const double position = static_cast<double> (j) / (numUnits - 1);
        p[static_cast<size_t> (layout::biasIh + firstRow + j)] = low + (high - low) * position;
        p[static_cast<size_t> (layout::biasHh + firstRow + j)] = 0.0;
    }
}

// Keeps a copy of the options but a reference to the stream, which must outlive the session. The
// data is loaded first, so a bad list is reported before a folder is created.
TrainingSession::TrainingSession (const TrainingOptions& optionsToUse, std::ostream& logStream)
    : options (optionsToUse)
    , log (logStream)
{
    trainSequences = loadSequenceList (options.trainList, options.warmupSamples);
    validSequences = loadSequenceList (options.validList, options.warmupSamples);
    if (!options.highFrequencyList.empty())
        limitHighFrequencyTerm (trainSequences, options.highFrequencyList);

    std::error_code error;
    std::filesystem::create_directories (options.outDir, error);
    // The error code is not examined; what counts is whether the folder exists afterwards, be it
    // new or old.
    if (!std::filesystem::is_directory (options.outDir))
        throw TrainingError (options.outDir + ": cannot create output folder");
    // Checked after the output folder was created, so exporting into that folder works on a first
    // run. A bare file name has an empty parent and means the current directory. Testing here
    // reports a wrong path before an epoch is spent on it.
    const auto exportFolder = std::filesystem::path (options.exportPath).parent_path();
    if (!exportFolder.empty() && !std::filesystem::is_directory (exportFolder))
        throw TrainingError (options.exportPath + ": folder " + exportFolder.string() + " does not exist");

    checkpointPath = (std::filesystem::path (options.outDir) / "checkpoint.bin").string();
    lastPath = (std::filesystem::path (options.outDir) / "last.json").string();
    csvPath = (std::filesystem::path (options.outDir) / "log.csv").string();

    // An existing checkpoint takes precedence over the options for a fresh start: --init, the two
    // bias spreads, --lr and --seed are not consulted then.
    if (std::filesystem::exists (checkpointPath))
    {
        state = checkpoint::load (checkpointPath);
        resumed = true;
    }
    else
    {
        state.parameters = options.initPath.empty() ? makeInitialParameters (options.seed)
                                                    : modeldocument::load (options.initPath);
        if (options.forgetBiasSpread)
            spreadGateBiases (state.parameters, Gate::forget, options.forgetBiasSpread->first,
                              options.forgetBiasSpread->second);
        if (options.inputBiasSpread)
            spreadGateBiases (state.parameters, Gate::input, options.inputBiasSpread->first,
                              options.inputBiasSpread->second);
        // Gives the export something to write even if no epoch reaches a finite validation loss.
        state.bestParameters = state.parameters;
        state.schedule.learningRate = options.learningRate;
        // makeInitialParameters uses a generator of its own, so the shuffles for a seed are the
        // same whether the weights were drawn or loaded.
        state.random.seed (options.seed);
    }

    // More threads than blocks of lanes would only wait.
    const size_t largestGroup = std::max (static_cast<size_t> (options.batchSize), validSequences.size());
    // Rounds up to whole blocks of 8 lanes: a batch of 16 with 20 validation sequences gives (20 +
    // 7) / 8 = 3 threads at most. hardware_concurrency may return 0 when the count is unknown,
    // hence the lower limit of 1 below.
    const int usefulThreads = static_cast<int> ((largestGroup + numLanes - 1) / numLanes);
    const int requested = options.numThreads > 0
                              ? options.numThreads
                              : static_cast<int> (std::max (1u, std::thread::hardware_concurrency()));
    trainer = std::make_unique<BatchTrainer> (options.windowSamples, std::min (requested, usefulThreads),
                                              options.checkpointSamples);
}

// Trains once over all training sequences, then validates, then updates the best weights and the
// learning rate. It writes no files itself; run() passes the report to writeOutputs.
EpochReport TrainingSession::runEpoch()
{
    const auto started = std::chrono::steady_clock::now();
    std::vector<size_t> order (trainSequences.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    shuffle (order, state.random);

    EpochReport report;
    double lossSum = 0.0;
    long long numWindows = 0, numSampleSteps = 0;
    ParameterVector gradient{};
    const auto batchSize = static_cast<size_t> (options.batchSize);

    for (size_t first = 0; first < order.size(); first += batchSize)
    {
        std::vector<SequenceView> batch;
        int longest = 0;
        // The last batch may be smaller: 20 sequences with a batch size of 16 give batches of 16
        // and 4.
        for (size_t i = first; i < std::min (order.size(), first + batchSize); ++i)
        {
            batch.push_back (trainSequences[order[i]].getView());
            longest = std::max (longest, batch.back().length);
        }
        trainer->setParameters (state.parameters);
        trainer->startBatch (batch);
        trainer->warmUp (options.warmupSamples, options.loss);

        // Steps through the batch until its longest sequence ends. With a warm-up of 4096, windows
        // of 2048 and a longest length of 10000, the starts are 4096, 6144 and 8192, the last
        // window covering 1808 samples.
        for (int start = options.warmupSamples; start < longest; start += options.windowSamples)
        {
            const WindowLoss loss =
                trainer->trainWindow (start, options.windowSamples, options.loss, gradient);
            // Counts real samples only: in that example a sequence of 7000 adds 2048, 856 and then
            // 0, where the clamp catches the negative remainder. Windows dropped below still
            // count, as their work was done.
            for (const auto& s : batch)
                numSampleSteps += std::clamp (s.length - start, 0, options.windowSamples);
            // A window that produced no finite loss or gradient is dropped instead of poisoning the weights.
            if (!std::isfinite (loss.total) || !isFinite (gradient))
            {
                ++report.numSkippedSteps;
                continue;
            }
            // Clipping must follow the finite check and precede the step. The new weights then go
            // to the trainer, so the next window of the same batch already runs with them.
            clipGradientNorm (gradient, options.clipNorm);
            state.optimiser.step (state.parameters, gradient, state.schedule.learningRate);
            trainer->setParameters (state.parameters);
            lossSum += loss.total;
            ++numWindows;
        }
    }
    // Taken before validation, so the reported speed covers training alone.
    const double trainSeconds =
        std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();

    trainer->setParameters (state.parameters);
    std::vector<SequenceView> validViews;
    for (const auto& s : validSequences)
        validViews.push_back (s.getView());
    report.validation = trainer->evaluate (validViews, options.warmupSamples, options.loss);

    ++state.numEpochsDone;
    report.epoch = state.numEpochsDone;
    // A plain mean over the windows that led to a step, short ones weighing as much as full ones.
    // With none left it is NaN rather than a misleading zero.
    report.trainLoss = numWindows > 0 ? lossSum / static_cast<double> (numWindows) : std::nan ("");
    report.sampleStepsPerSecond =
        trainSeconds > 0.0 ? static_cast<double> (numSampleSteps) / trainSeconds : 0.0;

    const double validLoss = report.validation.loss;
    // A negative best loss means that none has been recorded yet. The strict comparison keeps the
    // earlier weights on a tie.
    if (std::isfinite (validLoss) && (state.bestValidationLoss < 0.0 || validLoss < state.bestValidationLoss))
    {
        state.bestValidationLoss = validLoss;
        state.bestParameters = state.parameters;
    }
    state.schedule.update (validLoss, options.plateauPatience, options.plateauFactor,
                           options.minLearningRate);
    // Read after the schedule update, so this is the rate the next epoch will use.
    report.learningRate = state.schedule.learningRate;
    return report;
}

void TrainingSession::writeOutputs (const EpochReport& report)
{
    checkpoint::save (checkpointPath, state);
    modeldocument::save (lastPath, state.parameters);
    // The exact comparison is intended: runEpoch copied this very double when the epoch became the
    // best. A NaN loss compares unequal, and then the export is written only if the file is
    // absent.
    if (state.bestValidationLoss == report.validation.loss || !std::filesystem::exists (options.exportPath))
        modeldocument::save (options.exportPath, state.bestParameters);

    // Must be asked before the stream is opened, because opening creates the file. A resumed run
    // finds the log and appends without a second header.
    const bool isNewLog = !std::filesystem::exists (csvPath);
    std::ofstream csv (csvPath, std::ios::app);
    if (isNewLog)
        csv << "epoch,train_loss,valid_loss,valid_esr,valid_esr_pe,lr,steps_per_s,elapsed_s\n";
    csv << report.epoch << ',' << formatNumber (report.trainLoss) << ','
        << formatNumber (report.validation.loss) << ',' << formatNumber (report.validation.esr) << ','
        << formatNumber (report.validation.preEmphasisedEsr) << ',' << formatNumber (report.learningRate)
        << ',' << formatNumber (report.sampleStepsPerSecond, "%.4g") << ','
        << formatNumber (report.elapsedSeconds, "%.0f") << '\n';
    if (!csv)
        throw TrainingError (csvPath + ": write failed");

    log << "epoch " << report.epoch << " train " << formatNumber (report.trainLoss, "%.5g") << " valid "
        << formatNumber (report.validation.loss, "%.5g") << " esr "
        << formatNumber (report.validation.esr, "%.5g") << " esr_pe "
        << formatNumber (report.validation.preEmphasisedEsr, "%.5g") << " lr "
        << formatNumber (report.learningRate, "%.4g") << " steps/s "
        << formatNumber (report.sampleStepsPerSecond, "%.3g") << " elapsed_s "
        << formatNumber (report.elapsedSeconds, "%.0f") << std::endl;
    if (report.numSkippedSteps > 0)
        log << "warning: epoch " << report.epoch << " skipped " << report.numSkippedSteps
            << " windows with a non-finite loss or gradient" << std::endl;
}

void TrainingSession::run()
{
    const auto started = std::chrono::steady_clock::now();
    if (resumed)
        log << "resuming from " << checkpointPath << " after epoch " << state.numEpochsDone << std::endl;
    log << "training on " << trainSequences.size() << " sequences, validating on " << validSequences.size()
        << ", " << trainer->getNumThreads() << " threads" << std::endl;

    int numEpochsThisRun = 0;
    // The limit counts epochs across resumed runs: with 100 allowed and 60 done, 40 more are
    // trained, and a finished run trains none.
    while (options.maxEpochs < 0 || state.numEpochsDone < options.maxEpochs)
    {
        EpochReport report = runEpoch();
        report.elapsedSeconds =
            std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
        // Saving comes before the time test, so the final epoch of a run is on disk too.
        writeOutputs (report);
        // The next epoch is started only if one of this run's average length still ends within
        // the budget, so a caller that plans around the budget is not kept waiting past it.
        const double secondsPerEpoch = report.elapsedSeconds / double (++numEpochsThisRun);
        // With a budget of 10 minutes and epochs of 150 s, the test after the third gives 450 +
        // 150 = 600, which is not above 600, so a fourth runs; after it, 750 ends the loop.
        if (options.maxMinutes >= 0.0 && report.elapsedSeconds + secondsPerEpoch > options.maxMinutes * 60.0)
            break;
    }
}

} // namespace nvx30d::training
