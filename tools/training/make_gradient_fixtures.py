"""Writes the reference case that the trainer's gradient test checks against.

Builds a small random training case for the network LSTM(1, 40) + Linear(40, 1) + input
(three sequences of unequal length, a warm-up, three truncated windows with the states
carried and detached between them, pre-emphasis, DC, level-envelope, cell and high-frequency
terms), computes the loss of every window and the gradient of their sum with PyTorch's
autograd in double precision, and writes:

  OUT_DIR/gradient_case.json   settings, sequence lengths and the loss of every window
  OUT_DIR/gradient_case.f32    little-endian float32: the 6921 parameters in document
                               order (rec.weight_ih_l0, rec.weight_hh_l0 row-major,
                               rec.bias_ih_l0, rec.bias_hh_l0, lin.weight, lin.bias),
                               then input and target of each sequence, then the gradient
                               in the same order as the parameters

The loss of a window is ESR_pe + dc_weight * DC + envelope_weight * ENV
+ cell_weight * CELL + hf_weight * HF, as the trainer's README defines them. Run with
Debian's python3-torch:

  /usr/bin/python3 tools/training/make_gradient_fixtures.py --out-dir tests/data/training
"""

import argparse
import json
import math
import os

import numpy as np
import torch

HIDDEN = 40
EPSILON = 1.0e-8
SAMPLE_RATE = 48000.0


def make_signals(rng, length):
    """A noisy, level-modulated input and a compressed, delayed target of it."""
    t = np.arange(length)
    level = 0.2 + 0.7 * (0.5 + 0.5 * np.sin(2 * np.pi * t / rng.uniform(80, 160)))
    carrier = np.sin(2 * np.pi * t * rng.uniform(0.01, 0.05)) + 0.3 * rng.standard_normal(length)
    x = (level * carrier).astype(np.float32)
    delayed = np.concatenate([np.zeros(3), x[:-3]])
    y = (0.8 * np.tanh(1.7 * delayed) + 0.02).astype(np.float32)
    return x, y


HIGH_PASS = (1.0, -5.0, 10.0, -10.0, 5.0, -1.0)


def high_passed(e):
    """The fifth-order difference of e, from the first sample with a full history on."""
    k = len(HIGH_PASS) - 1
    return sum(c * e[k - j:len(e) - j] for j, c in enumerate(HIGH_PASS))


def level(envelope, floor_db):
    return torch.log10(envelope + 10.0 ** (floor_db / 10.0))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out-dir", required=True)
    parser.add_argument("--seed", type=int, default=7)
    args = parser.parse_args()

    settings = {
        "window": 128,
        "warmup": 64,
        "pre_emphasis": 0.85,
        "dc_weight": 0.5,
        "envelope_weight": 0.2,
        "envelope_ms": 1.0,
        # High enough that the quieter parts of the signals sit near the floor.
        "envelope_floor_db": -12.0,
        # Low enough that many cell states pass it, on both sides.
        "cell_weight": 0.3,
        "cell_limit": 0.2,
        # The random network is far from its target at high frequencies: a small weight keeps the
        # high-frequency term near the size of the others.
        "hf_weight": 0.002,
        "lengths": [400, 370, 330],
    }
    rng = np.random.default_rng(args.seed)
    torch.manual_seed(args.seed)
    # One thread keeps the order of torch's sums, so the files come out the same byte for byte.
    torch.set_num_threads(1)

    lstm = torch.nn.LSTM(1, HIDDEN, batch_first=True)
    lin = torch.nn.Linear(HIDDEN, 1)
    with torch.no_grad():
        # Twice the default spread drives the gates well into their nonlinear range.
        for p in list(lstm.parameters()) + list(lin.parameters()):
            p.mul_(2.0)
    params32 = [lstm.weight_ih_l0, lstm.weight_hh_l0, lstm.bias_ih_l0, lstm.bias_hh_l0,
                lin.weight, lin.bias]
    flat32 = np.concatenate([p.detach().numpy().astype(np.float32).ravel() for p in params32])
    lstm = lstm.double()
    lin = lin.double()

    signals = [make_signals(rng, n) for n in settings["lengths"]]
    a = settings["pre_emphasis"]
    alpha = math.exp(-1000.0 / (settings["envelope_ms"] * SAMPLE_RATE))
    window = settings["window"]
    warmup = settings["warmup"]

    def run(x, state):
        """The network step by step, so that every cell state is at hand for the cell term."""
        inp = torch.tensor(x, dtype=torch.float64).view(-1, 1)
        if state is None:
            state = (torch.zeros(1, HIDDEN, dtype=torch.float64), torch.zeros(1, HIDDEN, dtype=torch.float64))
        h, c = state
        outputs, cells = [], []
        for n in range(len(x)):
            z = (inp[n:n + 1] @ lstm.weight_ih_l0.T + lstm.bias_ih_l0
                 + h @ lstm.weight_hh_l0.T + lstm.bias_hh_l0)
            i, f, g, o = z.chunk(4, dim=1)
            c = torch.sigmoid(f) * c + torch.sigmoid(i) * torch.tanh(g)
            h = torch.sigmoid(o) * torch.tanh(c)
            outputs.append(h)
            cells.append(c)
        y = (lin(torch.cat(outputs)) + inp).view(-1)
        return y, (h, c), torch.cat(cells)

    # Warm-up: run but not scored, no gradient.
    carried = []
    with torch.no_grad():
        for x, target in signals:
            y, state, _ = run(x[:warmup], None)
            env_y = torch.zeros((), dtype=torch.float64)
            env_t = torch.zeros((), dtype=torch.float64)
            tt = torch.tensor(target[:warmup], dtype=torch.float64)
            for n in range(warmup):
                env_y = alpha * env_y + (1 - alpha) * y[n] ** 2
                env_t = alpha * env_t + (1 - alpha) * tt[n] ** 2
            carried.append({"state": state, "y_prev": y[-1], "env_y": env_y, "env_t": env_t})

    total = torch.zeros((), dtype=torch.float64)
    window_losses = []
    start = warmup
    while start < max(settings["lengths"]):
        pieces = []
        for (x, target), c in zip(signals, carried):
            end = min(start + window, len(x))
            if end <= start:
                continue
            h, cell = c["state"]
            y, (h, cell), cells = run(x[start:end], (h.detach(), cell.detach()))
            t = torch.tensor(target[start:end], dtype=torch.float64)
            t_prev = torch.tensor(float(target[start - 1]), dtype=torch.float64)
            y_pe = y - a * torch.cat([c["y_prev"].detach().view(1), y[:-1]])
            t_pe = t - a * torch.cat([t_prev.view(1), t[:-1]])
            env_y = c["env_y"].detach()
            env_t = c["env_t"].detach()
            level_err = []
            for n in range(end - start):
                env_y = alpha * env_y + (1 - alpha) * y[n] ** 2
                env_t = alpha * env_t + (1 - alpha) * t[n] ** 2
                level_err.append(level(env_y, settings["envelope_floor_db"])
                                 - level(env_t, settings["envelope_floor_db"]))
            excess = torch.clamp(cells.abs() - settings["cell_limit"], min=0.0).sum()
            pieces.append({"y": y, "t": t, "y_pe": y_pe, "t_pe": t_pe,
                           "level_err": torch.stack(level_err), "cell_excess": excess})
            c.update(state=(h, cell), y_prev=y[-1], env_y=env_y, env_t=env_t)

        energy_pe = sum((p["t_pe"] ** 2).sum() for p in pieces) + EPSILON
        energy = sum((p["t"] ** 2).sum() for p in pieces) + EPSILON
        count = sum(len(p["t"]) for p in pieces)
        esr = sum(((p["y_pe"] - p["t_pe"]) ** 2).sum() for p in pieces) / energy_pe
        dc = sum((p["t"] - p["y"]).sum() ** 2 / len(p["t"]) for p in pieces) / energy
        env = sum((p["level_err"] ** 2).sum() for p in pieces) / count
        cell_term = sum(p["cell_excess"] for p in pieces) / count
        hf = sum((high_passed(p["y"] - p["t"]) ** 2).sum() for p in pieces if len(p["t"]) > 5) / energy_pe
        loss = (esr + settings["dc_weight"] * dc + settings["envelope_weight"] * env
                + settings["cell_weight"] * cell_term + settings["hf_weight"] * hf)
        print(f"window {len(window_losses)}: loss {loss.item():.6g}, cell term {cell_term.item():.6g}, "
              f"high-frequency term {hf.item():.6g}")
        window_losses.append(loss.item())
        total = total + loss
        start += window

    total.backward()
    grads = [lstm.weight_ih_l0.grad, lstm.weight_hh_l0.grad, lstm.bias_ih_l0.grad,
             lstm.bias_hh_l0.grad, lin.weight.grad, lin.bias.grad]
    flat_grad = np.concatenate([g.numpy().ravel() for g in grads]).astype(np.float32)

    settings["window_losses"] = window_losses
    os.makedirs(args.out_dir, exist_ok=True)
    with open(os.path.join(args.out_dir, "gradient_case.json"), "w") as f:
        json.dump(settings, f, indent=1)
        f.write("\n")
    blob = [flat32]
    for x, target in signals:
        blob += [x, target]
    blob.append(flat_grad)
    np.concatenate(blob).astype("<f4").tofile(os.path.join(args.out_dir, "gradient_case.f32"))


if __name__ == "__main__":
    main()
