/*
 * Runs numLanes sequences side by side through an LSTM and a linear output layer, and computes the
 * loss and its gradient by back-propagation through one window at a time. trainWindow drives the
 * training path: inputs are loaded, the window runs forward, the loss is differentiated by output
 * sample, and the segments are walked backward before the lanes are summed. Hidden and cell state,
 * the last output and the level envelopes persist between calls, so after resetState the samples
 * must be passed in time order. Arrays keep the lanes of one value next to each other, which lets
 * the inner loops run over lanes as vectors.
 */
#include "LaneBlock.h"

#include "FastMath.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace nvx30d::training
{

namespace
{
constexpr int unitLanes = numUnits * numLanes;
constexpr int gateLanes = numGateRows * numLanes;

// Steps whose gate gradients are collected before they are multiplied into the recurrent weight gradient:
// long enough to keep the accumulators in registers for many steps, short enough for the chunk to stay
// in the second-level cache.
constexpr int gradientChunkSteps = 32;

// Gate rows are applied in blocks of this many, so that each hidden vector loaded serves several rows.
constexpr int forwardRowBlock = 8;
// The tile sizes affect speed but not results: whatever they are, the terms of any one sum are
// added in the same order.
constexpr int backwardUnitBlock = 8;
constexpr int outerRowBlock = 10;
constexpr int outerUnitBlock = 1;

// The tiled loops have no code for a remainder, so a tile size that does not divide its dimension
// would read and write past the rows.
static_assert (numGateRows % forwardRowBlock == 0 && numUnits % backwardUnitBlock == 0);
static_assert (numGateRows % outerRowBlock == 0 && numUnits % outerUnitBlock == 0);

const double ln10 = std::log (10.0);

// The fifth-order difference (1 - z^-1)^5: its gain grows by 30 dB per decade up to 24 kHz.
constexpr std::array<double, 6> highPassTaps{1.0, -5.0, 10.0, -10.0, 5.0, -1.0};
// With six taps the first sample that has a full history is number 5.
constexpr int highPassStart = static_cast<int> (highPassTaps.size()) - 1;

// Filters error[0, n) into filtered (from the first sample with a full history on; the
// windows are thousands of samples long, so the few before it do not matter) and returns the
// filtered energy.
double highPass (const std::vector<double>& error, std::vector<double>& filtered, int n) noexcept
{
    double energy = 0.0;
    for (int t = 0; t < n; ++t)
    {
        double sum = 0.0;
        if (t >= highPassStart)
            for (size_t j = 0; j < highPassTaps.size(); ++j)
                sum += highPassTaps[j] * error[static_cast<size_t> (t) - j];
        // The first samples are stored as zero rather than skipped, because highPassTransposed
        // reads them too.
        filtered[static_cast<size_t> (t)] = sum;
        energy += sum * sum;
    }
    return energy;
}

// The transposed filter at sample t: how much error[t] moved the filtered samples after it.
double highPassTransposed (const std::vector<double>& filtered, int t, int n) noexcept
{
    // Filtered samples past the end do not exist, so the sum stops at n: for t = n - 2 just the
    // first two taps contribute.
    double sum = 0.0;
    for (size_t j = 0; j < highPassTaps.size() && t + static_cast<int> (j) < n; ++j)
        sum += highPassTaps[j] * filtered[static_cast<size_t> (t) + j];
    return sum;
}

// Gives the level in decibels divided by ten: a power of 0.01 well above the floor gives -2, which
// is -20 dB. The floor keeps the logarithm finite when the envelope is zero.
double levelDecibelsOverTen (double envelope, double floorPower) noexcept
{
    return std::log10 (envelope + floorPower);
}
} // namespace

// The factor by which a one-pole envelope decays per sample, for a time constant in milliseconds.
// For example, 10 ms at 48000 Hz gives exp(-1/480), about 0.9979.
double LossSettings::getEnvelopeCoefficient() const noexcept
{
    return std::exp (-1000.0 / (envelopeMs * sampleRateHz));
}

// Converts decibels to power, not amplitude: -60 dB gives 1e-6.
double LossSettings::getEnvelopeFloorPower() const noexcept
{
    return std::pow (10.0, envelopeFloorDb / 10.0);
}

// The dcTerm of both sides must already be in its final form, as evaluate leaves it. Adding raw
// error sums and squaring later would let opposite offsets in two lanes cancel.
void EvaluationSums::add (const EvaluationSums& other) noexcept
{
    errorEnergy += other.errorEnergy;
    targetEnergy += other.targetEnergy;
    preEmphasisedErrorEnergy += other.preEmphasisedErrorEnergy;
    preEmphasisedTargetEnergy += other.preEmphasisedTargetEnergy;
    dcTerm += other.dcTerm;
    envelopeSquares += other.envelopeSquares;
    numScored += other.numScored;
}

LaneBlock::LaneBlock (int maxWindowToUse, int segmentLengthToUse)
    : maxWindow (std::max (1, maxWindowToUse))
    , segmentLength (segmentLengthToUse > 0 ? std::min (segmentLengthToUse, maxWindow) : maxWindow)
{
    const auto steps = static_cast<size_t> (maxWindow);
    const auto segmentSteps = static_cast<size_t> (segmentLength);
    // Rounded up to cover a short last segment: 5000 steps in segments of 2048 need 3 saved
    // states. A segment length of 0 was turned into the whole window above, which gives one
    // segment and no second forward run.
    const auto numSegments = (steps + segmentSteps - 1) / segmentSteps;
    inputs.resize (steps * numLanes);
    outputs.resize (steps * numLanes);
    outputGradients.resize (steps * numLanes);
    gates.resize (segmentSteps * gateLanes);
    cellTanhs.resize (segmentSteps * unitLanes);
    // One entry more than there are steps: entry t is the state before step t and entry t + 1 the
    // state after it.
    hiddens.resize ((segmentSteps + 1) * unitLanes);
    cells.resize ((segmentSteps + 1) * unitLanes);
    segmentHiddens.resize (numSegments * unitLanes);
    segmentCells.resize (numSegments * unitLanes);
    gateGradientChunk.resize (static_cast<size_t> (gradientChunkSteps) * gateLanes);
    hhGradientLanes.resize (static_cast<size_t> (numGateRows) * numUnits * numLanes);
}

void LaneBlock::setLane (int lane, const float* input, const float* target, int length,
                         bool hasHighFrequencyTerm) noexcept
{
    // The arrays are borrowed, not copied. A negative length becomes 0, and with length 0 the
    // pointers are not read, so they may be null.
    lanes[lane] = {input, target, std::max (0, length), hasHighFrequencyTerm};
}

// Clears what is carried over time but leaves the lanes as assigned. Without it a new batch would
// start from the states and envelopes of the previous one.
void LaneBlock::resetState() noexcept
{
    std::fill (std::begin (hidden), std::end (hidden), 0.0f);
    std::fill (std::begin (cell), std::end (cell), 0.0f);
    std::fill (std::begin (previousOutput), std::end (previousOutput), 0.0f);
    std::fill (std::begin (outputEnvelope), std::end (outputEnvelope), 0.0);
    std::fill (std::begin (targetEnvelope), std::end (targetEnvelope), 0.0);
}

int LaneBlock::getScoredLength (int lane, int start, int numSamples) const noexcept
{
    // The number of samples of this span that the lane really has. With length 1000 and a span of
    // 256, start 900 gives 100 and start 1200 gives 0.
    return std::clamp (lanes[lane].length - start, 0, numSamples);
}

void LaneBlock::loadInputs (int start, int numSamples) noexcept
{
    for (int l = 0; l < numLanes; ++l)
    {
        const int available = getScoredLength (l, start, numSamples);
        // Lanes that have ended are fed zeros, since all lanes step together. Their outputs there
        // are computed but not scored.
        for (int t = 0; t < numSamples; ++t)
            inputs[static_cast<size_t> (t * numLanes + l)] = t < available ? lanes[l].input[start + t] : 0.0f;
    }
}

// Advances all lanes by one sample, replacing hidden and cell with the new state. gateOut first
// receives the weighted sums and is then activated in place; it and cellTanhOut are what the
// backward pass needs later. A caller that wants the state before the step must copy it first.
void LaneBlock::step (const NetworkWeights& w, const float* x, float* gateOut, float* cellTanhOut,
                      float* y) noexcept
{
    for (int g0 = 0; g0 < numGateRows; g0 += forwardRowBlock)
    {
        float acc[forwardRowBlock][numLanes];
        for (int r = 0; r < forwardRowBlock; ++r)
        {
#pragma omp simd
            for (int l = 0; l < numLanes; ++l)
                acc[r][l] = w.bias[g0 + r] + w.ih[g0 + r] * x[l];
        }
        for (int k = 0; k < numUnits; ++k)
        {
            // This is still the hidden state of the previous step for every row, because hidden is
            // not written until all the gates are finished.
            const float* h = hidden + k * numLanes;
            for (int r = 0; r < forwardRowBlock; ++r)
            {
                const float u = w.hh[g0 + r][k];
#pragma omp simd
                for (int l = 0; l < numLanes; ++l)
                    acc[r][l] += u * h[l];
            }
        }
        for (int r = 0; r < forwardRowBlock; ++r)
            for (int l = 0; l < numLanes; ++l)
                gateOut[(g0 + r) * numLanes + l] = acc[r][l];
    }

    // Rows 0-79 are the input and forget gates, 80-119 the candidate, 120-159 the output gate.
#pragma omp simd
    for (int i = 0; i < 2 * unitLanes; ++i)
        gateOut[i] = fastmath::sigmoid (gateOut[i]);
#pragma omp simd
    for (int i = 2 * unitLanes; i < 3 * unitLanes; ++i)
        gateOut[i] = fastmath::tanh (gateOut[i]);
#pragma omp simd
    for (int i = 3 * unitLanes; i < 4 * unitLanes; ++i)
        gateOut[i] = fastmath::sigmoid (gateOut[i]);

#pragma omp simd
    for (int i = 0; i < unitLanes; ++i)
    {
        const float inputGate = gateOut[i];
        const float forgetGate = gateOut[unitLanes + i];
        const float candidate = gateOut[2 * unitLanes + i];
        const float outputGate = gateOut[3 * unitLanes + i];
        const float c = forgetGate * cell[i] + inputGate * candidate;
        const float tc = fastmath::tanh (c);
        // The new cell value replaces the old one only after both the forget and the input gate
        // have been applied to it.
        cell[i] = c;
        cellTanhOut[i] = tc;
        hidden[i] = outputGate * tc;
    }

    float sum[numLanes]{};
    for (int j = 0; j < numUnits; ++j)
#pragma omp simd
        for (int l = 0; l < numLanes; ++l)
            sum[l] += w.linWeight[j] * hidden[j * numLanes + l];
    // The input is added straight to the output, so the network models the difference between
    // output and input. This path has no weight and so adds nothing to the gradient.
    for (int l = 0; l < numLanes; ++l)
        y[l] = sum[l] + w.linBias + x[l];
}

void LaneBlock::runForward (const NetworkWeights& weights, int start, int numSamples,
                            const LossSettings& loss) noexcept
{
    // Sharing the loop with evaluate means that a warm-up also advances the level envelopes and
    // the previous output, not just the network state.
    evaluate (weights, start, numSamples, loss, nullptr);
}

// Runs forward and, when sums is not null, adds each lane's scores to sums[lane]. The activations
// are not kept, so no backward pass can follow from here.
void LaneBlock::evaluate (const NetworkWeights& weights, int start, int numSamples, const LossSettings& loss,
                          EvaluationSums* sums) noexcept
{
    const double a = loss.preEmphasis;
    const double alpha = loss.getEnvelopeCoefficient();
    const double floorPower = loss.getEnvelopeFloorPower();

    // inputs holds maxWindow steps, so a longer run is taken in pieces. The state carries across
    // them and the pieces do not change the result.
    for (int chunkStart = start; chunkStart < start + numSamples; chunkStart += maxWindow)
    {
        const int chunkLength = std::min (maxWindow, start + numSamples - chunkStart);
        loadInputs (chunkStart, chunkLength);
        for (int t = 0; t < chunkLength; ++t)
        {
            float y[numLanes];
            // Each step overwrites the same first entries of gates and cellTanhs, which serve just
            // as scratch space here.
            step (weights, &inputs[static_cast<size_t> (t * numLanes)], gates.data(), cellTanhs.data(), y);

            const int n = chunkStart + t;
            for (int l = 0; l < numLanes; ++l)
            {
                const Lane& lane = lanes[l];
                // Past its end a lane keeps stepping with the others, but its envelopes and
                // previous output stay as they were.
                if (n >= lane.length)
                    continue;
                const double target = lane.target[n];
                const double output = y[l];
                // The sample before the first one counts as zero, which matches the previousOutput
                // that resetState leaves.
                const double previousTargetSample = n > 0 ? lane.target[n - 1] : 0.0;
                // Updated even when nothing is scored, so that the envelopes have settled by the
                // time scoring starts.
                outputEnvelope[l] = alpha * outputEnvelope[l] + (1.0 - alpha) * output * output;
                targetEnvelope[l] = alpha * targetEnvelope[l] + (1.0 - alpha) * target * target;
                if (sums != nullptr)
                {
                    EvaluationSums& s = sums[l];
                    const double error = target - output;
                    const double targetPe = target - a * previousTargetSample;
                    // Both signals get the same pre-emphasis before they are compared. With a =
                    // 0.5, a constant error of 0.2 counts as 0.1 after the first sample.
                    const double errorPe = targetPe - (output - a * previousOutput[l]);
                    const double levelError = levelDecibelsOverTen (outputEnvelope[l], floorPower) -
                                              levelDecibelsOverTen (targetEnvelope[l], floorPower);
                    s.errorEnergy += error * error;
                    s.targetEnergy += target * target;
                    s.preEmphasisedErrorEnergy += errorPe * errorPe;
                    s.preEmphasisedTargetEnergy += targetPe * targetPe;
                    s.dcTerm += error; // a plain sum until the end, see below
                    s.envelopeSquares += levelError * levelError;
                    s.numScored += 1.0;
                }
                // Must come after the scoring above, which still needs the output of the sample
                // before.
                previousOutput[l] = y[l];
            }
        }
    }

    // The DC term needs the whole run's error sum, so the running sum is turned into it here; callers pass
    // fresh sums for every run.
    if (sums != nullptr)
        for (int l = 0; l < numLanes; ++l)
            if (sums[l].numScored > 0.0)
                sums[l].dcTerm = sums[l].dcTerm * sums[l].dcTerm / sums[l].numScored;
}

// Adds this block's share of the loss divisors. They depend on the targets alone, so they can be
// gathered over all blocks before the window has been run. The pre-emphasis must be the one the
// loss uses, or the ratio would compare differently filtered signals.
void LaneBlock::addNormalisers (int start, int numSamples, double preEmphasis,
                                WindowNormalisers& normalisers) const noexcept
{
    for (int l = 0; l < numLanes; ++l)
    {
        const int n = getScoredLength (l, start, numSamples);
        const float* target = lanes[l].target;
        for (int t = 0; t < n; ++t)
        {
            const double sample = target[start + t];
            const double previous = start + t > 0 ? target[start + t - 1] : 0.0;
            const double pe = sample - preEmphasis * previous;
            normalisers.preEmphasisedTargetEnergy += pe * pe;
            normalisers.targetEnergy += sample * sample;
        }
        normalisers.numScored += n;
    }
}

// Computes the window's loss and writes this block's share of the gradient. The normalisers must
// already cover every block of the batch. On return the states stand at the window's end, as if it
// had just been run forward.
WindowLoss LaneBlock::trainWindow (const NetworkWeights& w, int start, int numSamples,
                                   const LossSettings& loss, const WindowNormalisers& normalisers,
                                   ParameterVector& gradient)
{
    const int numSteps = std::min (numSamples, maxWindow);
    loadInputs (start, numSteps);
    runWindowForward (w, numSteps);
    WindowLoss result = computeOutputGradients (start, numSteps, loss, normalisers);

    // Backward through the window, last segment first (its activations are still held from the forward
    // run). dh and dc flow from each step into the one before; what reaches the state before the window
    // is dropped (truncated back-propagation). The states at the window's end carry on to the next one.
    alignas (32) float endHidden[unitLanes], endCell[unitLanes];
    // Recomputing earlier segments below runs step again and so overwrites hidden and cell.
    // Without this copy the next window would start from a state inside this one.
    std::copy (std::begin (hidden), std::end (hidden), endHidden);
    std::copy (std::begin (cell), std::end (cell), endCell);
    // Also zeroes the gradients that flow back in time, since nothing after the window
    // contributes. They are not cleared between segments, which is how one segment hands them to
    // the one before.
    clearGradientSums();
    const double sampleScale = normalisers.numScored > 0.0 ? 1.0 / normalisers.numScored : 0.0;
    // For example, 5000 steps in segments of 2048 give segments at 0, 2048 and 4096, the last with
    // 904 steps.
    const int numSegments = (numSteps + segmentLength - 1) / segmentLength;
    for (int s = numSegments - 1; s >= 0; --s)
    {
        const int segmentStart = s * segmentLength;
        const int segmentSteps = std::min (segmentLength, numSteps - segmentStart);
        if (s != numSegments - 1)
            recomputeSegment (w, segmentStart, segmentSteps);
        backwardSegment (w, start, segmentStart, segmentSteps, loss, sampleScale);
    }
    std::copy (std::begin (endHidden), std::end (endHidden), hidden);
    std::copy (std::begin (endCell), std::end (endCell), cell);

    // The cell term joins the total here because its excess is summed during the backward walk,
    // after the other terms are known.
    result.cell = collectGradient (gradient) * sampleScale;
    result.total += loss.cellWeight * result.cell;
    return result;
}

// Keeps the outputs of the whole window but the gates, cell values and hidden states of one
// segment at a time, each segment overwriting the last. The state at each segment's start is saved
// so that recomputeSegment can restore the rest.
void LaneBlock::runWindowForward (const NetworkWeights& w, int numSteps) noexcept
{
    for (int t = 0; t < numSteps; ++t)
    {
        // Position within the segment: with segments of 2048, step 5000 is local step 904 of
        // segment 2.
        const int local = t % segmentLength;
        const auto ls = static_cast<size_t> (local);
        if (local == 0)
        {
            const auto saved = static_cast<long> (t / segmentLength) * unitLanes;
            std::copy (std::begin (hidden), std::end (hidden), segmentHiddens.begin() + saved);
            std::copy (std::begin (cell), std::end (cell), segmentCells.begin() + saved);
            // Entry 0 must hold the state before the segment's first step, which the loop below
            // does not write.
            std::copy (std::begin (hidden), std::end (hidden), hiddens.begin());
            std::copy (std::begin (cell), std::end (cell), cells.begin());
        }
        step (w, &inputs[static_cast<size_t> (t) * numLanes], &gates[ls * gateLanes],
              &cellTanhs[ls * unitLanes], &outputs[static_cast<size_t> (t) * numLanes]);
        std::copy (std::begin (hidden), std::end (hidden),
                   hiddens.begin() + static_cast<long> ((ls + 1) * unitLanes));
        std::copy (std::begin (cell), std::end (cell),
                   cells.begin() + static_cast<long> ((ls + 1) * unitLanes));
    }
}

// Refills the activation arrays for an earlier segment by running it again from its saved start
// state. inputs must still hold the window that runWindowForward ran, and the weights must be
// unchanged.
void LaneBlock::recomputeSegment (const NetworkWeights& w, int segmentStart, int numSteps) noexcept
{
    // The same steps from the same state give the same activations as the first run.
    const auto saved = static_cast<long> (segmentStart / segmentLength) * unitLanes;
    std::copy (segmentHiddens.begin() + saved, segmentHiddens.begin() + saved + unitLanes, hidden);
    std::copy (segmentCells.begin() + saved, segmentCells.begin() + saved + unitLanes, cell);
    std::copy (std::begin (hidden), std::end (hidden), hiddens.begin());
    std::copy (std::begin (cell), std::end (cell), cells.begin());
    for (int t = 0; t < numSteps; ++t)
    {
        const auto ts = static_cast<size_t> (t);
        // The outputs are dropped: those of the first run are already stored and the output
        // gradients have been derived from them.
        float y[numLanes];
        step (w, &inputs[static_cast<size_t> (segmentStart + t) * numLanes], &gates[ts * gateLanes],
              &cellTanhs[ts * unitLanes], y);
        std::copy (std::begin (hidden), std::end (hidden),
                   hiddens.begin() + static_cast<long> ((ts + 1) * unitLanes));
        std::copy (std::begin (cell), std::end (cell),
                   cells.begin() + static_cast<long> ((ts + 1) * unitLanes));
    }
}

// Fills outputGradients with the derivative of the weighted loss by each output sample, one lane
// at a time. A forward sweep gathers errors and envelopes, then a backward sweep turns them into
// gradients, because a sample's envelope effect reaches all later samples. It also moves the
// envelopes and previousOutput on to the window's end, so it must run once per window.
WindowLoss LaneBlock::computeOutputGradients (int start, int numSteps, const LossSettings& loss,
                                              const WindowNormalisers& normalisers)
{
    // Loss and its gradient with respect to every output sample, per lane, in double.
    const double a = loss.preEmphasis;
    const double alpha = loss.getEnvelopeCoefficient();
    const double floorPower = loss.getEnvelopeFloorPower();
    // The epsilon keeps the divisor above zero when the target is silent.
    const double esrScale = 1.0 / (normalisers.preEmphasisedTargetEnergy + ratioEpsilon);
    const double dcScale = 1.0 / (normalisers.targetEnergy + ratioEpsilon);
    const double sampleScale = normalisers.numScored > 0.0 ? 1.0 / normalisers.numScored : 0.0;
    const bool hasEnvelope = loss.envelopeWeight != 0.0;

    const bool hasHighFrequency = loss.highFrequencyWeight != 0.0;
    WindowLoss result;
    // One entry more than there are steps, so that the backward sweep can read the error after the
    // last sample.
    std::vector<double> errorPe (static_cast<size_t> (numSteps) + 1);
    std::vector<double> error (hasHighFrequency ? static_cast<size_t> (numSteps) : 0);
    std::vector<double> highPassedError (hasHighFrequency ? static_cast<size_t> (numSteps) : 0);
    std::vector<double> envelopeDirect (static_cast<size_t> (numSteps));

    for (int l = 0; l < numLanes; ++l)
    {
        const Lane& lane = lanes[l];
        const int n = getScoredLength (l, start, numSteps);
        for (int t = 0; t < numSteps; ++t)
            outputGradients[static_cast<size_t> (t * numLanes + l)] = 0.0f;
        // The gradients of the lane were zeroed just above, so an ended or spare lane adds nothing
        // and its envelopes stay unchanged.
        if (n == 0)
            continue;

        const bool laneHighFrequency = hasHighFrequency && lane.hasHighFrequencyTerm;
        // Taken from the window before, so that the pre-emphasis runs on across the boundary.
        double previousY = previousOutput[l];
        double errorSum = 0.0, esrSum = 0.0, envelopeSum = 0.0;
        double envY = outputEnvelope[l], envT = targetEnvelope[l];
        for (int t = 0; t < n; ++t)
        {
            const double y = outputs[static_cast<size_t> (t * numLanes + l)];
            const double target = lane.target[start + t];
            const double previousTargetSample = start + t > 0 ? lane.target[start + t - 1] : 0.0;
            const double e = (y - a * previousY) - (target - a * previousTargetSample);
            errorPe[static_cast<size_t> (t)] = e;
            if (laneHighFrequency)
                error[static_cast<size_t> (t)] = y - target;
            esrSum += e * e;
            // The sign is opposite to that of e above, target minus output, which is why
            // dcGradient below starts with a minus.
            errorSum += target - y;
            previousY = y;
            if (hasEnvelope)
            {
                envY = alpha * envY + (1.0 - alpha) * y * y;
                envT = alpha * envT + (1.0 - alpha) * target * target;
                const double levelError =
                    levelDecibelsOverTen (envY, floorPower) - levelDecibelsOverTen (envT, floorPower);
                envelopeSum += levelError * levelError;
                // The derivative of the squared level error by the output envelope at this sample;
                // the ln10 comes from differentiating log10. The effect of the output on the
                // envelope is added in the backward sweep.
                envelopeDirect[static_cast<size_t> (t)] =
                    2.0 * levelError / (ln10 * (envY + floorPower)) * sampleScale;
            }
        }
        // The last scored sample has no successor in this window, so the term for the next error
        // must vanish there.
        errorPe[static_cast<size_t> (n)] = 0.0;
        outputEnvelope[l] = envY;
        targetEnvelope[l] = envT;

        // Divided by the pre-emphasised target energy, the same divisor as the error-to-signal
        // ratio, although the error it filters is the plain one.
        const double highFrequency =
            laneHighFrequency ? highPass (error, highPassedError, n) * esrScale : 0.0;
        result.highFrequency += highFrequency;
        result.total += loss.highFrequencyWeight * highFrequency;

        const double esr = esrSum * esrScale;
        // Squared per lane, so offsets of opposite sign in two lanes do not cancel. 100 samples
        // that are each off by 0.01 sum to 1, which gives 1 * 1 / 100 = 0.01 before scaling.
        const double dc = errorSum * errorSum / n * dcScale;
        const double envelope = envelopeSum * sampleScale;
        result.esr += esr;
        result.dc += dc;
        result.envelope += envelope;
        result.total += esr + loss.dcWeight * dc + loss.envelopeWeight * envelope;

        // Every sample moves the error sum equally, so one value serves the whole lane.
        const double dcGradient = -2.0 * loss.dcWeight * errorSum / n * dcScale;
        double envelopeGradient = 0.0;
        for (int t = n - 1; t >= 0; --t)
        {
            const auto ts = static_cast<size_t> (t);
            // Output t enters its own error with factor 1 and the next one with -a. With a = 0.5
            // and errors of 0.2 and then 0.1, the bracket is 0.2 - 0.05 = 0.15.
            double dy = 2.0 * esrScale * (errorPe[ts] - a * errorPe[ts + 1]) + dcGradient;
            if (laneHighFrequency)
                dy += 2.0 * esrScale * loss.highFrequencyWeight * highPassTransposed (highPassedError, t, n);
            if (hasEnvelope)
            {
                // Gathers the effect on this and all later envelope values in one pass. With alpha
                // = 0.5 and direct terms of 1, it goes 1, 1.5, 1.75 from the last sample backward.
                envelopeGradient = alpha * envelopeGradient + envelopeDirect[ts];
                const double y = outputs[ts * numLanes + static_cast<size_t> (l)];
                dy += loss.envelopeWeight * envelopeGradient * (1.0 - alpha) * 2.0 * y;
            }
            outputGradients[ts * numLanes + static_cast<size_t> (l)] = static_cast<float> (dy);
        }
    }
    // Runs after every lane has read its old value. numSteps must be at least 1 for the index to
    // be valid.
    for (int l = 0; l < numLanes; ++l)
        previousOutput[l] = outputs[static_cast<size_t> ((numSteps - 1) * numLanes + l)];
    return result;
}

void LaneBlock::clearGradientSums() noexcept
{
    std::fill (std::begin (ihGradientLanes), std::end (ihGradientLanes), 0.0f);
    std::fill (std::begin (biasGradientLanes), std::end (biasGradientLanes), 0.0f);
    std::fill (std::begin (linWeightGradientLanes), std::end (linWeightGradientLanes), 0.0f);
    std::fill (std::begin (linBiasGradientLanes), std::end (linBiasGradientLanes), 0.0f);
    std::fill (hhGradientLanes.begin(), hhGradientLanes.end(), 0.0f);
    std::fill (std::begin (hiddenGradient), std::end (hiddenGradient), 0.0f);
    std::fill (std::begin (cellGradient), std::end (cellGradient), 0.0f);
    std::fill (std::begin (cellExcess), std::end (cellExcess), 0.0f);
}

// Walks one segment from its last step to its first, using the activations now held for it.
// hiddenGradient and cellGradient come in from the later segment and leave holding what flows into
// the earlier one. Weight gradients are added to the per-lane sums, the recurrent ones in chunks.
void LaneBlock::backwardSegment (const NetworkWeights& w, int start, int segmentStart, int numSteps,
                                 const LossSettings& loss, double sampleScale) noexcept
{
    // Counted from the start of the window, not of the segment, so they are compared with
    // segmentStart + t below.
    int scoredLengths[numLanes];
    for (int l = 0; l < numLanes; ++l)
        scoredLengths[l] = getScoredLength (l, start, segmentStart + numSteps);
    // The derivative of the weighted mean excess by one cell value: its size is the same however
    // far the cell is past the limit.
    const auto cellPushSize = static_cast<float> (loss.cellWeight * sampleScale);
    const auto cellLimit = static_cast<float> (loss.cellLimit);
    // Chunks of the recurrent gradient start at multiples of gradientChunkSteps from the window's start, so
    // that every segment length that is a multiple of it sums the same products in the same order.
    const auto chunkStartBefore = [segmentStart] (int t)
    { return std::max (0, (segmentStart + t - 1) / gradientChunkSteps * gradientChunkSteps - segmentStart); };
    // In a first segment of 100 steps the chunks are 96 to 99, then 64 to 95, 32 to 63 and 0 to
    // 31. A chunk is at most gradientChunkSteps long, which is what gateGradientChunk has room
    // for.
    int chunkLow = chunkStartBefore (numSteps);
    int chunkHigh = numSteps;

    for (int t = numSteps - 1; t >= 0; --t)
    {
        const auto ts = static_cast<size_t> (t);
        const auto window = static_cast<size_t> (segmentStart + t);
        const float* gt = &gates[ts * gateLanes];
        const float* tc = &cellTanhs[ts * unitLanes];
        // Entry t is the state that step t read and entry t + 1 the one it produced. Swapping them
        // would pair gradients with the wrong step.
        const float* cellBefore = &cells[ts * unitLanes];
        const float* cellAfter = &cells[(ts + 1) * unitLanes];
        const float* hiddenAfter = &hiddens[(ts + 1) * unitLanes];
        const float* dy = &outputGradients[window * numLanes];
        const float* x = &inputs[window * numLanes];
        // Stored relative to the chunk's first step, so that the rows lie in time order although
        // they are filled from the back.
        float* dz = &gateGradientChunk[static_cast<size_t> (t - chunkLow) * gateLanes];
        float cellPush[numLanes];
        // Padding steps after a lane's end are not scored, so they must not push on the cells
        // either.
        for (int l = 0; l < numLanes; ++l)
            cellPush[l] = segmentStart + t < scoredLengths[l] ? cellPushSize : 0.0f;
        for (int j = 0; j < numUnits; ++j)
        {
#pragma omp simd
            for (int l = 0; l < numLanes; ++l)
                linWeightGradientLanes[j * numLanes + l] += dy[l] * hiddenAfter[j * numLanes + l];
        }
        for (int l = 0; l < numLanes; ++l)
            linBiasGradientLanes[l] += dy[l];

        for (int j = 0; j < numUnits; ++j)
        {
#pragma omp simd
            for (int l = 0; l < numLanes; ++l)
            {
                const int i = j * numLanes + l;
                // The hidden value reaches the loss in two ways: through the gates of the next
                // step, already in hiddenGradient, and through this step's output.
                const float dh = hiddenGradient[i] + w.linWeight[j] * dy[l];
                const float inputGate = gt[i];
                const float forgetGate = gt[unitLanes + i];
                const float candidate = gt[2 * unitLanes + i];
                const float outputGate = gt[3 * unitLanes + i];
                // The cell term's gradient: a constant push back towards the limit on the excess.
                const float excess = std::fabs (cellAfter[i]) - cellLimit;
                // Takes the sign of the cell: with a limit of 10, a cell at -12 has an excess of 2
                // and gets a negative push, so a descent step raises it towards the limit.
                const float push = excess > 0.0f ? std::copysign (cellPush[l], cellAfter[i]) : 0.0f;
                // Counts just the cells that were pushed, so padding steps stay out of the
                // reported term, and with a cell weight of zero the term is zero.
                cellExcess[i] += push != 0.0f ? excess : 0.0f;
                // The carried gradient comes from the next step's forget gate, the middle part
                // from this step's hidden value through the tanh.
                const float dc = cellGradient[i] + dh * outputGate * (1.0f - tc[i] * tc[i]) + push;
                // The four gradients are taken by the sums before activation. The slopes follow
                // from the stored activations, s * (1 - s) for the sigmoid and 1 - t * t for the
                // tanh, so those sums need not be kept.
                dz[i] = dc * candidate * inputGate * (1.0f - inputGate);
                // The forget gate scales the old cell value, so its gradient uses the cell before
                // the step.
                dz[unitLanes + i] = dc * cellBefore[i] * forgetGate * (1.0f - forgetGate);
                dz[2 * unitLanes + i] = dc * inputGate * (1.0f - candidate * candidate);
                dz[3 * unitLanes + i] = dh * tc[i] * outputGate * (1.0f - outputGate);
                // From here on the entry belongs to the step before, so it must be written after
                // dc has used the old value.
                cellGradient[i] = dc * forgetGate;
            }
        }

        for (int g = 0; g < numGateRows; ++g)
        {
#pragma omp simd
            for (int l = 0; l < numLanes; ++l)
            {
                // Each gate row sees the one input sample of the lane; the bias acts like an input
                // that is always 1.
                ihGradientLanes[g * numLanes + l] += dz[g * numLanes + l] * x[l];
                biasGradientLanes[g * numLanes + l] += dz[g * numLanes + l];
            }
        }

        // The first step of the window has no earlier step to receive a gradient. The first step
        // of a later segment does, so the test counts from the window's start.
        if (segmentStart + t > 0)
        {
            for (int k0 = 0; k0 < numUnits; k0 += backwardUnitBlock)
            {
                float acc[backwardUnitBlock][numLanes]{};
                for (int g = 0; g < numGateRows; ++g)
                {
                    const float* dzg = dz + g * numLanes;
                    for (int r = 0; r < backwardUnitBlock; ++r)
                    {
                        // hhTransposed must hold the weights of hh with the indices swapped.
                        // Reading it by unit keeps the weights of one sum close together in
                        // memory.
                        const float u = w.hhTransposed[k0 + r][g];
#pragma omp simd
                        for (int l = 0; l < numLanes; ++l)
                            acc[r][l] += u * dzg[l];
                    }
                }
                for (int r = 0; r < backwardUnitBlock; ++r)
                    for (int l = 0; l < numLanes; ++l)
                        hiddenGradient[(k0 + r) * numLanes + l] = acc[r][l];
            }
        }

        // The chunk is multiplied in as soon as its first step is done. Later steps reuse
        // gateGradientChunk, and the next segment overwrites hiddens, so it cannot wait.
        if (t == chunkLow)
        {
            accumulateRecurrentGradient (chunkLow, chunkHigh - chunkLow);
            chunkHigh = chunkLow;
            chunkLow = chunkStartBefore (chunkLow);
        }
    }
}

// Sums the lanes in double and overwrites the entries of gradient, so the caller need not clear
// them. Returns the unscaled cell excess, which trainWindow turns into the loss term.
double LaneBlock::collectGradient (ParameterVector& gradient) const noexcept
{
    double excessSum = 0.0;
    for (const float e : cellExcess)
        excessSum += e;
    for (int g = 0; g < numGateRows; ++g)
    {
        double ih = 0.0, bias = 0.0;
        for (int l = 0; l < numLanes; ++l)
        {
            ih += ihGradientLanes[g * numLanes + l];
            bias += biasGradientLanes[g * numLanes + l];
        }
        gradient[static_cast<size_t> (layout::weightIh + g)] = ih;
        gradient[static_cast<size_t> (layout::biasIh + g)] = bias;
        // step uses a single bias per gate row, so both bias parameters of the row receive the
        // same gradient.
        gradient[static_cast<size_t> (layout::biasHh + g)] = bias;
        for (int k = 0; k < numUnits; ++k)
        {
            double sum = 0.0;
            for (int l = 0; l < numLanes; ++l)
                sum += hhGradientLanes[static_cast<size_t> ((g * numUnits + k) * numLanes + l)];
            gradient[static_cast<size_t> (layout::weightHh + g * numUnits + k)] = sum;
        }
    }
    double linBias = 0.0;
    for (int j = 0; j < numUnits; ++j)
    {
        double sum = 0.0;
        for (int l = 0; l < numLanes; ++l)
            sum += linWeightGradientLanes[j * numLanes + l];
        gradient[static_cast<size_t> (layout::linWeight + j)] = sum;
    }
    for (int l = 0; l < numLanes; ++l)
        linBias += linBiasGradientLanes[l];
    gradient[layout::linBias] = linBias;
    return excessSum;
}

// Multiplies a finished chunk of gate gradients with the hidden states those steps read and adds
// the products to hhGradientLanes. Row 0 of the chunk must belong to firstStep, counted within the
// segment.
void LaneBlock::accumulateRecurrentGradient (int firstStep, int numSteps) noexcept
{
    // dL/dU[g][k] = sum over steps and lanes of dz[g] * h_before[k]; the lanes are summed at the window's
    // end. The accumulators of a tile start from the running sums, which saves zeroing them and adding.
    for (int g0 = 0; g0 < numGateRows; g0 += outerRowBlock)
    {
        for (int k0 = 0; k0 < numUnits; k0 += outerUnitBlock)
        {
            // The first entry of the tile; its next row lies numUnits * numLanes floats further
            // on.
            float* sums = &hhGradientLanes[static_cast<size_t> ((g0 * numUnits + k0) * numLanes)];
            float acc[outerRowBlock][outerUnitBlock][numLanes];
            for (int r = 0; r < outerRowBlock; ++r)
                for (int q = 0; q < outerUnitBlock; ++q)
#pragma omp simd
                    for (int l = 0; l < numLanes; ++l)
                        acc[r][q][l] = sums[(r * numUnits + q) * numLanes + l];
            for (int s = 0; s < numSteps; ++s)
            {
                const float* dz = &gateGradientChunk[static_cast<size_t> (s * gateLanes + g0 * numLanes)];
                // Entry firstStep + s is the state before that step: for a chunk from step 64, row
                // 0 pairs with entry 64, which step 64 read.
                const float* h = &hiddens[static_cast<size_t> ((firstStep + s) * unitLanes + k0 * numLanes)];
                for (int r = 0; r < outerRowBlock; ++r)
                    for (int q = 0; q < outerUnitBlock; ++q)
#pragma omp simd
                        for (int l = 0; l < numLanes; ++l)
                            acc[r][q][l] += dz[r * numLanes + l] * h[q * numLanes + l];
            }
            for (int r = 0; r < outerRowBlock; ++r)
                for (int q = 0; q < outerUnitBlock; ++q)
                    for (int l = 0; l < numLanes; ++l)
                        sums[(r * numUnits + q) * numLanes + l] = acc[r][q][l];
        }
    }
}

} // namespace nvx30d::training
