#pragma once

#include "model/LstmPaths.h"
#include "model/RecurrentStateDelay.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

class RT_LSTM;

namespace nvx30d::model
{

/** Thrown by RT_LSTM::load_json for a document whose weights have the wrong shape or a value
    that does not fit a 32-bit float. The message names the file, the key, and the expected and
    found shape or value. */
class ModelFormatError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

/** Read-only view of the weights of one model slot, indexed as in the model document.
    Valid while the engine it came from lives; a later load changes what it shows. */
class LstmWeightsView
{
public:
    /** Number of inputs of the slot (1, 2 or 3). */
    [[nodiscard]] int getNumInputs() const noexcept { return numInputs; }

    /** W_g[input][unit]: the document's "rec.weight_ih_l0" row (block of g) * 40 + unit, column input. */
    [[nodiscard]] float getKernel (LstmGate gate, int input, int unit) const noexcept
    {
        return kernel[input * lstmGateRows + lstmGateColumn (gate, unit)];
    }

    /** U_g[hidden][unit]: the document's "rec.weight_hh_l0" row (block of g) * 40 + unit, column hidden. */
    [[nodiscard]] float getRecurrent (LstmGate gate, int hidden, int unit) const noexcept
    {
        return recurrent[hidden * lstmGateRows + lstmGateColumn (gate, unit)];
    }

    /** b_g[unit]: the sum of both bias vectors of the document at (block of g) * 40 + unit. */
    [[nodiscard]] float getBias (LstmGate gate, int unit) const noexcept
    {
        return bias[lstmGateColumn (gate, unit)];
    }

    /** w[unit]: entry unit of row 0 of "lin.weight". */
    [[nodiscard]] float getDense (int unit) const noexcept { return dense[unit]; }

    /** Entry 0 of "lin.bias". */
    [[nodiscard]] float getDenseBias() const noexcept { return *denseBias; }

private:
    friend class ::RT_LSTM;

    template <int n>
    explicit LstmWeightsView (const LstmSlot<n>& slot) noexcept
        : numInputs (n)
        , kernel (&slot.kernel[0][0])
        , recurrent (&slot.recurrent[0][0])
        , bias (slot.bias)
        , dense (slot.dense)
        , denseBias (&slot.denseBias)
    {
    }

    int numInputs;
    const float* kernel;
    const float* recurrent;
    const float* bias;
    const float* dense;
    const float* denseBias;
};

} // namespace nvx30d::model

/** The neural model engine: a 40-unit LSTM layer, a dense layer with one output, and the input
    sample added to that output. Holds three model slots, for networks of 1, 2 and 3 inputs; a
    load fills the slot its document names. All weights and states live inside the object
    (92 kB), none on the heap.

    Used by one thread at a time: the processor calls process, reset and load_json one after
    another from its audio callback. process and reset are real-time safe; load_json is not.
    Everything is zero at construction, so an engine that was never loaded passes its input
    through unchanged. */
class RT_LSTM
{
public:
    /** An engine on the fastest path this CPU supports. */
    RT_LSTM() noexcept;

    /** An engine on the given path (the default one when this CPU does not support it); tests
        and benchmarks use it to run every path. */
    explicit RT_LSTM (nvx30d::model::LstmPath path) noexcept;

    /** The path this engine runs on. */
    [[nodiscard]] nvx30d::model::LstmPath getPath() const noexcept { return kernels->path; }

    /** Runs the 1-input slot: output[k] = network (input[k]) + input[k] for k < numSamples.
        input and output may be the same buffer. numSamples <= 0 does nothing. Real-time safe:
        no allocation, no locks, no system calls. */
    void process (const float* input, float* output, int numSamples) noexcept;

    /** Runs the 2-input slot with the audio as input 0 and the conditioning value as input 1.
        When conditioning differs from the previous call's value (NaN always differs), input 1
        ramps linearly from the previous value to the new one across the block, reaching it on
        the last sample; otherwise it is constant. The new value is recorded even when
        numSamples <= 0, and then nothing is processed. input and output may be the same
        buffer. Real-time safe. */
    void process (const float* input, float conditioning, float* output, int numSamples) noexcept;

    /** Clears the hidden and cell states of the active slot: the 1-input slot when the input size
        is 1, otherwise the 2-input slot. Keeps the weights and the conditioning ramp. Real-time safe. */
    void reset() noexcept;

    /** The rate every model was trained at. */
    static constexpr double trainingSampleRate = 48000.0;

    /** Sets the rate process() runs at; trainingSampleRate at construction. Above the training
        rate each step starts from the state of sampleRate / trainingSampleRate samples back
        (interpolated between whole samples), so the model keeps the time constants it was
        trained with. At the training rate and below, every step starts from the previous one:
        below it, the caller must resample to the training rate. Clears the state history;
        call it before processing, then reset(). Real-time safe. */
    void setSampleRate (double sampleRate) noexcept;

    /** Reads the model document in the file at path (narrow platform encoding) into the slot its
        "/model_data/input_size" names (1, 2 or 3), and sets the input size. An input size outside
        1 to 3 is stored and no weights are read. Leaves the states and the conditioning ramp alone.

        The whole document is checked before anything is written, so a load that throws changes
        nothing. Throws:
        - nlohmann::json::parse_error for a file that cannot be opened, is empty or is not JSON;
        - nlohmann::json::type_error with the library's message ("type must be number, but is
          null", "type must be array, but is string", ...) for a missing key or a value of the
          wrong JSON type;
        - other nlohmann::json::exception types where the path itself cannot be followed (a
          "model_data" or "state_dict" that is an array, for example);
        - nvx30d::model::ModelFormatError for a matrix or vector of the wrong shape, a weight that
          does not fit a 32-bit float, or an input size that does not fit an int;
        - std::bad_alloc when memory runs out.
        Nothing else escapes, so catching nlohmann::json::exception and ModelFormatError (both
        derive from std::exception) covers every bad document.

        Not real-time safe: reads the file and allocates. Must not run while process runs. */
    void load_json (const char* path);

    /** Reads a model document held in memory, exactly as load_json reads one from a file, with
        the same exceptions. name stands for the file path in the messages. Not real-time safe. */
    void load_json_text (const char* text, std::size_t numBytes, const char* name);

    /** Takes the input size and the weights and states of source's active slot; above the
        training rate the whole state history is set to that state. The other slots, the
        conditioning ramp and the sample rate stay as they were. Real-time safe: copies one slot, no
        allocation. */
    void copyModelFrom (const RT_LSTM& source) noexcept;

    /** The hidden and cell states of the active slot (the 1-input slot when the input size is 1,
        otherwise the 2-input slot). Real-time safe. */
    [[nodiscard]] nvx30d::model::LstmState getState() const noexcept;

    /** Sets the hidden and cell states of the active slot, as reset() clears them; above the
        training rate the whole state history is set to that state. Real-time safe. */
    void setState (const nvx30d::model::LstmState& state) noexcept;

    /** The transpose of a matrix given as rows: element [c][r] of the result is m[r][c]. The
        number of columns is that of the first row; a shorter later row throws std::out_of_range.
        An empty matrix gives an empty result. Allocates. */
    [[nodiscard]] static std::vector<std::vector<float>> transpose (const std::vector<std::vector<float>>& m);

    /** The "input_size" of the last loaded document; 1 at construction. */
    [[nodiscard]] int getInputSize() const noexcept { return inputSize; }

    /** The weights of the slot with numInputs inputs (1, 2 or 3); other values give the 1-input slot. */
    [[nodiscard]] nvx30d::model::LstmWeightsView getSlotWeights (int numInputs) const noexcept;

private:
    /** The step code of the chosen path, fixed at construction. */
    const nvx30d::model::LstmKernels* kernels;

    void loadDocument (nlohmann::json& document, const char* name);

    /** The state history the steps read: none at the training rate, nor at whole multiples of it,
        where the interleaved chains take its place. */
    [[nodiscard]] nvx30d::model::RecurrentStateDelay* activeStateDelay() noexcept
    {
        return numChains == 0 && stateDelay.isActive() ? &stateDelay : nullptr;
    }

    /** Moves the first chain of the next block on by the steps of this one. */
    void advanceChains (int numSamples) noexcept;

    /** Sets every interleaved chain in use to state, and the next block to start at the first. */
    void fillChains (const nvx30d::model::LstmState& state) noexcept;

    int inputSize = 1;

    float previousConditioning = 0.0f;
    float rampStep = 0.0f;
    bool isRamping = false;

    nvx30d::model::LstmSlot<1> slot1;
    nvx30d::model::LstmSlot<2> slot2;
    nvx30d::model::LstmSlot<3> slot3;

    // Past states of the active slot, used only at rates above the training rate that are not
    // whole multiples of it.
    nvx30d::model::RecurrentStateDelay stateDelay;

    // At a whole multiple of the training rate, the state of each of its interleaved chains of
    // steps; the block's steps run on them in turn from nextChain.
    nvx30d::model::LstmState chains[nvx30d::model::RecurrentStateDelay::maxDelay];
    int numChains = 0;
    int nextChain = 0;
};
