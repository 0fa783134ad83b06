#pragma once

#include <array>
#include <cstddef>
#include <stdexcept>
#include <string>

namespace nvx30d::training
{

/** Units of the LSTM layer. */
constexpr int numUnits = 40;
/** Gate rows: four gates (i, f, c, o in this order) of numUnits rows each. */
constexpr int numGateRows = 4 * numUnits;
/** Sequences processed side by side by one LaneBlock. */
constexpr int numLanes = 8;

/** Offsets of the six tensors of the model document inside one flat parameter vector, in document order.
    "rec.weight_hh_l0" is stored row-major (row = gate row, column = previous hidden index). */
namespace layout
{
constexpr int weightIh = 0;
constexpr int weightHh = weightIh + numGateRows;
constexpr int biasIh = weightHh + numGateRows * numUnits;
constexpr int biasHh = biasIh + numGateRows;
constexpr int linWeight = biasHh + numGateRows;
constexpr int linBias = linWeight + numUnits;
constexpr int numParameters = linBias + 1;
} // namespace layout

/** All weights and biases of the network, or gradients of them, flat in document order. */
using ParameterVector = std::array<double, layout::numParameters>;

/** Sample rate all training data is assumed to have. */
constexpr double sampleRateHz = 48000.0;

/** The terms of the training loss; see the trainer's README for their definitions. */
struct LossSettings
{
    double preEmphasis = 0.85;
    double dcWeight = 0.0;
    double envelopeWeight = 0.0;
    double envelopeMs = 10.0;
    /** Level below which the envelope term stops telling levels apart: quieter passages
        (silences, noise tails) then weigh little against the levels that are heard. */
    double envelopeFloorDb = -60.0;
    /** Weight of the cell term: every cell state beyond +-cellLimit costs its excess, per unit and scored
        sample. A cell deep in saturation passes no gradient through its tanh, so without the term a cell
        can drift there and stay, holding a constant instead of the level it should follow. */
    double cellWeight = 0.0;
    double cellLimit = 3.0;
    /** Weight of the high-frequency term: the error after a fifth-order difference, which passes
        20 kHz about 34 dB above 7 kHz, over the same pre-emphasised target energy as the ESR. It
        holds down the energy a model makes above the harmonics it should, aliases above all. */
    double highFrequencyWeight = 0.0;

    /** One-pole coefficient of the level envelope for envelopeMs at sampleRateHz. */
    [[nodiscard]] double getEnvelopeCoefficient() const noexcept;
    /** The floor as a power, added to the envelope before it is taken in decibels. */
    [[nodiscard]] double getEnvelopeFloorPower() const noexcept;
};

/** Added to every ratio's denominator so that silent targets cannot divide by zero. */
constexpr double ratioEpsilon = 1.0e-8;

/** Raised for every bad input of the trainer (files, options, documents); the message is one line. */
class TrainingError : public std::runtime_error
{
public:
    explicit TrainingError (const std::string& message)
        : std::runtime_error (message)
    {
    }
};

} // namespace nvx30d::training
