// nvx30d-capture-fixture: makes recordings of the capture signal through a known device (the
// reference device at a position, or a feed-forward compressor of another design) with a chosen
// latency, gain, noise, clock drift and file rate, and compares a capture's models with that
// device on held-out material. For the tests and the known-answer measurement of the capture.

#include "AudioFile.h"
#include "FeedForwardCompressor.h"
#include "LevelingAmplifier.h"
#include "Measurements.h"
#include "model/CaptureDocument.h"
#include "model/RT_LSTM.h"
#include "ModelRun.h"
#include "RecoveryMeasurement.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sndfile.h>
#include <string>
#include <vector>

namespace
{
constexpr const char* usage =
    "usage: nvx30d-capture-fixture record --device D --in SIGNAL --out REC.wav [--latency N] [--gain-db G]\n"
    "                                     [--noise-db N] [--clip-db C] [--drift-ppm X] [--rate R] [--seed "
    "S]\n"
    "       nvx30d-capture-fixture compare --device D (--capture FILE.json [--position P] | --model "
    "DOC.json)\n"
    "                                      [--gain-db G]\n"
    "\n"
    "D is a reference device position 0 (SLOW) .. 5 (FAST) or \"ffc\" (a feed-forward compressor).\n"
    "record runs SIGNAL through D, scales by G dB, delays by N samples, adds white noise at N dBFS RMS,\n"
    "clips at C dBFS, resamples by 1 + X ppm (a drifting clock) and writes a float WAVE labelled at rate R.\n"
    "compare runs held-out program, tone bursts and steady tones through the capture's model for\n"
    "position P and through D (scaled by G dB) and prints the error figures.\n";

// Exits with status 2 without unwinding the stack. As it never returns, callers can treat the
// condition they tested as settled afterwards.
[[noreturn]] void fail (const std::string& message)
{
    std::fprintf (stderr, "nvx30d-capture-fixture: %s\n", message.c_str());
    std::exit (2);
}

// Returns a factory, so that each call builds a device with its own fresh state. The shared
// pointer in the closure keeps that device alive as long as the processor, and copies of the
// closure share it.
device::ProcessorFactory deviceFactory (const std::string& name, double gainDb)
{
    // An option that was not given arrives as 0 dB, which is a factor of 1; -6 dB gives about
    // 0.501.
    const auto gain = static_cast<float> (std::pow (10.0, gainDb / 20.0));
    if (name == "ffc")
        return [gain]
        {
            auto c = std::make_shared<capture::FeedForwardCompressor>();
            return device::Processor (
                [c, gain] (const float* in, float* out, long n)
                {
                    c->process (in, out, n);
                    for (long k = 0; k < n; ++k)
                        out[k] *= gain;
                });
        };
    const int position = std::atoi (name.c_str());
    // The test for an empty name is needed because atoi turns an empty string into 0, which is a
    // valid position.
    if (name.empty() || position < 0 || position > 5)
        fail ("--device must be 0..5 or ffc");
    return [position, gain]
    {
        auto d = std::make_shared<device::LevelingAmplifier> (position);
        return device::Processor (
            [d, gain] (const float* in, float* out, long n)
            {
                d->process (in, out, n);
                for (long k = 0; k < n; ++k)
                    out[k] *= gain;
            });
    };
}

/** The model a capture plays at a position, or a plain model document. */
device::ProcessorFactory modelFactory (std::map<std::string, std::string>& o)
{
    std::string text;
    // Looking up an absent option inserts an empty string, which is why the map is not const here.
    // A model document wins when both sources are given.
    if (!o["--model"].empty())
        text = nlohmann::json::parse (std::ifstream (o["--model"])).dump();
    else
    {
        const auto capture = nvx30d::model::readCaptureDocument (o["--capture"]);
        // The position is first mapped to an index into the models, since their order need not
        // follow the positions. Without the option, position 0 is asked for.
        text = capture.models[capture.modelForPosition (std::atoi (o["--position"].c_str()))].modelText;
    }
    return capture::engineFactory (text);
}

// Resamples by linear interpolation, where ratio is the number of input samples per output sample.
// A ratio above 1 shortens the signal: 1.0001 (100 ppm) turns 1000000 samples into 999900.
std::vector<float> resample (const std::vector<float>& x, double ratio)
{
    std::vector<float> y (size_t (double (x.size()) / ratio));
    for (size_t n = 0; n < y.size(); ++n)
    {
        const double t = double (n) * ratio;
        const auto k = size_t (t);
        const double f = t - double (k);
        // With a ratio of 1 or less, t can reach the last input sample, which has no right
        // neighbour; zero stands in for it.
        const float next = k + 1 < x.size() ? x[k + 1] : 0.0f;
        y[n] = static_cast<float> ((1.0 - f) * x[k] + f * next);
    }
    return y;
}

// Writes mono float samples as they are, including those beyond full scale. The rate goes only
// into the header and nothing is converted, so a recording can be labelled with a rate it was not
// made at.
void writeWav (const std::string& path, const std::vector<float>& samples, int rate)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open (path.c_str(), SFM_WRITE, &info);
    if (file == nullptr)
        fail ("cannot write " + path);
    sf_write_float (file, samples.data(), sf_count_t (samples.size()));
    sf_close (file);
}

// Applies the faults in the order a real chain would: the device and its gain, the delay, the
// noise, the clipping and last the clock. Noise therefore also covers the lead-in, clipping acts
// on signal plus noise, and the drift stretches the latency along with the rest.
int record (std::map<std::string, std::string>& o)
{
    auto x = audiofile::readAudioFile (o["--in"]).samples;
    // The device runs in place, so from here on x holds its scaled output and no longer the
    // signal.
    deviceFactory (o["--device"], std::atof (o["--gain-db"].c_str()))() (x.data(), x.data(), long (x.size()));
    // The delay is a run of zeros in front, so the recording grows by that many samples and loses
    // nothing at its end.
    std::vector<float> y (size_t (std::atol (o["--latency"].c_str())), 0.0f);
    y.insert (y.end(), x.begin(), x.end());
    if (!o["--noise-db"].empty())
    {
        // The seed is 0 when none is given, so a repeated run draws the same noise. The level is
        // the standard deviation: -60 dBFS gives 0.001.
        std::mt19937 random (unsigned (std::atoi (o["--seed"].c_str())));
        std::normal_distribution<float> noise (
            0.0f, float (std::pow (10.0, std::atof (o["--noise-db"].c_str()) / 20.0)));
        for (auto& s : y)
            s += noise (random);
    }
    if (!o["--clip-db"].empty())
    {
        const auto limit = float (std::pow (10.0, std::atof (o["--clip-db"].c_str()) / 20.0));
        // Clamping holds the excess at exactly the limit, which gives flat tops like those of a
        // real converter.
        for (auto& s : y)
            s = std::clamp (s, -limit, limit);
    }
    if (!o["--drift-ppm"].empty())
        y = resample (y, 1.0 + std::atof (o["--drift-ppm"].c_str()) * 1e-6);
    writeWav (o["--out"], y, o["--rate"].empty() ? 48000 : std::atoi (o["--rate"].c_str()));
    return 0;
}

// Makes four programs of 20 s, each louder than the last and from its own seed (9100 to 9103). The
// 96000 zeros after each part are 2 s at 48 kHz, in which the gain can recover before the next
// one.
std::vector<float> heldOutProgram()
{
    std::vector<float> x;
    unsigned seed = 9100;
    for (double rmsDb : {-30.0, -22.0, -16.0, -10.0})
    {
        auto part = device::makeProgramSignal (20.0, seed++, rmsDb);
        float peak = 0.0f;
        for (float s : part)
            peak = std::max (peak, std::abs (s));
        // Parts are only ever turned down: a peak of 1.78 halves the part, which also puts its RMS
        // below the requested level, while a peak under 0.89 leaves it alone.
        for (auto& s : part)
            s *= std::min (1.0f, 0.89f / peak);
        x.insert (x.end(), part.begin(), part.end());
        x.insert (x.end(), 96000, 0.0f);
    }
    return x;
}

int compare (std::map<std::string, std::string>& o)
{
    const double gainDb = std::atof (o["--gain-db"].c_str());
    // The gain scales only the device, as the model already contains the gain of the recording it
    // learned from. With a different value here the level difference counts as error in the
    // program figures.
    const auto reference = deviceFactory (o["--device"], gainDb);
    const auto model = modelFactory (o);

    const auto program = heldOutProgram();
    std::vector<float> target (program.size()), output (program.size());
    // Each call of a factory starts a new processor, so the program and the measurements below do
    // not inherit state from one another.
    reference() (program.data(), target.data(), long (program.size()));
    model() (program.data(), output.data(), long (program.size()));
    std::printf ("held-out program: ESR %.3f %%, pre-emphasised ESR %.3f %%\n",
                 100.0 * device::errorToSignalRatio (output, target),
                 100.0 * device::errorToSignalRatio (output, target, 0.85));

    for (const auto& stimulus : device::makeRecoveryStimuli (15.0))
    {
        const auto d = device::measureRecovery (reference, stimulus);
        const auto m = device::measureRecovery (model, stimulus);
        // The percentage is the model's deviation from the device: 1.1 s against 1.0 s prints as
        // +10.0 %.
        std::printf ("%-20s recovery device %.3f s model %.3f s (%+.1f %%), extra reduction %.2f / %.2f dB\n",
                     stimulus.name.c_str(), d.recoverySeconds, m.recoverySeconds,
                     100.0 * (m.recoverySeconds / d.recoverySeconds - 1.0), d.extraReductionDb,
                     m.extraReductionDb);
    }

    // Held 10 s, so the curve is the settled one also at a slow device's attack.
    constexpr double settleSeconds = 10.0;
    // Each side is measured against its own gain at amplitude 0.001 (-60 dBFS). A constant level
    // difference thus drops out of the static curve and shows only in the small-signal gains of
    // the last line.
    const double quietDevice = device::measureToneGainDb (reference, 0.001, settleSeconds);
    const double quietModel = device::measureToneGainDb (model, 0.001, settleSeconds);
    double worst = 0.0;
    // The margin of 0.01 keeps the step at 0 dBFS in, which makes 21 levels. The first one repeats
    // the quiet tone's amplitude, so its reduction is the zero point of the curve.
    for (double levelDb = -60.0; levelDb <= 0.01; levelDb += 3.0)
    {
        const double a = std::pow (10.0, levelDb / 20.0);
        const double d = quietDevice - device::measureToneGainDb (reference, a, settleSeconds);
        const double m = quietModel - device::measureToneGainDb (model, a, settleSeconds);
        worst = std::max (worst, std::abs (m - d));
        std::printf ("static %+5.0f dBFS: reduction device %5.2f dB model %5.2f dB\n", levelDb, d, m);
    }
    std::printf ("static curve: worst difference %.2f dB, small-signal gain device %.2f dB model %.2f dB\n",
                 worst, quietDevice, quietModel);
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
        fail (usage);
    const std::string command = argv[1];
    std::map<std::string, std::string> options;
    // Options are read as pairs of name and value after the command; a name given twice keeps its
    // last value.
    for (int i = 2; i + 1 < argc; i += 2)
        options[argv[i]] = argv[i + 1];
    try
    {
        if (command == "record")
            return record (options);
        if (command == "compare")
            return compare (options);
    }
    catch (const std::exception& e)
    {
        fail (e.what());
    }
    // Only an unknown command gets here, since both branches above return.
    fail (usage);
}
