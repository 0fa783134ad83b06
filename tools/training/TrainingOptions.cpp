/*
 * Turns the command-line words after the program name into a filled TrainingOptions. A table maps
 * option names to small setters that share one result object; the parsing loop looks up a name,
 * hands the following word to its setter and moves on. Numeric setters go through helpers that
 * accept a text only if it was read to its end, then check the range, so a bad value ends the
 * parse with a TrainingError naming the option. The required paths are checked last, after the
 * whole line has been read, which is why a help request can return before that check.
 */
#include "TrainingOptions.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>

namespace nvx30d::training
{

namespace
{
// 350 s at 48 kHz; a block of 8 sequences holds 96 bytes per window sample besides its segment.
constexpr int maxWindowSamples = 1 << 24;

// Accepts the text only if strtod consumed all of it: "0.5x" stops at the x and is rejected. The
// empty text needs its own test because end then equals the end of the text although nothing was
// read. strtod also understands "nan" and "inf", which the isfinite test turns away.
double parseDouble (const std::string& option, const std::string& text)
{
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so a value left by an
    // earlier call would otherwise be taken for a failure here.
    errno = 0;
    const double value = std::strtod (text.c_str(), &end);
    if (text.empty() || end != text.c_str() + text.size() || errno != 0 || !std::isfinite (value))
        throw TrainingError (option + ": expected a number, found '" + text + "'");
    return value;
}

// Base 10 is fixed, so "010" is ten and not octal. "1e6" and "16.0" are rejected, as strtoll stops
// before the end of the text; a number too large for long long is caught through errno.
long long parseInteger (const std::string& option, const std::string& text)
{
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll (text.c_str(), &end, 10);
    if (text.empty() || end != text.c_str() + text.size() || errno != 0)
        throw TrainingError (option + ": expected an integer, found '" + text + "'");
    return value;
}

// Both bounds are inclusive. A NaN would pass, since both comparisons are false for it, so callers
// must hand in finite values, as parseDouble guarantees. The wording in what is independent of low
// and high and has to be changed along with them.
void requireRange (const std::string& option, double value, double low, double high, const char* what)
{
    if (value < low || value > high)
        throw TrainingError (option + ": " + std::to_string (value) + " is out of range, expected " + what);
}

// The range check comes before the narrowing to int, so low and high must themselves fit an int.
// Comparing as double loses nothing that matters: the limits used below are at most 2^24, far
// below where doubles stop holding integers exactly.
int parseCount (const std::string& option, const std::string& text, long long low, long long high,
                const char* what)
{
    const long long value = parseInteger (option, text);
    requireRange (option, static_cast<double> (value), static_cast<double> (low), static_cast<double> (high),
                  what);
    return static_cast<int> (value);
}

/** "LO:HI", each within +-100. */
std::pair<double, double> parseSpread (const std::string& option, const std::string& text)
{
    // Splits at the first colon, so "-1:2" gives -1 and 2, while "1:2:3" leaves "2:3" for the
    // second number and fails there. A missing side is an empty text, which parseDouble rejects.
    // The order is not checked: "2:-1" is accepted and describes a falling spread.
    const auto colon = text.find (':');
    if (colon == std::string::npos)
        throw TrainingError (option + ": expected LO:HI, found '" + text + "'");
    const double low = parseDouble (option, text.substr (0, colon));
    const double high = parseDouble (option, text.substr (colon + 1));
    requireRange (option, low, -100.0, 100.0, "-100 to 100");
    requireRange (option, high, -100.0, 100.0, "-100 to 100");
    return {low, high};
}
} // namespace

// The defaults and option names in this text are typed by hand; a change to TrainingOptions or to
// the setter table has to be repeated here.
const char* getTrainingUsage() noexcept
{
    return "usage: nvx30d-train --train LIST --valid LIST --out-dir DIR --export FILE.json\n"
           "       [--threads N] [--window 2048] [--checkpoint-every 4096] [--batch 16]\n"
           "       [--warmup 4096] [--lr 0.005]\n"
           "       [--epochs N] [--minutes M] [--pre-emphasis 0.85] [--dc-weight W]\n"
           "       [--envelope-weight W] [--envelope-ms 10] [--envelope-floor-db -60]\n"
           "       [--cell-weight W] [--cell-limit 3] [--hf-weight W] [--hf-list LIST]\n"
           "       [--clip 1.0] [--seed S]\n"
           "       [--init DOC.json] [--forget-bias-spread LO:HI] [--input-bias-spread LO:HI]\n"
           "       [--plateau-patience P] [--plateau-factor F] [--min-lr 1e-6]\n"
           "Trains the 40-unit LSTM model on input/target pairs; LIST holds one\n"
           "'input-path target-path' pair (.f32 or .wav, mono, 48 kHz) per line.\n"
           "Resumes from DIR/checkpoint.bin when it exists. See tools/training/README.md.\n";
}

// Stops at the first error. An option given twice keeps its last value, because the later setter
// call overwrites the earlier one.
TrainingOptions parseTrainingOptions (const std::vector<std::string>& arguments)
{
    TrainingOptions o;
    using Setter = std::function<void (const std::string&, const std::string&)>;
    // The setters capture o by reference, so the table must not outlive this call. Their first
    // argument is the option name, used for error messages; the plain path setters ignore it. A
    // new option needs an entry here, a field in TrainingOptions and a line in the usage text.
    const std::map<std::string, Setter> setters{
        {"--train", [&] (const auto&, const auto& v) { o.trainList = v; }},
        {"--valid", [&] (const auto&, const auto& v) { o.validList = v; }},
        {"--out-dir", [&] (const auto&, const auto& v) { o.outDir = v; }},
        {"--export", [&] (const auto&, const auto& v) { o.exportPath = v; }},
        {"--init", [&] (const auto&, const auto& v) { o.initPath = v; }},
        {"--hf-list", [&] (const auto&, const auto& v) { o.highFrequencyList = v; }},
        {"--threads",
         [&] (const auto& n, const auto& v) { o.numThreads = parseCount (n, v, 1, 1024, "1 to 1024"); }},
        {"--window", [&] (const auto& n, const auto& v)
         { o.windowSamples = parseCount (n, v, 1, maxWindowSamples, "1 to 16777216"); }},
        {"--checkpoint-every", [&] (const auto& n, const auto& v)
         { o.checkpointSamples = parseCount (n, v, 32, 1 << 20, "32 to 1048576"); }},
        {"--batch",
         [&] (const auto& n, const auto& v) { o.batchSize = parseCount (n, v, 1, 4096, "1 to 4096"); }},
        {"--warmup", [&] (const auto& n, const auto& v)
         { o.warmupSamples = parseCount (n, v, 0, 1 << 24, "0 to 16777216"); }},
        {"--lr",
         [&] (const auto& n, const auto& v)
         {
             o.learningRate = parseDouble (n, v);
             // The field is already assigned when the check runs; that does no harm, as a throw
             // discards the whole result object.
             requireRange (n, o.learningRate, 1.0e-12, 1.0, "above 0, at most 1");
         }},
        {"--epochs",
         [&] (const auto& n, const auto& v)
         {
             o.maxEpochs = parseInteger (n, v);
             // The lower bound of 1 means the negative "no limit" default cannot be typed in;
             // leaving the option out is how to get an unlimited run. The same holds for
             // --minutes.
             requireRange (n, static_cast<double> (o.maxEpochs), 1.0, 1.0e12, "1 or more");
         }},
        {"--minutes",
         [&] (const auto& n, const auto& v)
         {
             o.maxMinutes = parseDouble (n, v);
             // Zero is a valid budget: the session tests the time after an epoch, so one epoch is
             // still trained if the epoch limit allows it.
             requireRange (n, o.maxMinutes, 0.0, 1.0e9, "0 or more");
         }},
        {"--pre-emphasis",
         [&] (const auto& n, const auto& v)
         {
             o.loss.preEmphasis = parseDouble (n, v);
             requireRange (n, o.loss.preEmphasis, 0.0, 1.0, "0 to 1");
         }},
        {"--dc-weight",
         [&] (const auto& n, const auto& v)
         {
             o.loss.dcWeight = parseDouble (n, v);
             requireRange (n, o.loss.dcWeight, 0.0, 1.0e6, "0 or more");
         }},
        {"--envelope-weight",
         [&] (const auto& n, const auto& v)
         {
             o.loss.envelopeWeight = parseDouble (n, v);
             requireRange (n, o.loss.envelopeWeight, 0.0, 1.0e6, "0 or more");
         }},
        {"--hf-weight",
         [&] (const auto& n, const auto& v)
         {
             o.loss.highFrequencyWeight = parseDouble (n, v);
             requireRange (n, o.loss.highFrequencyWeight, 0.0, 1.0e6, "0 or more");
         }},
        {"--envelope-ms",
         [&] (const auto& n, const auto& v)
         {
             o.loss.envelopeMs = parseDouble (n, v);
             // At 48 kHz the bounds span 0.48 samples to 4.8 million samples; the default of 10 ms
             // is 480 samples.
             requireRange (n, o.loss.envelopeMs, 0.01, 1.0e5, "0.01 to 100000");
         }},
        {"--envelope-floor-db",
         [&] (const auto& n, const auto& v)
         {
             o.loss.envelopeFloorDb = parseDouble (n, v);
             requireRange (n, o.loss.envelopeFloorDb, -200.0, 0.0, "-200 to 0");
         }},
        {"--cell-weight",
         [&] (const auto& n, const auto& v)
         {
             o.loss.cellWeight = parseDouble (n, v);
             requireRange (n, o.loss.cellWeight, 0.0, 1.0e6, "0 or more");
         }},
        {"--cell-limit",
         [&] (const auto& n, const auto& v)
         {
             o.loss.cellLimit = parseDouble (n, v);
             requireRange (n, o.loss.cellLimit, 0.0, 1.0e6, "0 or more");
         }},
        {"--clip",
         [&] (const auto& n, const auto& v)
         {
             o.clipNorm = parseDouble (n, v);
             requireRange (n, o.clipNorm, 0.0, 1.0e12, "0 or more");
         }},
        {"--seed",
         [&] (const auto& n, const auto& v)
         {
             const auto seed = parseInteger (n, v);
             // The seed is read as a signed number, so the upper bound sits just below the long
             // long maximum of about 9.22e18. With negatives refused, the cast to unsigned keeps
             // the value.
             requireRange (n, static_cast<double> (seed), 0.0, 9.0e18, "0 or more");
             o.seed = static_cast<unsigned long long> (seed);
         }},
        {"--forget-bias-spread",
         [&] (const auto& n, const auto& v) { o.forgetBiasSpread = parseSpread (n, v); }},
        {"--input-bias-spread",
         [&] (const auto& n, const auto& v) { o.inputBiasSpread = parseSpread (n, v); }},
        {"--plateau-patience", [&] (const auto& n, const auto& v)
         { o.plateauPatience = parseCount (n, v, 0, 1000000, "0 or more"); }},
        {"--plateau-factor",
         [&] (const auto& n, const auto& v)
         {
             o.plateauFactor = parseDouble (n, v);
             requireRange (n, o.plateauFactor, 1.0e-6, 1.0, "above 0, at most 1");
         }},
        {"--min-lr",
         [&] (const auto& n, const auto& v)
         {
             o.minLearningRate = parseDouble (n, v);
             requireRange (n, o.minLearningRate, 0.0, 1.0, "0 to 1");
         }},
    };

    for (size_t i = 0; i < arguments.size(); ++i)
    {
        const std::string& name = arguments[i];
        if (name == "--help" || name == "-h")
        {
            // Returns with the required paths possibly still empty, so the caller must test
            // isHelpRequested before using anything else. Options to the left of --help have been
            // parsed by then and may already have thrown.
            o.isHelpRequested = true;
            return o;
        }
        // Names must match exactly: there are no abbreviations, and "--lr=0.01" is an unknown
        // option.
        const auto setter = setters.find (name);
        if (setter == setters.end())
            throw TrainingError ("unknown option '" + name + "' (see --help)");
        if (i + 1 >= arguments.size())
            throw TrainingError (name + ": missing value");
        // The next word is taken as the value whatever it looks like, which lets
        // "--envelope-floor-db -60" work. It also means that "--train --help" sets the list path
        // to "--help". The increment here, together with the loop's own, steps over the pair.
        setter->second (name, arguments[++i]);
    }

    const std::pair<const char*, const std::string*> required[] = {{"--train", &o.trainList},
                                                                   {"--valid", &o.validList},
                                                                   {"--out-dir", &o.outDir},
                                                                   {"--export", &o.exportPath}};
    // An option that was given with an empty value counts as missing, just like one that was left
    // out.
    for (const auto& [name, value] : required)
        if (value->empty())
            throw TrainingError (std::string (name) + " is required (see --help)");
    return o;
}

} // namespace nvx30d::training
