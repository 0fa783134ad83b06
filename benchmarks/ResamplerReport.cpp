// Compares sample-rate converters for the model stage's round trip from a host rate up to the
// models' 48 kHz and back: the cost per host sample and channel, and what reaches the model and
// the output (pass-band ripple to 20 kHz, the worst image or alias inside 20 kHz, the round
// trip's delay). Candidates are timed in interleaved rounds, so drifting load hits all alike.
// Usage: nvx30d_resampler_report [host rate, default 44100] [rounds, default 40]
#include "processor/PolyphaseResampler.h"

#include <soxr.h>
#include <speex/speex_resampler.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr int modelRate = 48000;
constexpr int blockSize = 512;
// worstSpurious ignores whatever folds to a frequency above this, so images and aliases between 20
// kHz and half the output rate don't count against a converter.
constexpr double bandEdgeHz = 20000.0;

/** One direction of a converter, streaming. */
class Stage
{
public:
    // Stages are held and destroyed through unique_ptr<Stage>, so the destructor must be virtual
    // for the library handles in the derived classes to be released.
    virtual ~Stage() = default;
    /** Converts count samples, appending what comes out to output. */
    virtual void process (const float* input, int count, std::vector<float>& output) = 0;
};

class SpeexStage : public Stage
{
public:
    SpeexStage (int inRate, int outRate, int quality)
    {
        int error = 0;
        state = speex_resampler_init (1, static_cast<spx_uint32_t> (inRate),
                                      static_cast<spx_uint32_t> (outRate), quality, &error);
        buffer.resize (4 * blockSize);
    }
    ~SpeexStage() override { speex_resampler_destroy (state); }

    void process (const float* input, int count, std::vector<float>& output) override
    {
        auto inCount = static_cast<spx_uint32_t> (count);
        // Goes in as the room in buffer and comes back as the number of samples written, which is
        // why the insert below can use it as a length.
        auto outCount = static_cast<spx_uint32_t> (buffer.size());
        speex_resampler_process_float (state, 0, input, &inCount, buffer.data(), &outCount);
        output.insert (output.end(), buffer.begin(), buffer.begin() + outCount);
    }

private:
    SpeexResamplerState* state = nullptr;
    std::vector<float> buffer;
};

class SoxrStage : public Stage
{
public:
    SoxrStage (int inRate, int outRate, unsigned long recipe)
    {
        const auto quality = soxr_quality_spec (recipe, 0);
        const auto io = soxr_io_spec (SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        // One thread, so the timed rounds compare work done on the calling thread.
        const auto runtime = soxr_runtime_spec (1);
        soxr_error_t error = nullptr;
        state = soxr_create (inRate, outRate, 1, &error, &io, &quality, &runtime);
        // Room for 8192 samples. Even the steepest ratio main allows, 8000 to 48000 Hz, turns a
        // block of 512 into 3072 on average, and the rest absorbs uneven output.
        buffer.resize (16 * blockSize);
    }
    ~SoxrStage() override { soxr_delete (state); }

    void process (const float* input, int count, std::vector<float>& output) override
    {
        size_t used = 0;
        size_t made = 0;
        // The end of the input is never signalled with a null input, so the last samples stay
        // inside the converter. measureQuality sees them as missing output and adds them to the
        // delay.
        soxr_process (state, input, static_cast<size_t> (count), &used, buffer.data(), buffer.size(), &made);
        output.insert (output.end(), buffer.begin(), buffer.begin() + static_cast<long> (made));
    }

private:
    soxr_t state = nullptr;
    std::vector<float> buffer;
};

class PolyphaseStage : public Stage
{
public:
    PolyphaseStage (const nvx30d::processor::PolyphaseResampler::Design& design, bool isUp)
    {
        // Both directions share one design, made for host to model, and the way down swaps its
        // factors: 160 up and 147 down for 44100 to 48000 Hz becomes 147 up and 160 down.
        const int upFactor = isUp ? design.upFactor : design.downFactor;
        const int downFactor = isUp ? design.downFactor : design.upFactor;
        resampler.prepare (design, upFactor, downFactor, 1, 4 * blockSize);
        buffer.resize (8 * blockSize);
    }

    void process (const float* input, int count, std::vector<float>& output) override
    {
        const int made = resampler.process (0, input, count, buffer.data(), static_cast<int> (buffer.size()));
        output.insert (output.end(), buffer.begin(), buffer.begin() + made);
    }

private:
    nvx30d::processor::PolyphaseResampler resampler;
    std::vector<float> buffer;
};

// Holds a factory instead of a stage because a stage carries filter history. Each quality
// measurement makes new ones, so that no earlier signal leaks into the result.
struct Candidate
{
    std::string name;
    std::function<std::unique_ptr<Stage> (int inRate, int outRate)> make;
};

/** Runs input through a stage in blocks. */
std::vector<float> convert (Stage& stage, const std::vector<float>& input)
{
    std::vector<float> output;
    // At 44100 Hz the timed noise of 11025 samples becomes about 12000, well within the 23074
    // reserved, so the vector need not grow while the clock runs.
    output.reserve (input.size() * 2 + 1024);
    // The last block may be shorter: 11025 samples make 21 blocks of 512 and one of 273. The stage
    // is not flushed at the end, so it can go on with the next call.
    for (size_t done = 0; done < input.size(); done += blockSize)
        stage.process (input.data() + done,
                       static_cast<int> (std::min<size_t> (blockSize, input.size() - done)), output);
    return output;
}

// The amplitude is 0.5, and the callers divide what they measure by the same 0.5 to get a gain.
// Change both together.
std::vector<float> tone (double hz, int rate, double seconds)
{
    std::vector<float> samples (static_cast<size_t> (seconds * rate));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<float> (0.5 * std::sin (2.0 * M_PI * hz * static_cast<double> (i) / rate));
    return samples;
}

/** Amplitude of the component at hz in one second of x from 0.5 s on (hz whole, so the
    components are orthogonal over the window). */
double amplitudeAt (const std::vector<float>& x, int rate, double hz)
{
    // Skipping half a second leaves out the converter's start-up. The window ends at 1.5 s and x
    // is read unchecked, so x must be at least that long; the 2 s tones leave half a second for
    // samples held back.
    const size_t start = static_cast<size_t> (rate / 2);
    std::complex<double> sum = 0.0;
    // Multiplying by a phasor that turns at -hz brings the wanted component to a constant that
    // adds up, while other whole frequencies cancel over the full second.
    const std::complex<double> step = std::polar (1.0, -2.0 * M_PI * hz / rate);
    std::complex<double> rotor = 1.0;
    for (size_t n = 0; n < static_cast<size_t> (rate); ++n)
    {
        sum += static_cast<double> (x[start + n]) * rotor;
        rotor *= step;
        // Repeated multiplication lets rounding errors change the phasor's length, so it is
        // brought back to 1 every 1024 samples.
        if (n % 1024 == 0)
            rotor /= std::abs (rotor);
    }
    // A real sine of amplitude A sums to A * rate / 2, hence the factor 2: 0.5 at 48000 Hz gives
    // 12000, and 2 * 12000 / 48000 is 0.5 again.
    return 2.0 * std::abs (sum) / rate;
}

/** Where hz lands after sampling at rate. */
double folded (double hz, int rate)
{
    // 43100 Hz sampled at 48000 Hz lies above 24000 and lands at 4900 Hz. Expects hz not to be
    // negative, so worstSpurious passes the absolute value.
    const double f = std::fmod (hz, static_cast<double> (rate));
    return f > rate / 2.0 ? rate - f : f;
}

double toDb (double ratio)
{
    // The floor keeps a ratio of 0 from becoming minus infinity; it gives -240 dB, the same value
    // Quality starts from.
    return 20.0 * std::log10 (std::max (ratio, 1e-12));
}

struct Quality
{
    double rippleDb = 0.0;
    double modelSpuriousDb = -240.0;
    double outputAliasDb = -240.0;
    // In samples at the host rate, for the whole round trip.
    double latencySamples = 0.0;
};

/** The worst component other than the tone that lands inside 20 kHz when a tone of hz at inRate
    goes through stage to outRate: the images around multiples of inRate, folded at outRate. */
double worstSpurious (const Candidate& candidate, int inRate, int outRate, double hz)
{
    auto stage = candidate.make (inRate, outRate);
    const auto output = convert (*stage, tone (hz, inRate, 2.0));
    double worst = 0.0;
    // For 1000 Hz from 44100 to 48000 Hz, n = 1 gives 43100 and 45100 Hz, which land at 4900 and
    // 2900 Hz.
    for (int n = 0; n <= 3; ++n)
        for (const double image : {n * inRate - hz, n * inRate + hz})
        {
            const double lands = folded (std::abs (image), outRate);
            // With n = 0 the negative frequency is only the mirror of the tone itself. The
            // positive one stays in, since a tone above half of outRate folds down as an alias.
            if (n == 0 && image < 0.0)
                continue;
            // A product that lands on the tone can't be told apart from it and would read as a
            // spurious level near 0 dB.
            if (lands > bandEdgeHz || std::abs (lands - hz) < 1.0)
                continue;
            worst = std::max (worst, amplitudeAt (output, outRate, lands) / 0.5);
        }
    return worst;
}

Quality measureQuality (const Candidate& candidate, int hostRate)
{
    Quality quality;
    // The round trip's gain across the band.
    double lowest = 1e9;
    double highest = -1e9;
    for (const double hz : {20.0, 100.0, 1000.0, 5000.0, 10000.0, 15000.0, 18000.0, 19000.0, 20000.0})
    {
        // Leaves out tones too close to half the host rate. At 44100 Hz the limit is 20286 Hz, so
        // all nine are measured; at 32000 Hz it is 14720 Hz, so 10000 Hz is the last.
        if (hz > 0.46 * hostRate)
            continue;
        auto upStage = candidate.make (hostRate, modelRate);
        auto downStage = candidate.make (modelRate, hostRate);
        const auto back = convert (*downStage, convert (*upStage, tone (hz, hostRate, 2.0)));
        const double gainDb = toDb (amplitudeAt (back, hostRate, hz) / 0.5);
        lowest = std::min (lowest, gainDb);
        highest = std::max (highest, gainDb);
    }
    // The distance from 0 dB, not the spread between the extremes: gains from -0.3 to 0.1 dB give
    // 0.3, and a constant gain error counts too.
    quality.rippleDb = std::max (std::abs (lowest), std::abs (highest));

    // Images of the host's band in what the model hears, and aliases of the model's whole band
    // (it makes harmonics up to 24 kHz) in what the host gets back.
    double modelWorst = 0.0;
    for (const double hz : {1000.0, 5000.0, 10000.0, 15000.0, 16000.0, 18000.0, 20000.0})
        modelWorst = std::max (modelWorst, worstSpurious (candidate, hostRate, modelRate, hz));
    double outputWorst = 0.0;
    for (const double hz : {1000.0, 10000.0, 20000.0, 22000.0, 23000.0, 23900.0})
        outputWorst = std::max (outputWorst, worstSpurious (candidate, modelRate, hostRate, hz));
    quality.modelSpuriousDb = toDb (modelWorst);
    quality.outputAliasDb = toDb (outputWorst);

    // The delay of an impulse through the round trip, counting the samples a converter holds
    // back as delay too (a plug-in must fill them).
    std::vector<float> impulse (static_cast<size_t> (hostRate / 2), 0.0f);
    // Placed a tenth of a second in, which the latency below subtracts again.
    impulse[static_cast<size_t> (hostRate / 10)] = 1.0f;
    auto upStage = candidate.make (hostRate, modelRate);
    auto downStage = candidate.make (modelRate, hostRate);
    const auto back = convert (*downStage, convert (*upStage, impulse));
    // Compares magnitudes, so a peak of negative sign is found as well.
    const auto peak = std::max_element (back.begin(), back.end(),
                                        [] (float a, float b) { return std::abs (a) < std::abs (b); });
    // If 22050 samples go in and 21950 come back, 100 are held back. With the peak 30 samples
    // after the impulse's position, the latency is 130.
    const double heldBack = static_cast<double> (impulse.size()) - static_cast<double> (back.size());
    quality.latencySamples = static_cast<double> (peak - back.begin()) + heldBack - hostRate / 10;
    return quality;
}

// Takes a copy, so the caller's order stays. An even count gives the upper of the two middle
// values, index 20 of 40; values must not be empty.
double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return values[values.size() / 2];
}
} // namespace

int main (int argc, char** argv)
{
    const int hostRate = argc > 1 ? std::atoi (argv[1]) : 44100;
    // At least one round, since median needs a value.
    const int rounds = argc > 2 ? std::max (1, std::atoi (argv[2])) : 40;
    // Text that is not a number reads as 0 and is refused here. The host rate must stay below the
    // model rate because the polyphase candidates tell the direction by which rate is lower.
    if (hostRate < 8000 || hostRate >= modelRate)
    {
        std::fprintf (stderr, "nvx30d_resampler_report: the host rate must be from 8000 to below %d\n",
                      modelRate);
        return 1;
    }

    std::vector<Candidate> candidates;
    for (const int quality : {3, 5, 8})
        candidates.push_back ({"speexdsp q" + std::to_string (quality), [quality] (int in, int out)
                               { return std::make_unique<SpeexStage> (in, out, quality); }});
    // The recipe is copied into the lambda under its own name, as the factory is called long after
    // this loop has ended.
    for (const auto& [name, recipe] : {std::pair<const char*, unsigned long>{"soxr LQ", SOXR_LQ},
                                       {"soxr MQ", SOXR_MQ},
                                       {"soxr HQ", SOXR_HQ}})
        candidates.push_back ({name, [recipe = recipe] (int in, int out)
                               { return std::make_unique<SoxrStage> (in, out, recipe); }});
    for (const double attenuation : {60.0, 80.0})
        candidates.push_back ({"polyphase " + std::to_string (static_cast<int> (attenuation)) + " dB",
                               [attenuation] (int in, int out)
                               {
                                   // The lower rate is the host's in either direction, so the up
                                   // and down stages are built from the same arguments.
                                   const int host = std::min (in, out);
                                   const auto design = nvx30d::processor::PolyphaseDesign::make (
                                       host, std::max (in, out), 20000.0 / 44100.0, attenuation, 1000);
                                   return std::make_unique<PolyphaseStage> (design, in < out);
                               }});

    // A fixed seed gives every candidate and every run of the same build the same noise.
    std::mt19937 generator (3);
    std::uniform_real_distribution<float> uniform (-0.5f, 0.5f);
    std::vector<float> noise (static_cast<size_t> (hostRate / 4));
    for (float& sample : noise)
        sample = uniform (generator);

    // Both lists follow the order of candidates, so index c means the same converter throughout.
    // The stages live through all rounds, which keeps their construction out of the timings.
    std::vector<std::unique_ptr<Stage>> ups;
    std::vector<std::unique_ptr<Stage>> downs;
    for (const auto& candidate : candidates)
    {
        ups.push_back (candidate.make (hostRate, modelRate));
        downs.push_back (candidate.make (modelRate, hostRate));
    }
    std::vector<std::vector<double>> times (candidates.size());
    for (int round = 0; round < rounds; ++round)
        for (size_t c = 0; c < candidates.size(); ++c)
        {
            const auto start = std::chrono::steady_clock::now();
            const auto back = convert (*downs[c], convert (*ups[c], noise));
            const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
            // Covers both conversions, divided by the host samples that went in, not by the
            // samples at 48 kHz.
            times[c].push_back (elapsed.count() / static_cast<double> (noise.size()));
        }

    std::printf ("Model-stage round trip %d Hz -> %d Hz -> %d Hz, one channel, blocks of %d\n", hostRate,
                 modelRate, hostRate, blockSize);
    std::printf ("cost: ns per host sample, median of %d interleaved rounds (the engine's step runs at "
                 "%.2f steps per host sample)\n",
                 rounds, static_cast<double> (modelRate) / hostRate);
    std::printf ("ripple: largest round-trip gain error to 20 kHz; to model: worst image inside 20 kHz at "
                 "%d Hz; to host: worst alias inside 20 kHz of model-rate tones up to 23.9 kHz\n\n",
                 modelRate);
    std::printf ("%-16s %8s %11s %12s %12s %10s %9s\n", "converter", "cost ns", "ripple dB", "to model dB",
                 "to host dB", "latency", "ms");
    for (size_t c = 0; c < candidates.size(); ++c)
    {
        // Measured after the timing and on new stages, so the timed ones and their history play no
        // part.
        const auto quality = measureQuality (candidates[c], hostRate);
        std::printf ("%-16s %8.1f %11.4f %12.1f %12.1f %10.1f %9.2f\n", candidates[c].name.c_str(),
                     median (times[c]), quality.rippleDb, quality.modelSpuriousDb, quality.outputAliasDb,
                     quality.latencySamples, 1000.0 * quality.latencySamples / hostRate);
    }
    return 0;
}
