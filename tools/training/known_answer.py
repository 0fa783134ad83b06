"""Known-answer check of the trainer's memory: can it learn a release of several seconds?

Synthesises a simple leveler whose gain reduction (in dB) releases as one exponential
(tau = 4 s) or in two stages (half with 0.3 s, half with 4 s), trains an LSTM-40 on it
from random weights with nvx30d-train, and measures the trained model's 63 % recovery
after a loud passage against the leveler's own. Training follows a recipe: phases of
fixed epoch counts, each with its own window and learning rate, each starting from the
best document of the one before. Prints one line:

  known-answer release single recipe short-then-long epochs 60+40+40+40+30 minutes 52
      valid_esr 0.0014 leveler_recovery_s 3.980 model_recovery_s 4.050 error_pct +1.8
      within_5pct yes extra_db_leveler/model 0.5s:13.3/13.0 1s:11.8/11.4 ...

Every step resumes: the material is kept in WORK/material-n16-4 (16 + 4 sequences), each
phase's run in a folder below the previous phase's (WORK/<release>-n16-4/<phase>/<phase>/...),
so recipes that begin alike share those runs. Phases count epochs, not minutes, and the
trainer's results do not depend on the thread count, so a recipe's weights do not depend on
the machine's load. Needs Debian's python3-torch (measurement) and numpy; run with
/usr/bin/python3:

  /usr/bin/python3 tools/training/known_answer.py --trainer build-train/tools/training/nvx30d-train \\
      --work /tmp/known-answer --release two-stage
  /usr/bin/python3 tools/training/known_answer.py ... --recipe short   # the same with short windows only
  /usr/bin/python3 tools/training/known_answer.py ... --measure-only   # figures of the phases run so far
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


def make_material(folder, release, num_train, num_valid, seconds=24.0):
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


class Recipe:
    """The material (NUM_TRAIN + NUM_VALID sequences of 24 s) and the phases trained on it."""

    def __init__(self, num_train, num_valid, phases):
        self.num_train, self.num_valid, self.phases = num_train, num_valid, phases

    def material(self, work):
        return os.path.join(work, f"material-n{self.num_train}-{self.num_valid}")


class Phase:
    """One trainer run of a recipe: WINDOW samples per truncated window, Adam at LR, EPOCHS
    epochs (a fixed count rather than minutes, so that the machine's load does not change the
    weights), the level-envelope term at ENVELOPE."""

    def __init__(self, window, lr, epochs, envelope=2.0):
        self.window, self.lr, self.epochs, self.envelope = window, lr, epochs, envelope

    def name(self):
        return f"w{self.window}-lr{self.lr:g}-e{self.epochs}-env{self.envelope:g}"


# Each phase starts from the best document of the one before (the first from random weights).
# Short windows first: from random weights one Adam step per 8.5 s window is too few steps to
# learn anything. Then long windows, whose gradients reach over the whole release; with six
# Adam steps per epoch they move the release little from epoch to epoch, even at 0.001.
# "short" is the same schedule with short windows only.
SHORT_START = [Phase(2048, 0.003, 60), Phase(2048, 0.001, 40), Phase(2048, 0.0003, 40)]
RECIPES = {
    "short-then-long": Recipe(16, 4, SHORT_START + [Phase(409600, 0.0003, 40), Phase(409600, 0.001, 30)]),
    "short": Recipe(16, 4, SHORT_START + [Phase(2048, 0.0003, 40), Phase(2048, 0.001, 30)]),
    "long": Recipe(16, 4, [Phase(2048, 0.003, 60), Phase(409600, 0.001, 40), Phase(409600, 0.0003, 40)]),
    "n48": Recipe(48, 8, [Phase(2048, 0.003, 20), Phase(2048, 0.001, 13), Phase(2048, 0.0003, 13),
                          Phase(409600, 0.0003, 13)]),
}


def train(args, phase, run, init):
    lists = RECIPES[args.recipe].material(args.work)
    command = [args.trainer, "--train", os.path.join(lists, f"{args.release}_train.txt"),
               "--valid", os.path.join(lists, f"{args.release}_valid.txt"), "--out-dir", run,
               "--export", os.path.join(run, "best.json"), "--threads", str(args.threads),
               "--window", str(phase.window), "--checkpoint-every", "4096", "--batch", "8",
               "--warmup", "4096", "--lr", str(phase.lr), "--seed", "5", "--epochs", str(phase.epochs),
               "--pre-emphasis", "0", "--envelope-weight", str(phase.envelope), "--envelope-ms", "30",
               "--envelope-floor-db", "-60", "--cell-weight", "1e-6", "--plateau-patience", "1000"]
    # From random weights, the forget-gate biases spread the units' memories from a few samples
    # to about 25 s (a bias of 13), and the input gates take in as little as the units forget.
    command += ["--init", init] if init else ["--forget-bias-spread", "0:13", "--input-bias-spread", "0:-13"]
    with open(os.path.join(run, "train.log"), "a") as log:
        subprocess.run(command, stdout=log, stderr=subprocess.STDOUT, check=True)


def log_rows(run):
    path = os.path.join(run, "log.csv")
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [line.split(",") for line in f.read().splitlines()[1:] if line]


def run_recipe(args):
    """Runs (or resumes) the recipe's phases; returns the last phase's folder, the epochs of
    every phase and the minutes they took."""
    recipe = RECIPES[args.recipe]
    run = os.path.join(args.work, f"{args.release}-n{recipe.num_train}-{recipe.num_valid}")
    init, epochs, seconds = None, [], 0.0
    for phase in recipe.phases[: args.phases]:
        run = os.path.join(run, phase.name())
        os.makedirs(run, exist_ok=True)
        if not args.measure_only:
            train(args, phase, run, init)
        rows = log_rows(run)
        epochs.append(int(rows[-1][0]) if rows else 0)
        seconds += float(rows[-1][7]) if rows else 0.0  # the last invocation's time (a resume restarts it)
        init = os.path.join(run, "best.json")
    return run, epochs, seconds / 60.0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--trainer", required=True, help="path of nvx30d-train")
    parser.add_argument("--work", required=True, help="folder for the material and the runs")
    parser.add_argument("--release", choices=sorted(RELEASES), default="single")
    parser.add_argument("--recipe", choices=list(RECIPES), default="short-then-long")
    parser.add_argument("--phases", type=int, help="run and measure only the recipe's first PHASES phases")
    parser.add_argument("--threads", type=int, default=1)
    parser.add_argument("--measure-only", action="store_true", help="measure the phases run so far as they are")
    args = parser.parse_args()

    recipe = RECIPES[args.recipe]
    make_material(recipe.material(args.work), args.release, recipe.num_train, recipe.num_valid)
    run, epochs, minutes = run_recipe(args)
    rows = log_rows(run)
    # the exported (best-validation) epoch's ESR
    valid_esr = float(min(rows, key=lambda r: float(r[2]))[3]) if rows else float("nan")
    (reference, reference_curve), (model, model_curve) = measure(os.path.join(run, "best.json"), args.release)
    error = 100.0 * (model / reference - 1.0)
    curve = " ".join(f"{t:g}s:{a:.1f}/{b:.1f}" for t, a, b in zip(CURVE_POINTS_S, reference_curve, model_curve))
    print(f"known-answer release {args.release} recipe {args.recipe} epochs {'+'.join(map(str, epochs))} "
          f"minutes {minutes:.0f} "
          f"valid_esr {valid_esr:.4f} leveler_recovery_s {reference:.3f} model_recovery_s {model:.3f} "
          f"error_pct {error:+.1f} within_5pct {'yes' if abs(error) <= 5.0 else 'no'} "
          f"extra_db_leveler/model {curve}")


if __name__ == "__main__":
    main()
