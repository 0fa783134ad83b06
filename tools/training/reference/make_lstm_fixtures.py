"""Makes the reference fixtures of the C++ LSTM engine's tests.

For input sizes 1 and 2 it draws a model with random weights (fixed seed), writes it as a model
document in the exact format the engine loads (compact JSON, "model_data" and "state_dict" with
PyTorch's weight names), and runs torch.nn.LSTM followed by torch.nn.Linear plus the residual
input over a fixed signal of a few thousand samples, cut into blocks of uneven sizes with the
hidden and cell states carried from block to block. For the 2-input model, input 1 is the
conditioning value, ramped across each block exactly as the engine ramps it, in 32-bit float.
The expected outputs go into one JSON file per model:

    {"model": "<document file name>", "input_size": n,
     "blocks": [{"conditioning": c, "input": [...], "output": [...]}, ...]}

PyTorch runs in double precision on the weights and inputs as 32-bit floats, so the fixture is
the exact result of the network the engine holds; the script prints how far PyTorch's own
single-precision run is from it.

Run with the system interpreter, which has Debian's python3-torch:

    /usr/bin/python3 tools/training/reference/make_lstm_fixtures.py --output-dir tests/data/model

The output is the same byte for byte on every run.
"""

import argparse
import json
import math
import pathlib

import numpy as np
import torch

HIDDEN_SIZE = 40
GATE_ROWS = 4 * HIDDEN_SIZE
SEED = 20261220

# Blocks as (conditioning value, number of samples). The plain model ignores the values.
# The conditioned sequence starts at the engine's initial value 0 (no ramp), ramps up, holds,
# records a value in an empty block, then ramps from that value, and ramps down.
BLOCKS = [(0.0, 256), (0.5, 1000), (0.5, 1), (0.8, 0), (1.0, 743), (0.25, 1000)]


def rounded(values, decimals):
    """Values rounded to a few decimals, so the documents stay small and read back exactly."""
    return np.round(np.asarray(values, dtype=np.float64), decimals)


def make_document(input_size, rng):
    """A model document with random weights, as a dict ready for json.dumps."""
    kernel = rounded(rng.uniform(-1.2, 1.2, (GATE_ROWS, input_size)), 3)
    recurrent = rounded(rng.uniform(-0.25, 0.25, (GATE_ROWS, HIDDEN_SIZE)), 3)
    bias_ih = rounded(rng.uniform(-0.5, 0.5, GATE_ROWS), 3)
    bias_hh = rounded(rng.uniform(-0.5, 0.5, GATE_ROWS), 3)
    dense = rounded(rng.uniform(-0.4, 0.4, (1, HIDDEN_SIZE)), 3)
    dense_bias = rounded(rng.uniform(-0.1, 0.1, 1), 3)
    return {
        "model_data": {
            "model": "SimpleRNN",
            "input_size": input_size,
            "skip": 1,
            "output_size": 1,
            "unit_type": "LSTM",
            "num_layers": 1,
            "hidden_size": HIDDEN_SIZE,
            "bias_fl": True,
        },
        "state_dict": {
            "rec.weight_ih_l0": kernel.tolist(),
            "rec.weight_hh_l0": recurrent.tolist(),
            "rec.bias_ih_l0": bias_ih.tolist(),
            "rec.bias_hh_l0": bias_hh.tolist(),
            "lin.weight": dense.tolist(),
            "lin.bias": dense_bias.tolist(),
        },
    }


def make_signal(num_samples, rng):
    """Tones, noise, loud bursts that drive the gates to their ends, and a silent stretch."""
    t = np.arange(num_samples) / 48000.0
    sweep = 0.6 * np.sin(2.0 * math.pi * (60.0 + 4000.0 * t) * t)
    noise = 0.3 * rng.standard_normal(num_samples)
    envelope = np.ones(num_samples)
    envelope[num_samples // 3 : num_samples // 3 + 300] = 6.0
    envelope[2 * num_samples // 3 : 2 * num_samples // 3 + 200] = 0.0
    return rounded(envelope * (sweep + noise), 4)


def as_float32(values):
    return np.asarray(values, dtype=np.float64).astype(np.float32)


def build_network(document, dtype):
    """torch.nn.LSTM and torch.nn.Linear holding the document's weights as 32-bit floats."""
    state = document["state_dict"]
    input_size = document["model_data"]["input_size"]
    lstm = torch.nn.LSTM(input_size, HIDDEN_SIZE, batch_first=True).to(dtype)
    linear = torch.nn.Linear(HIDDEN_SIZE, 1).to(dtype)

    def tensor(key):
        return torch.tensor(as_float32(state[key]).astype(np.float64), dtype=dtype)

    with torch.no_grad():
        lstm.weight_ih_l0.copy_(tensor("rec.weight_ih_l0"))
        lstm.weight_hh_l0.copy_(tensor("rec.weight_hh_l0"))
        lstm.bias_ih_l0.copy_(tensor("rec.bias_ih_l0"))
        lstm.bias_hh_l0.copy_(tensor("rec.bias_hh_l0"))
        linear.weight.copy_(tensor("lin.weight"))
        linear.bias.copy_(tensor("lin.bias"))
    return lstm, linear


def conditioning_inputs(previous, value, num_samples):
    """Input 1 of each sample of a block, computed like the engine in 32-bit float."""
    previous = np.float32(previous)
    value = np.float32(value)
    if value == previous:
        return np.full(num_samples, value, dtype=np.float32)
    step = np.float32(np.float32(value - previous) / np.float32(num_samples)) if num_samples > 0 else np.float32(0)
    return np.array(
        [np.float32(previous + np.float32(np.float32(k + 1) * step)) for k in range(num_samples)],
        dtype=np.float32,
    )


def run(document, signal, dtype):
    """The network's output plus the residual input, block by block with the state carried over."""
    lstm, linear = build_network(document, dtype)
    input_size = document["model_data"]["input_size"]
    state = None
    previous = 0.0
    position = 0
    outputs = []
    with torch.no_grad():
        for value, num_samples in BLOCKS:
            audio = as_float32(signal[position : position + num_samples])
            position += num_samples
            if input_size == 2:
                inputs = np.stack([audio, conditioning_inputs(previous, value, num_samples)], axis=1)
            else:
                inputs = audio[:, None]
            previous = value
            if num_samples == 0:
                outputs.append(np.zeros(0))
                continue
            x = torch.tensor(inputs.astype(np.float64), dtype=dtype)[None, :, :]
            hidden, state = lstm(x, state)
            y = linear(hidden)[0, :, 0].double().numpy()
            outputs.append(y + audio.astype(np.float64))
    return outputs


def shortest(value):
    """A float written with nine significant digits, enough to read back the 32-bit float."""
    return float("%.9g" % value)


def write_fixture(output_dir, input_size, rng):
    document = make_document(input_size, rng)
    signal = make_signal(sum(n for _, n in BLOCKS), rng)
    model_name = "lstm%d_model.json" % input_size
    (output_dir / model_name).write_text(json.dumps(document) + "\n")

    expected = run(document, signal, torch.float64)
    single = run(document, signal, torch.float32)
    deviation = max((float(np.max(np.abs(e - s))) for e, s in zip(expected, single) if len(e)), default=0.0)

    blocks = []
    position = 0
    for (value, num_samples), output in zip(BLOCKS, expected):
        audio = signal[position : position + num_samples]
        position += num_samples
        blocks.append(
            {
                "conditioning": value,
                "input": [float(x) for x in audio],
                "output": [shortest(x) for x in output],
            }
        )
    fixture = {"model": model_name, "input_size": input_size, "blocks": blocks}
    (output_dir / ("lstm%d_expected.json" % input_size)).write_text(json.dumps(fixture) + "\n")
    print(
        "input size %d: %d samples, PyTorch float32 differs from float64 by at most %.3g"
        % (input_size, position, deviation)
    )


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--output-dir", required=True, type=pathlib.Path, help="folder for the fixture files")
    args = parser.parse_args()
    args.output_dir.mkdir(parents=True, exist_ok=True)
    torch.set_num_threads(1)
    rng = np.random.default_rng(SEED)
    for input_size in (1, 2):
        write_fixture(args.output_dir, input_size, rng)


if __name__ == "__main__":
    main()
