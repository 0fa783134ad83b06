#!/usr/bin/python3
"""Measures how a fresh instance starts on quiet material: renders the same 10 s through
nvx30d-render once from a fresh processor and once after 30 s of the same material, at
every RECOVERY position, and prints how far the fresh render's level is from the settled
one's in windows of 100 ms from 20 ms on (after the fade-in with which every processor starts):
the worst difference, where it is, and the mean.

Material: a steady 1 kHz tone and a wesnoth-1.16-music track, both at -30 dBFS RMS
(the track over its 40 s excerpt), at 48 kHz.

Usage: tools/render/measure_fresh_start.py --render build/tools/render/nvx30d-render
           [--level -30] [--track elvish-theme] [--positions 0,1,2,3,4,5]
A track is a wesnoth-1.16-music track name or the path of any file sox reads.
Needs numpy, sox (libsox-fmt-all for Ogg) and wesnoth-1.16-music (scripts/setup --dev).
"""

import argparse
import os
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from needs import require  # noqa: E402

require(programs=["sox"], modules=["numpy"])
import numpy as np  # noqa: E402

MUSIC = "/usr/share/games/wesnoth/1.16/data/core/music/{}.ogg"
RATE = 48000
SETTLE_SECONDS = 30.0
MEASURED_SECONDS = 10.0
WINDOW_SECONDS = 0.1
# A processor's first model fades in over 10 ms after prepareToPlay, by design and from any
# state: the comparison starts after it.
START_SECONDS = 0.02
# The excerpt of a track starts this far in, past a quiet opening.
TRACK_START_SECONDS = 20.0


def write_float_wav(path, audio):
    raw = path + ".f32"
    audio.astype("<f4").tofile(raw)
    subprocess.run(["sox", "-t", "f32", "-r", str(RATE), "-c", "2", raw, "-e", "floating-point", "-b", "32", path],
                   check=True, capture_output=True)
    os.remove(raw)


def read_stereo(path):
    raw = subprocess.run(["sox", path, "-t", "f32", "-c", "2", "-"], check=True, capture_output=True).stdout
    return np.frombuffer(raw, dtype="<f4").astype(np.float64).reshape(-1, 2)


def scaled(audio, level_db):
    rms = np.sqrt(np.mean(audio ** 2))
    return audio * (10.0 ** (level_db / 20.0) / rms)


def tone(level_db):
    t = np.arange(int((SETTLE_SECONDS + MEASURED_SECONDS) * RATE)) / RATE
    mono = np.sin(2.0 * np.pi * 1000.0 * t)
    return scaled(np.stack([mono, mono], axis=1), level_db)


def track(name, level_db):
    source = name if os.sep in name else MUSIC.format(name)
    if os.sep not in name:
        require(packages=["wesnoth-1.16-music"])
    length = SETTLE_SECONDS + MEASURED_SECONDS
    raw = subprocess.run(["sox", source, "-t", "f32", "-c", "2", "-", "rate", "-v", str(RATE),
                          "trim", str(TRACK_START_SECONDS), str(length)], check=True, capture_output=True).stdout
    audio = np.frombuffer(raw, dtype="<f4").astype(np.float64).reshape(-1, 2)
    return scaled(audio, level_db)


def render(tool, source, position, output):
    subprocess.run([tool, "--format", "float", "--set", "drivetype={}".format(position), source, output],
                   check=True, capture_output=True)
    return read_stereo(output)


def window_levels_db(audio):
    window = int(WINDOW_SECONDS * RATE)
    count = len(audio) // window
    power = np.mean(audio[:count * window].reshape(count, window * 2) ** 2, axis=1)
    return 10.0 * np.log10(np.maximum(power, 1e-20))


def compare(tool, position, folder, name):
    """Level of the fresh render's 100 ms windows against the settled render's, in dB."""
    settle = int(SETTLE_SECONDS * RATE)
    fresh_source = os.path.join(folder, name + "-fresh.wav")
    settled_source = os.path.join(folder, name + "-settled.wav")
    fresh = render(tool, fresh_source, position, os.path.join(folder, "{}-{}-fresh-out.wav".format(name, position)))
    settled = render(tool, settled_source, position,
                     os.path.join(folder, "{}-{}-settled-out.wav".format(name, position)))
    start = int(START_SECONDS * RATE)
    difference = window_levels_db(fresh[start:]) - window_levels_db(settled[settle + start:settle + len(fresh)])
    worst = int(np.argmax(np.abs(difference)))
    return difference[worst], START_SECONDS + worst * WINDOW_SECONDS, float(np.mean(np.abs(difference)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--render", required=True, help="path of nvx30d-render")
    parser.add_argument("--level", type=float, default=-30.0, help="RMS level of the material, dBFS")
    parser.add_argument("--track", default="elvish-theme")
    parser.add_argument("--positions", default="0,1,2,3,4,5", help="drivetype values (0 = SLOW)")
    args = parser.parse_args()
    positions = [int(p) for p in args.positions.split(",")]

    with tempfile.TemporaryDirectory(prefix="nvx30d-fresh-") as folder:
        materials = {"tone": tone(args.level), "music": track(args.track, args.level)}
        for name, audio in materials.items():
            write_float_wav(os.path.join(folder, name + "-settled.wav"), audio)
            write_float_wav(os.path.join(folder, name + "-fresh.wav"), audio[int(SETTLE_SECONDS * RATE):])
        jobs = [(name, p) for name in materials for p in positions]
        with ThreadPoolExecutor(max_workers=4) as pool:
            results = list(pool.map(lambda job: compare(args.render, job[1], folder, job[0]), jobs))

    print("Fresh instance against one settled for {:.0f} s, the same {:.0f} s at {:.0f} dBFS RMS, "
          "levels in windows of {:.0f} ms from {:.2f} s on".format(SETTLE_SECONDS, MEASURED_SECONDS, args.level,
                                                                   WINDOW_SECONDS * 1000, START_SECONDS))
    print("material: tone = 1 kHz sine, music = {} from {:.0f} s".format(args.track, TRACK_START_SECONDS + SETTLE_SECONDS))
    print("{:<8} {:>9} {:>14} {:>10} {:>12}".format("material", "drivetype", "worst dB", "at s", "mean |dB|"))
    for (name, position), (worst, at, mean) in zip(jobs, results):
        print("{:<8} {:>9} {:>+14.2f} {:>10.2f} {:>12.2f}".format(name, position, worst, at, mean))
    worst_overall = max(abs(r[0]) for r in results)
    print("worst |difference| over all: {:.2f} dB (target 0.5)".format(worst_overall))


if __name__ == "__main__":
    main()
