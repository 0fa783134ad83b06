/*
 * Loads LSTM weights from a JSON document and runs audio blocks through them, with one fixed-size
 * slot per input count. A load parses the document, checks every weight into heap vectors, then
 * transposes them into a slot and records the input size last. Processing passes the slot and the
 * block to the kernels of the chosen path, then moves the chain index on. The sample rate decides
 * where a step finds its earlier state: in the slot, in the delay history or in interleaved
 * chains. Code that replaces the slot's state must therefore refill the other two as well.
 */
#include "model/RT_LSTM.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>

using nvx30d::model::lstmGateRows;
using nvx30d::model::lstmHiddenSize;
using nvx30d::model::LstmSlot;
using nvx30d::model::ModelFormatError;

namespace
{
using Matrix = std::vector<std::vector<float>>;
using Vector = std::vector<float>;

constexpr const char* inputSizePointer = "/model_data/input_size";
// Unlike the pointer above, these are bare member names that lookUp places under "/state_dict/".
// JSON pointers split only at slashes, so the dots belong to the name.
constexpr const char* kernelKey = "rec.weight_ih_l0";
constexpr const char* recurrentKey = "rec.weight_hh_l0";
constexpr const char* inputBiasKey = "rec.bias_ih_l0";
constexpr const char* hiddenBiasKey = "rec.bias_hh_l0";
constexpr const char* denseKey = "lin.weight";
constexpr const char* denseBiasKey = "lin.bias";

/** The weights of a document, converted and checked, before any of them reaches a slot. */
struct CheckedWeights
{
    // Both matrices keep the document's layout, one row per gate unit, until writeSlot transposes
    // them.
    Matrix kernel;
    Matrix recurrent;
    // Holds the sum of the document's two bias vectors.
    Vector bias;
    Vector dense;
    float denseBias = 0.0f;
};

// Keeps a reference to the document, which must outlive the reader. Lookups may insert nulls into
// it, so it cannot be const.
class DocumentReader
{
public:
    DocumentReader (const char* pathToUse, nlohmann::json& documentToUse)
        : path (pathToUse)
        , document (documentToUse)
    {
    }

    /** The input size, converted as the library converts numbers to int. */
    int readInputSize()
    {
        // The non-const subscript inserts null for a missing key, so the conversion reports
        // "type must be number, but is null", the library's own message.
        nlohmann::json& value = document[nlohmann::json::json_pointer (inputSizePointer)];

        // The library converts a fractional number with a plain cast, which is undefined
        // outside the range of int.
        if (value.is_number_float())
        {
            // The conversion drops the fraction, so the bounds lie one beyond each end:
            // 2147483647.5 passes and becomes 2147483647, while 2147483648.0 fails. Likewise 1.9
            // is read as input size 1.
            const double number = value.get<double>();
            if (!(number > static_cast<double> (INT_MIN) - 1.0 &&
                  number < static_cast<double> (INT_MAX) + 1.0))
                fail (std::string (inputSizePointer) + " is " + value.dump() + ", which does not fit an int");
        }

        return value.get<int>();
    }

    /** Reads and checks every weight of a model with numInputs inputs. */
    CheckedWeights readWeights (int numInputs)
    {
        CheckedWeights weights;
        weights.kernel = readMatrix (kernelKey, lstmGateRows, numInputs);
        weights.recurrent = readMatrix (recurrentKey, lstmGateRows, lstmHiddenSize);

        const Vector inputBias = readVector (inputBiasKey, lstmGateRows);
        const Vector hiddenBias = readVector (hiddenBiasKey, lstmGateRows);
        weights.bias.resize (lstmGateRows);
        for (size_t row = 0; row < lstmGateRows; ++row)
        {
            weights.bias[row] = inputBias[row] + hiddenBias[row];
            // Two finite entries can still have an infinite sum: 3e38 + 3e38 exceeds the largest
            // float, about 3.4e38.
            if (!std::isfinite (weights.bias[row]))
                fail (std::string (inputBiasKey) + " + " + hiddenBiasKey + " at entry " +
                      std::to_string (row) + " overflows a 32-bit float");
        }

        // front() is valid here because readMatrix throws unless there is exactly one row.
        weights.dense = readMatrix (denseKey, 1, lstmHiddenSize).front();
        weights.denseBias = readVector (denseBiasKey, 1).front();
        return weights;
    }

private:
    // A missing key comes back as a freshly inserted null, which the caller's get then rejects
    // with the library's type error.
    nlohmann::json& lookUp (const char* key)
    {
        return document[nlohmann::json::json_pointer (std::string ("/state_dict/") + key)];
    }

    Matrix readMatrix (const char* key, size_t expectedRows, size_t expectedColumns)
    {
        Matrix matrix = lookUp (key).get<Matrix>();
        if (matrix.size() != expectedRows)
            fail (std::string (key) + " has " + std::to_string (matrix.size()) + " rows, expected " +
                  std::to_string (expectedRows) + " rows of " + std::to_string (expectedColumns));

        for (size_t row = 0; row < matrix.size(); ++row)
        {
            // The length check comes before the loop over the columns, which indexes the row
            // without bounds checks.
            if (matrix[row].size() != expectedColumns)
                fail (std::string (key) + " row " + std::to_string (row) + " has " +
                      std::to_string (matrix[row].size()) + " columns, expected " +
                      std::to_string (expectedRows) + " rows of " + std::to_string (expectedColumns));

            // A number such as 1e39 is valid JSON and fits a double, but becomes infinite as a
            // float; this test catches it.
            for (size_t column = 0; column < expectedColumns; ++column)
                if (!std::isfinite (matrix[row][column]))
                    fail (std::string (key) + " row " + std::to_string (row) + ", column " +
                          std::to_string (column) + " does not fit a 32-bit float");
        }
        return matrix;
    }

    Vector readVector (const char* key, size_t expectedSize)
    {
        Vector vector = lookUp (key).get<Vector>();
        if (vector.size() != expectedSize)
            fail (std::string (key) + " has " + std::to_string (vector.size()) + " entries, expected " +
                  std::to_string (expectedSize));

        for (size_t entry = 0; entry < vector.size(); ++entry)
            if (!std::isfinite (vector[entry]))
                fail (std::string (key) + " entry " + std::to_string (entry) +
                      " does not fit a 32-bit float");
        return vector;
    }

    [[noreturn]] void fail (const std::string& what) const { throw ModelFormatError (path + ": " + what); }

    std::string path;
    nlohmann::json& document;
};

// Replaces the weights only; the slot's hidden and cell states stay as they are.
template <int numInputs> void writeSlot (LstmSlot<numInputs>& slot, const CheckedWeights& weights)
{
    // The document has one row per gate unit; the slot wants one row per input or previous
    // hidden value, with the gate units along it.
    const Matrix kernel = RT_LSTM::transpose (weights.kernel);
    const Matrix recurrent = RT_LSTM::transpose (weights.recurrent);

    // Both transposes allocate, so they are finished before the first write: running out of memory
    // there leaves the slot unchanged.
    for (size_t r = 0; r < numInputs; ++r)
        for (size_t column = 0; column < lstmGateRows; ++column)
            slot.kernel[r][column] = kernel[r][column];

    for (size_t k = 0; k < lstmHiddenSize; ++k)
        for (size_t column = 0; column < lstmGateRows; ++column)
            slot.recurrent[k][column] = recurrent[k][column];

    for (size_t column = 0; column < lstmGateRows; ++column)
        slot.bias[column] = weights.bias[column];

    for (size_t unit = 0; unit < lstmHiddenSize; ++unit)
        slot.dense[unit] = weights.dense[unit];

    slot.denseBias = weights.denseBias;
}
} // namespace

RT_LSTM::RT_LSTM() noexcept
    : RT_LSTM (nvx30d::model::defaultLstmPath())
{
}

// Stores the address of the kernel table, not a copy, so the table must outlive the engine. The
// member defaults, no chains and a delay of one sample, suit the training rate.
RT_LSTM::RT_LSTM (nvx30d::model::LstmPath path) noexcept
    : kernels (&nvx30d::model::lstmKernels (path))
{
}

void RT_LSTM::process (const float* input, float* output, int numSamples) noexcept
{
    // The false and the two zeros stand where the 2-input call passes its ramp: this slot has no
    // conditioning input.
    kernels->run1 (slot1, {input, output, numSamples, false, 0.0f, 0.0f, activeStateDelay(), chains,
                           numChains, nextChain});
    // Comes after the run, which must still start at the chain where the previous block stopped.
    advanceChains (numSamples);
}

void RT_LSTM::process (const float* input, float conditioning, float* output, int numSamples) noexcept
{
    // A NaN compares unequal to everything, so it always starts a ramp.
    isRamping = conditioning != previousConditioning;
    // Also keeps the division below from seeing a zero sample count.
    if (numSamples > 0)
    {
        // From 0 to 1 over 4 samples the step is 0.25, so input 1 takes the values 0.25, 0.5, 0.75
        // and 1. Only a constant value is stored in the slot beforehand; a ramp is described to
        // the kernel by its start and step.
        if (isRamping)
            rampStep = (conditioning - previousConditioning) / static_cast<float> (numSamples);
        else
            slot2.inputs[1] = conditioning;

        kernels->run2 (slot2, {input, output, numSamples, isRamping, previousConditioning, rampStep,
                               activeStateDelay(), chains, numChains, nextChain});
        advanceChains (numSamples);
    }
    // Outside the sample check on purpose: after an empty block, a following block with the same
    // value runs constant instead of ramping.
    previousConditioning = conditioning;
}

void RT_LSTM::reset() noexcept
{
    if (inputSize == 1)
        slot1.resetState();
    else
        slot2.resetState();
    // The history and the chains hold states of their own; left uncleared, the next steps would
    // resume from the old sound.
    stateDelay.clear();
    fillChains (nvx30d::model::LstmState{});
}

void RT_LSTM::setSampleRate (double sampleRate) noexcept
{
    // For example, 96000 Hz gives 2 and so two chains; 88200 Hz gives 1.8375 and a blend of the
    // states 1 and 2 samples back; 44100 Hz gives 0.91875, which the delay raises to 1, so the
    // history stays inactive.
    const double ratio = sampleRate / trainingSampleRate;
    stateDelay.setDelay (ratio);
    // A whole multiple of the training rate needs no interpolation between past states: the
    // steps then form interleaved chains that run in place, without copying states.
    const bool isWholeMultiple =
        ratio >= 2.0 && ratio <= nvx30d::model::RecurrentStateDelay::maxDelay && ratio == std::floor (ratio);
    // The upper bound on the ratio keeps the count within the chains array. A ratio of 20 gets no
    // chains and uses the history, with its delay lowered to 16. The count must be set before
    // fillChains, which loops over it.
    numChains = isWholeMultiple ? static_cast<int> (ratio) : 0;
    fillChains (nvx30d::model::LstmState{});
}

// With 4 chains, nextChain 3 and 10 samples, 10 % 4 is 2 and (3 + 2) % 4 is 1. Taking the
// remainder first keeps the sum from overflowing for large blocks, and the test on numChains
// avoids a modulo by zero.
void RT_LSTM::advanceChains (int numSamples) noexcept
{
    if (numChains > 1 && numSamples > 0)
        nextChain = (nextChain + numSamples % numChains) % numChains;
}

void RT_LSTM::fillChains (const nvx30d::model::LstmState& state) noexcept
{
    for (int chain = 0; chain < numChains; ++chain)
        chains[chain] = state;
    // Needed even when no chain was filled: an index left from a larger chain count could lie
    // beyond a smaller one.
    nextChain = 0;
}

void RT_LSTM::load_json (const char* path)
{
    // A file that cannot be opened reads as empty input, so the parser reports it as a parse
    // error.
    std::ifstream stream (path);
    nlohmann::json document = nlohmann::json::parse (stream);
    loadDocument (document, path);
}

void RT_LSTM::load_json_text (const char* text, std::size_t numBytes, const char* name)
{
    // The end pointer bounds the text, so it needs no terminating zero.
    nlohmann::json document = nlohmann::json::parse (text, text + numBytes);
    loadDocument (document, name);
}

// Leaves the delay history and the chains alone too, so they keep the states of the former model
// until a reset, setState or copyModelFrom.
void RT_LSTM::loadDocument (nlohmann::json& document, const char* name)
{
    DocumentReader reader (name, document);
    const int newInputSize = reader.readInputSize();

    switch (newInputSize)
    {
        case 1:
        {
            // Every check that can reject the document is over once this returns; only then is the
            // slot written.
            const CheckedWeights weights = reader.readWeights (1);
            writeSlot (slot1, weights);
            break;
        }
        case 2:
        {
            const CheckedWeights weights = reader.readWeights (2);
            writeSlot (slot2, weights);
            break;
        }
        case 3:
        {
            const CheckedWeights weights = reader.readWeights (3);
            writeSlot (slot3, weights);
            break;
        }
        default:
            break;
    }

    // Comes last so that an exception from reading or writing the weights leaves the former input
    // size in force.
    inputSize = newInputSize;
}

// Turns {{1, 2, 3}, {4, 5, 6}} into {{1, 4}, {2, 5}, {3, 6}}. Extra entries in a later, longer row
// are ignored.
std::vector<std::vector<float>> RT_LSTM::transpose (const std::vector<std::vector<float>>& m)
{
    if (m.empty())
        return {};

    const size_t numRows = m.size();
    const size_t numColumns = m.front().size();
    std::vector<std::vector<float>> result (numColumns, std::vector<float> (numRows));
    for (size_t row = 0; row < numRows; ++row)
        for (size_t column = 0; column < numColumns; ++column)
            result[column][row] = m[row].at (column);
    return result;
}

// Chooses by the argument, not by the loaded input size, so an inactive slot can be inspected too.
nvx30d::model::LstmWeightsView RT_LSTM::getSlotWeights (int numInputs) const noexcept
{
    switch (numInputs)
    {
        case 2:
            return nvx30d::model::LstmWeightsView (slot2);
        case 3:
            return nvx30d::model::LstmWeightsView (slot3);
        default:
            return nvx30d::model::LstmWeightsView (slot1);
    }
}

void RT_LSTM::copyModelFrom (const RT_LSTM& source) noexcept
{
    // Only the slot that processing uses is copied: a third of the engine.
    inputSize = source.inputSize;
    // Assigning the whole slot brings its states along with its weights.
    if (inputSize == 1)
        slot1 = source.slot1;
    else if (inputSize == 2)
        slot2 = source.slot2;
    else if (inputSize == 3)
        slot3 = source.slot3;

    // The copied state is the one the next step starts from, however far back it reads.
    if (inputSize == 1)
        stateDelay.fill (slot1.hidden, slot1.cell);
    else if (inputSize == 2)
        stateDelay.fill (slot2.hidden, slot2.cell);
    // Size 3 is left out because getState would then return the 2-input slot's state, which was
    // not copied. The number of chains filled is this engine's own, whatever rate the source runs
    // at.
    if (inputSize == 1 || inputSize == 2)
        fillChains (getState());
}

// Reads the slot itself, not the history or the chains, and returns a copy that later processing
// does not change.
nvx30d::model::LstmState RT_LSTM::getState() const noexcept
{
    nvx30d::model::LstmState state;
    const float* hidden = inputSize == 1 ? slot1.hidden : slot2.hidden;
    const float* cell = inputSize == 1 ? slot1.cell : slot2.cell;
    std::copy (hidden, hidden + nvx30d::model::lstmHiddenSize, state.hidden);
    std::copy (cell, cell + nvx30d::model::lstmHiddenSize, state.cell);
    return state;
}

void RT_LSTM::setState (const nvx30d::model::LstmState& state) noexcept
{
    float* hidden = inputSize == 1 ? slot1.hidden : slot2.hidden;
    float* cell = inputSize == 1 ? slot1.cell : slot2.cell;
    std::copy (std::begin (state.hidden), std::end (state.hidden), hidden);
    std::copy (std::begin (state.cell), std::end (state.cell), cell);
    // Must follow the copies, since both pointers refer to the slot. The history and the chains
    // are both set because the sample rate decides which of them the next step reads.
    stateDelay.fill (hidden, cell);
    fillChains (state);
}
