"""Known-answer check of the trainer's memory: can it learn a release of several seconds?

Synthesises a simple leveler whose gain reduction (in dB) releases as one exponential
(tau = 4 s) or in two stages (half with 0.3 s, half with 4 s), trains an LSTM-40 on it
from random weights with nvx30d-train, and measures the trained model's 63 % recovery
after a loud passage against the leveler's own. Prints one line per run:

  known-answer release single window 409600 epochs 40 valid_esr 0.0123
      leveler_recovery_s 3.980 model_recovery_s 3.900 error_pct -2.0 within_5pct yes
      extra_db_leveler/model 0.5s:13.0/12.9 1s:11.3/11.2 ...

Every step resumes: the material is kept in WORK/material, the trainer continues from
its checkpoint in WORK/<release>-w<window>. Needs Debian's python3-torch (measurement)
and numpy; run with /usr/bin/python3:

  /usr/bin/python3 tools/training/known_answer.py --trainer build-train/tools/training/nvx30d-train \\
      --work /tmp/known-answer --release single --window 409600 --minutes 60
  /usr/bin/python3 tools/training/known_answer.py ... --measure-only   # figures of the run so far
"""

import argparse
import json
import os
import subprocess

import numpy as np

RATE = 48000
BLOCK = 48  # the leveler's control runs every millisecond
THRESHOLD_DB = -30.0
RATIO = 3.0
ATTACK_S = 0.005
RELEASES = {"single": [(1.0, 4.0)], "two-stage": [(0.5, 0.3), (0.5, 4.0)]}


def gain_reduction_db(x, release):
    """The leveler's gain reduction per sample: a 10 ms RMS detector above the threshold
    at RATIO, a fast attack, and the release as a weighted sum of one-pole stages."""
    blocks = len(x) // BLOCK
    power = np.mean(x[: blocks * BLOCK].reshape(blocks, BLOCK).astype(np.float64) ** 2, axis=1)
    smooth = np.convolve(power, np.ones(10) / 10.0)[:blocks]
    wanted = np.maximum(0.0, 10.0 * np.log10(smooth + 1e-12) - THRESHOLD_DB) * (1.0 - 1.0 / RATIO)
    attack = np.exp(-1e-3 / ATTACK_S)
    total = np.zeros(blocks)
    for weight, tau in release:
        decay = np.exp(-1e-3 / tau)
        gr, out = 0.0, np.empty(blocks)
        for b, w in enumerate(wanted):
            gr = w + (gr - w) * (attack if w > gr else decay)
            out[b] = gr
        total += weight * out
    # Each block's reduction applies from the next block on (the control is causal).
    times = (np.arange(blocks) + 1.0) * BLOCK
    return np.interp(np.arange(len(x)), times, total, left=0.0)


def level(x, release):
    return (x * 10.0 ** (-gain_reduction_db(x, release) / 20.0)).astype(np.float32)


def noise(rng, n):
    """White noise through a gentle low-pass, unit RMS."""
    white = rng.standard_normal(n)
    shaped = white + 0.6 * np.concatenate([[0.0], white[:-1]])
    return shaped / np.sqrt(np.mean(shaped**2))


def program(rng, seconds):
    """Noise held at random levels (-50 to -4 dBFS RMS) for random spans (0.05 to 6 s,
    log-uniform), with 5 ms ramps between them: loud passages followed by long quiet ones."""
    n = int(seconds * RATE)
    levels = np.empty(n)
    position = 0
    previous = -30.0
    while position < n:
        span = int(np.exp(rng.uniform(np.log(0.05), np.log(6.0))) * RATE)
        db = rng.uniform(-50.0, -4.0)
        ramp = np.linspace(previous, db, min(240, span))
        segment = np.concatenate([ramp, np.full(span - len(ramp), db)])
        levels[position : position + span] = segment[: n - position]
        position += span
        previous = db
    return (noise(rng, n) * 10.0 ** (levels / 20.0)).astype(np.float32)


def make_material(folder, release, seconds=24.0, num_train=16, num_valid=4):
    os.makedirs(folder, exist_ok=True)
    for name, count, seed in (("train", num_train, 1), ("valid", num_valid, 1001)):
        list_path = os.path.join(folder, f"{release}_{name}.txt")
        if os.path.exists(list_path):
            continue
        lines = []
        for k in range(count):
            x = program(np.random.default_rng(seed + k), seconds)
            stem = f"{name}_{k:02d}"
            if not os.path.exists(os.path.join(folder, stem + "_in.f32")):
                x.tofile(os.path.join(folder, stem + "_in.f32"))
            level(x, RELEASES[release]).tofile(os.path.join(folder, f"{stem}_{release}.f32"))
            lines.append(f"{stem}_in.f32 {stem}_{release}.f32")
        with open(list_path + ".tmp", "w") as f:
            f.write("\n".join(lines) + "\n")
        os.replace(list_path + ".tmp", list_path)


def run_document(path, x):
    """Runs a model document (LSTM-40, dense, input added) over x with PyTorch."""
    import torch

    with open(path) as f:
        state = json.load(f)["state_dict"]
    lstm = torch.nn.LSTM(1, 40, batch_first=True)
    with torch.no_grad():
        for name in ("weight_ih_l0", "weight_hh_l0", "bias_ih_l0", "bias_hh_l0"):
            getattr(lstm, name).copy_(torch.tensor(state["rec." + name], dtype=torch.float32))
        w = torch.tensor(state["lin.weight"], dtype=torch.float32).reshape(1, 40)
        b = torch.tensor(state["lin.bias"], dtype=torch.float32).reshape(1)
        inp = torch.tensor(x, dtype=torch.float32).reshape(1, -1, 1)
        hidden, _ = lstm(inp)
        return (hidden @ w.T + b + inp).reshape(-1).numpy()


CURVE_POINTS_S = (0.5, 1.0, 2.0, 4.0, 8.0)


def recovery(bed_out, event_out, event_end):
    """The extra reduction an event left, from 10 ms RMS of the output with and without
    it: its 63 % recovery (the time after the event's end from which it stays below 37 %
    of its largest value in the first 50 ms) and its value at CURVE_POINTS_S."""
    w = RATE // 100
    n = (len(bed_out) - event_end) // w
    a = bed_out[event_end : event_end + n * w].astype(np.float64).reshape(n, w)
    b = event_out[event_end : event_end + n * w].astype(np.float64).reshape(n, w)
    extra = 10.0 * np.log10((np.mean(a**2, axis=1) + 1e-20) / (np.mean(b**2, axis=1) + 1e-20))
    peak = np.max(extra[:5])
    above = np.nonzero(extra > 0.37 * peak)[0]
    seconds = (above[-1] + 1) * w / RATE if len(above) else 0.0
    return seconds, [extra[int(t * 100)] for t in CURVE_POINTS_S]


def recovery_stimulus():
    """A -40 dBFS noise bed (below the threshold) and the same bed with 1.5 s at -8 dBFS."""
    rng = np.random.default_rng(7)
    bed = (noise(rng, int(20.5 * RATE)) * 10.0 ** (-40.0 / 20.0)).astype(np.float32)
    start, end = int(2.0 * RATE), int(3.5 * RATE)
    event = bed.copy()
    event[start:end] *= 10.0 ** (32.0 / 20.0)
    return bed, event, end


def measure(document, release):
    bed, event, end = recovery_stimulus()
    reference = recovery(level(bed, RELEASES[release]), level(event, RELEASES[release]), end)
    model = recovery(run_document(document, bed), run_document(document, event), end)
    return reference, model


def train(args, run):
    lists = os.path.join(args.work, "material")
    command = [args.trainer, "--train", os.path.join(lists, f"{args.release}_train.txt"),
               "--valid", os.path.join(lists, f"{args.release}_valid.txt"), "--out-dir", run,
               "--export", os.path.join(run, "best.json"), "--threads", str(args.threads),
               "--window", str(args.window), "--checkpoint-every", "4096", "--batch", "8",
               "--warmup", "4096", "--lr", str(args.lr), "--seed", "5",
               "--pre-emphasis", "0", "--envelope-weight", "2", "--envelope-ms", "30",
               "--envelope-floor-db", "-60", "--cell-weight", "1e-6", "--plateau-patience", "1000",
               "--minutes", str(args.minutes)]
    # From random weights, the forget-gate biases spread the units' memories from a few samples
    # to about 25 s (a bias of 13), and the input gates take in as little as the units forget.
    command += ["--init", args.init] if args.init else ["--forget-bias-spread", "0:13",
                                                         "--input-bias-spread", "0:-13"]
    with open(os.path.join(run, "train.log"), "a") as log:
        subprocess.run(command, stdout=log, stderr=subprocess.STDOUT, check=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--trainer", required=True, help="path of nvx30d-train")
    parser.add_argument("--work", required=True, help="folder for the material and the runs")
    parser.add_argument("--release", choices=sorted(RELEASES), default="single")
    parser.add_argument("--window", type=int, default=409600, help="trainer window in samples")
    parser.add_argument("--minutes", type=float, default=60.0, help="training time of this call")
    parser.add_argument("--lr", type=float, default=0.003)
    parser.add_argument("--threads", type=int, default=1)
    parser.add_argument("--init", help="start from this model document (e.g. a short-window run's best.json)")
    parser.add_argument("--name", help="run folder name (default RELEASE-wWINDOW)")
    parser.add_argument("--measure-only", action="store_true", help="measure the run's best.json as it is")
    args = parser.parse_args()

    make_material(os.path.join(args.work, "material"), args.release)
    run = os.path.join(args.work, args.name or f"{args.release}-w{args.window}")
    os.makedirs(run, exist_ok=True)
    if not args.measure_only:
        train(args, run)
    epochs, valid_esr = 0, float("nan")
    log_path = os.path.join(run, "log.csv")
    if os.path.exists(log_path):
        with open(log_path) as f:
            rows = [line.split(",") for line in f.read().splitlines()[1:] if line]
        if rows:
            epochs = int(rows[-1][0])
            valid_esr = min(float(r[3]) for r in rows)
    (reference, reference_curve), (model, model_curve) = measure(os.path.join(run, "best.json"), args.release)
    error = 100.0 * (model / reference - 1.0)
    curve = " ".join(f"{t:g}s:{a:.1f}/{b:.1f}" for t, a, b in zip(CURVE_POINTS_S, reference_curve, model_curve))
    print(f"known-answer release {args.release} window {args.window} epochs {epochs} "
          f"valid_esr {valid_esr:.4f} leveler_recovery_s {reference:.3f} model_recovery_s {model:.3f} "
          f"error_pct {error:+.1f} within_5pct {'yes' if abs(error) <= 5.0 else 'no'} "
          f"extra_db_leveler/model {curve}")


if __name__ == "__main__":
    main()
