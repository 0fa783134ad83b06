#include "processor/CaptureModels.h"

#include "model/CaptureDocument.h"
#include "processor/Positions.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

namespace nvx30d::processor
{
model::LstmState captureRestState (const RT_LSTM& model)
{
    auto engine = std::make_unique<RT_LSTM>();
    engine->copyModelFrom (model);
    engine->reset();
    std::vector<float> block (4800);
    for (int done = 0; done < captureRestSamples; done += static_cast<int> (block.size()))
    {
        std::fill (block.begin(), block.end(), 0.0f);
        engine->process (block.data(), block.data(), static_cast<int> (block.size()));
    }
    return engine->getState();
}

model::SettledStates settleCapturedModel (const RT_LSTM& model)
{
    return model::settleModelFrom (model, captureRestState (model));
}

namespace
{
/** The gain of a model from the state it starts in, for a 1 kHz tone at -40 dBFS RMS, well
    below where a leveler's knee falls. */
float smallSignalGain (const RT_LSTM& model)
{
    constexpr int length = 24000, measured = 4800;
    constexpr float amplitude = 0.01f * 1.41421356f;
    auto engine = std::make_unique<RT_LSTM>();
    engine->copyModelFrom (model);
    std::vector<float> tone (length), output (length);
    for (int k = 0; k < length; ++k)
        tone[static_cast<size_t> (k)] = amplitude * std::sin (juce::MathConstants<float>::twoPi * 1000.0f *
                                                              static_cast<float> (k) / 48000.0f);
    engine->process (tone.data(), output.data(), length);
    double in = 0.0, out = 0.0;
    for (int k = length - measured; k < length; ++k)
    {
        in += double (tone[static_cast<size_t> (k)]) * tone[static_cast<size_t> (k)];
        out += double (output[static_cast<size_t> (k)]) * output[static_cast<size_t> (k)];
    }
    return static_cast<float> (std::sqrt (out / in));
}

/** For each model index, what makes the meter read the captured model as it reads the built-in
    model of that index at rest: a device captured with 10 dB of make-up gain would otherwise
    hold the needle at rest through 10 dB of reduction, one captured 10 dB low show 10 dB of
    reduction in silence. Limited to +-40 dB, for a model that is all but silent. */
ModelSet::MeterGains meterGainsFor (const ModelSet& captured)
{
    const auto builtIn = ModelSet::embedded();
    // Positions without a model of their own share one, so each distinct model is run once.
    std::vector<std::pair<const RT_LSTM*, float>> measured;
    const auto gainOf = [&measured] (const RT_LSTM& model)
    {
        for (const auto& [known, gain] : measured)
            if (known == &model)
                return gain;
        measured.emplace_back (&model, smallSignalGain (model));
        return measured.back().second;
    };
    ModelSet::MeterGains gains;
    gains.fill (1.0f);
    for (int modelIndex = 0; modelIndex < resources::numModels; ++modelIndex)
    {
        const auto* capturedModel = captured.find (modelIndex);
        const auto* builtInModel = builtIn->find (modelIndex);
        if (capturedModel == nullptr || builtInModel == nullptr)
            continue;
        const float ratio = gainOf (*builtInModel) / gainOf (*capturedModel);
        gains[static_cast<size_t> (modelIndex)] =
            std::isfinite (ratio) ? juce::jlimit (0.01f, 100.0f, ratio) : 1.0f;
    }
    return gains;
}
} // namespace

CaptureModels makeCaptureModels (std::string text, const std::string& sourceName,
                                 const std::string& fallbackName)
{
    const auto capture = model::parseCaptureDocument (text, sourceName);
    // Positions that play the same captured model get the same bytes, which the set parses
    // and settles once.
    ModelSet::Documents documents;
    for (int position = 0; position < chain::numPositions; ++position)
    {
        const auto& modelText = capture.models[capture.modelForPosition (position)].modelText;
        documents[static_cast<size_t> (chain::positionAt (position).modelIndex)] = {
            modelText.data(), static_cast<int> (modelText.size())};
    }
    CaptureModels result;
    result.name = capture.name.empty() ? fallbackName : capture.name;
    const auto models = ModelSet::parse (documents, settleCapturedModel);
    result.models = models->withMeterGains (meterGainsFor (*models));
    result.documentText = std::move (text);
    return result;
}
} // namespace nvx30d::processor
