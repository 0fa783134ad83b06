#pragma once

#include "model/RT_LSTM.h"
#include "model/StateSettling.h"
#include "resources/Resources.h"

#include <array>
#include <functional>
#include <memory>
#include <string>

namespace nvx30d::processor
{
/** Runs read on engine and checks the model it leaves. Returns an empty string, or the reason
    the document was refused: the loader's message, or an input count other than 1 or 2, which
    the signal chain cannot run. Allocates; never throws. */
[[nodiscard]] std::string readModel (RT_LSTM& engine, const std::function<void (RT_LSTM&)>& read);

/** Copies of one parsed model in the states it settles to on noise at input levels from
    lowestLevelDb up in steps of levelStepDb (dBFS RMS), and in the state a new processor starts
    it from. A slow model remembers its input for longer than a transition's warm-up, so a model
    taking over starts from the copy nearest the level it is about to hear instead of from one
    fixed state. Read-only once made. */
class SettledModel
{
public:
    static constexpr int numLevels = model::numSettledLevels;
    static constexpr float lowestLevelDb = model::lowestSettledLevelDb;
    static constexpr float levelStepDb = model::settledLevelStepDb;

    /** Parses nothing: copies model into each of the given states. Message thread; allocates. */
    SettledModel (const RT_LSTM& model, const model::SettledStates& settledStates);

    /** Parses nothing: settles model (see model::settleModel), which takes 132,000 steps of the
        model. Message thread; allocates. */
    explicit SettledModel (const RT_LSTM& model);

    /** The copy settled at the level nearest rms (linear RMS amplitude). Any thread. */
    [[nodiscard]] const RT_LSTM& nearest (float rms) const noexcept;

    /** The copy that a model which has heard nothing yet (a new processor's first) starts from:
        the quietest, led to where quiet program material puts it. Any thread. */
    [[nodiscard]] const RT_LSTM& atStart() const noexcept { return *start; }

private:
    std::array<std::unique_ptr<RT_LSTM>, numLevels> states;
    std::unique_ptr<RT_LSTM> start;
};

/** One parsed model per model index, read-only once made. Processors share a set and switch
    between its models on the audio thread by copying weights, with no file and no parsing. */
class ModelSet
{
public:
    using Documents = std::array<resources::Resource, resources::numModels>;

    /** The embedded model documents, parsed at the first call; every later call returns the same
        set, for the rest of the process. Message thread. */
    static std::shared_ptr<const ModelSet> embedded();

    /** Parses documents[i] as the model of index i. A document that is refused is left out, with
        one line naming it and the reason on the standard error stream. Indices whose documents
        are the same bytes share one parsed model. The settled states of a document the build
        embeds come from the table written at build time; other documents are settled here, in
        some 15 ms each. Message thread; allocates. */
    static std::shared_ptr<const ModelSet> parse (const Documents& documents);

    /** Settles a parsed model: the states its copies start from. */
    using Settle = std::function<model::SettledStates (const RT_LSTM&)>;

    /** As parse (documents), with every model settled by settle instead, for models that start
        from other states than the built-in ones (captured models). */
    static std::shared_ptr<const ModelSet> parse (const Documents& documents, const Settle& settle);

    /** The model of a model index in the state a new processor starts it from (see
        SettledModel::atStart), or nullptr when it is missing. Any thread. */
    [[nodiscard]] const RT_LSTM* find (int modelIndex) const noexcept;

    /** The settled copies of the model of a model index, or nullptr when it is missing. Any thread. */
    [[nodiscard]] const SettledModel* findSettled (int modelIndex) const noexcept;

    using MeterGains = std::array<float, resources::numModels>;

    /** What the meter multiplies the output of a model index by before it compares it with the
        input: 1 unless withMeterGains() set another. Any thread. */
    [[nodiscard]] float getMeterGain (int modelIndex) const noexcept;

    /** This set's models, shared, with the meter gains given. Message thread; allocates. */
    [[nodiscard]] std::shared_ptr<const ModelSet> withMeterGains (const MeterGains& gains) const;

private:
    /** The settled model of an earlier index whose document has the same bytes, or nullptr. */
    [[nodiscard]] std::shared_ptr<const SettledModel> findSameDocument (const Documents& documents,
                                                                        int modelIndex) const;

    std::array<std::shared_ptr<const SettledModel>, resources::numModels> settledModels;
    MeterGains meterGains = []
    {
        MeterGains ones;
        ones.fill (1.0f);
        return ones;
    }();
};
} // namespace nvx30d::processor
