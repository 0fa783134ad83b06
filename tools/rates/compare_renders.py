#!/usr/bin/python3
"""Renders one program through nvx30d-render at several block sizes and positions, optionally
with parameter changes during the render, and prints the largest difference of each render
(dBFS; -inf when identical) from the render at the reference block size, or, with --before,
from the other build's render at the same block size.

Usage: tools/rates/compare_renders.py --render NEW [--before OLD] [--blocks 1,32,512,4096]
                                      [--rate 48000] [--changes | --default-state]
Needs sox and wesnoth-1.16-music.
"""

import argparse
import math
import os
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from needs import require  # noqa: E402

require(programs=["sox"], modules=["numpy"], packages=["wesnoth-1.16-music"])
import numpy as np  # noqa: E402

MUSIC = "/usr/share/games/wesnoth/1.16/data/core/music/battle.ogg"
CHANGES = ["--at", "1.5", "postgain=-12", "--at", "2.5", "predrive=1", "--at", "3.5", "mix=60",
           "--at", "4.5", "postgain=3"]


def read(path):
    raw = subprocess.run(["sox", path, "-t", "f32", "-"], check=True, capture_output=True).stdout
    return np.frombuffer(raw, dtype="<f4").astype(np.float64)


def render(tool, source, folder, tag, block, position, changes, extra):
    output = os.path.join(folder, "{}-{}-{}.wav".format(tag, block, position))
    command = [tool, "--format", "float", "--block", str(block), "--set", "drivetype={}".format(position)]
    command += extra + (CHANGES if changes else [])
    subprocess.run(command + [source, output], check=True, capture_output=True)
    return read(output)


def dbfs(x):
    return 20 * math.log10(x) if x > 0 else float("-inf")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--render", required=True)
    parser.add_argument("--before")
    parser.add_argument("--blocks", default="1,32,64,512,4096")
    parser.add_argument("--reference-block", type=int, default=512)
    parser.add_argument("--positions", default="0,1,2,3,4,5")
    parser.add_argument("--rate", type=int, default=48000)
    parser.add_argument("--seconds", type=float, default=6.0)
    parser.add_argument("--skip", type=float, default=0.0, help="seconds left out of the comparison")
    parser.add_argument("--changes", action="store_true", help="change parameters during the render")
    parser.add_argument("--jobs", type=int, default=4)
    arguments = parser.parse_args()
    blocks = [int(b) for b in arguments.blocks.split(",")]
    positions = [int(p) for p in arguments.positions.split(",")]

    with tempfile.TemporaryDirectory(prefix="nvx30d-compare-") as folder:
        source = os.path.join(folder, "in.wav")
        subprocess.run(["sox", MUSIC, "-e", "floating-point", "-b", "32", source, "trim", "20",
                        str(arguments.seconds), "rate", "-v", str(arguments.rate)], check=True)
        reference_tool = arguments.before or arguments.render
        reference_blocks = blocks if arguments.before else [arguments.reference_block]
        jobs = [("ref", reference_tool, b, p) for b in reference_blocks for p in positions]
        jobs += [("new", arguments.render, b, p) for b in blocks for p in positions]
        with ThreadPoolExecutor(arguments.jobs) as pool:
            outputs = dict(zip([(j[0], j[2], j[3]) for j in jobs], pool.map(
                lambda j: render(j[1], source, folder, j[0], j[2], j[3], arguments.changes, []), jobs)))

    skip = int(arguments.skip * arguments.rate) * 2  # interleaved stereo
    print("| block | " + " | ".join("position {}".format(p) for p in positions) + " |")
    print("|---|" + "---|" * len(positions))
    worst = float("-inf")
    for block in blocks:
        cells = []
        for position in positions:
            a = outputs[("ref", block if arguments.before else arguments.reference_block, position)]
            b = outputs[("new", block, position)]
            n = min(len(a), len(b))
            value = dbfs(float(np.max(np.abs(a[skip:n] - b[skip:n]))) if n > skip else 0.0)
            worst = max(worst, value)
            cells.append("{:.1f}".format(value))
        print("| {} | {} |".format(block, " | ".join(cells)))
    print("\nLargest difference: {:.1f} dBFS".format(worst))
    return 0


if __name__ == "__main__":
    sys.exit(main())
