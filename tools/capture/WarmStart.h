#pragma once

#include <nlohmann/json.hpp>

#include <vector>

namespace capture
{
/** The shipped model a capture's fine-tuning starts from, brought to the recording's level. */
struct WarmStart
{
    int modelIndex = 0;      ///< shipped model index (0 FAST .. 5 SLOW)
    double gain = 1.0;       ///< level of the recording against that model's output
    double esr = 1.0;        ///< its error-to-signal ratio on the scoring excerpt, after the gain
    nlohmann::json document; ///< the starting weights
};

/** Scores every shipped model on an excerpt of the capture (staircase, validation passage and
    bursts), each at the output gain that fits the recording best, and returns the best one
    with that gain built into its weights. The network adds its input to its output, which a
    gain cannot scale; one unit, the one whose loss costs least, becomes a linear path that
    supplies the rest (weighing waveform and static curve). Uses up to `threads` threads. */
[[nodiscard]] WarmStart chooseWarmStart (const std::vector<float>& signal,
                                         const std::vector<float>& recording, unsigned threads);

/** The document with its output scaled by gain; with unit >= 0 that unit is rewired into a
    linear path of gain - 1 so the input added at the output is scaled too. */
[[nodiscard]] nlohmann::json scaleModelOutput (const nlohmann::json& document, double gain, int unit);
} // namespace capture
