#pragma once

#include "model/RT_LSTM.h"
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
        one line naming it and the reason on the standard error stream. Message thread; allocates. */
    static std::shared_ptr<const ModelSet> parse (const Documents& documents);

    /** The model of a model index, or nullptr when it is missing. Any thread. */
    [[nodiscard]] const RT_LSTM* find (int modelIndex) const noexcept;

private:
    std::array<std::unique_ptr<RT_LSTM>, resources::numModels> models;
};
} // namespace nvx30d::processor
