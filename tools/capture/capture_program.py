#!/usr/bin/env python3
"""Writes the program passages of the capture test signal with the dataset tool's synthesisers.

Reads a JSON list of passages from the first argument, each {"kind", "seconds", "rms_db",
"seed", "ride_db"}, and writes them one after the other as raw little-endian float32 to the
second argument. Each passage is exactly round(seconds * 48000) samples, normalised to
rms_db dBFS RMS, ridden slowly by up to +-ride_db and held below -1 dBFS peak, with 2 ms
fades. Only synthesised material (no recordings, no speech), so the signal can be handed out.
Deterministic: the same list gives the same bytes.

    /usr/bin/python3 tools/capture/capture_program.py passages.json program.f32
"""

import json
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "dataset"))
import make_dataset as dataset  # noqa: E402

PEAK_LIMIT = 10 ** (-1.0 / 20.0)
KINDS = {"song", "drums", "bass", "chords", "pad", "plucks"}


def make_passage(spec):
    if spec["kind"] not in KINDS:
        raise ValueError("unknown passage kind " + spec["kind"])
    length = int(round(spec["seconds"] * dataset.FS))
    rng = np.random.default_rng(spec["seed"])
    x = dataset.fit(dataset.passage(spec["kind"], length / dataset.FS, rng, None), length)
    x = dataset.normalise(x - np.mean(x), spec["rms_db"])
    ride_db = spec.get("ride_db", 0.0)
    if ride_db > 0.0:
        phase = np.linspace(0.0, rng.uniform(1.0, 3.0) * np.pi, length)
        x *= 10 ** (ride_db * np.sin(phase) / 20.0)
    peak = np.max(np.abs(x))
    if peak > PEAK_LIMIT:
        x *= PEAK_LIMIT / peak
    fade = np.minimum(1.0, np.minimum(np.arange(length), length - 1 - np.arange(length)) / (0.002 * dataset.FS))
    return x * fade


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: capture_program.py PASSAGES.json OUT.f32")
    with open(sys.argv[1]) as f:
        passages = json.load(f)
    program = np.concatenate([make_passage(p) for p in passages])
    program.astype("<f4").tofile(sys.argv[2])


if __name__ == "__main__":
    main()
