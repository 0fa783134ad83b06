#!/usr/bin/python3
"""Measures what a RECOVERY change does to recorded music: renders each track through
nvx30d-render steadily at two positions and once with a change from the first to the
second, and prints, per pair of positions and block size, the worst 10 ms RMS dip of the
change render below the quieter of the two steady renders, and its largest
sample-to-sample step against the steady renders' own largest.

Usage: tools/render/measure_transitions.py --render build/tools/render/nvx30d-render
           [--tracks battle,breaking_the_chains] [--pairs 0:5,5:0] [--blocks 32,512,4096]
           [--rate 96000]
A track is a wesnoth-1.16-music track name or the path of any file libsndfile reads, such
as warzone2100-music's Opus tracks. Needs numpy, sox, libsndfile and wesnoth-1.16-music.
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

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "dataset"))
import recorded_material  # noqa: E402

MUSIC = "/usr/share/games/wesnoth/1.16/data/core/music/{}.ogg"
TRACKS = "battle,breaking_the_chains,frantic,the_city_falls,knalgan_theme,northerners"
PAIRS = "0:5,5:0,0:2,2:5,3:4,1:4,0:1,4:5"
# The change comes after 4 s of the track's first position, the excerpt starting 30 s in.
EXCERPT_START = 30.0
EXCERPT_SECONDS = 6.0
CHANGE_SECONDS = 4.0
# The dip is looked for over the 200 ms after the change, in windows of 10 ms.
SPAN_SECONDS = 0.2
WINDOW_SECONDS = 0.01


def read_stereo(path):
    raw = subprocess.run(["sox", path, "-t", "f32", "-c", "2", "-"], check=True, capture_output=True).stdout
    return np.frombuffer(raw, dtype="<f4").astype(np.float64).reshape(-1, 2)


def track_name(track):
    return os.path.splitext(os.path.basename(track))[0] if os.sep in track else track


def excerpt(track, folder, rate):
    """The excerpt of a track as a stereo float WAV file at rate in folder."""
    path = os.path.join(folder, track_name(track) + ".wav")
    if os.path.exists(path):
        return path
    audio, file_rate = recorded_material.read_audio(track if os.sep in track else MUSIC.format(track))
    start = int(EXCERPT_START * file_rate)
    audio = audio[start:start + int(EXCERPT_SECONDS * file_rate)]
    stereo = audio if audio.shape[1] == 2 else np.repeat(audio[:, :1], 2, axis=1)
    raw = path[:-4] + ".f32"
    stereo.astype("<f4").tofile(raw)
    subprocess.run(["sox", "-t", "f32", "-r", str(file_rate), "-c", "2", raw, "-e", "floating-point", "-b", "32",
                    path, "rate", "-v", str(rate)], check=True, capture_output=True)
    os.remove(raw)
    return path


def render(tool, source, block, first, second, folder):
    name = "{}-b{}-{}-{}.wav".format(os.path.basename(source)[:-4], block, first, second)
    output = os.path.join(folder, name)
    command = [tool, "--format", "float", "--block", str(block), "--set", "drivetype={}".format(first)]
    if second is not None:
        command += ["--at", str(CHANGE_SECONDS), "drivetype={}".format(second)]
    subprocess.run(command + [source, output], check=True, capture_output=True)
    return read_stereo(output)


def window_rms(x, start, window):
    return np.sqrt(np.mean(x[start:start + window] ** 2))


def largest_step(x):
    return float(np.max(np.abs(np.diff(x, axis=0))))


def measure(steady, changed, first, second, rate):
    """The worst dip of the change render below the quieter steady render, in dB, and its
    largest step against the steady renders' own largest."""
    old, new = steady[first], steady[second]
    change = int(CHANGE_SECONDS * rate)
    window = int(WINDOW_SECONDS * rate)
    span = int(SPAN_SECONDS * rate)
    worst = 0.0
    for start in range(change, change + span - window + 1, window // 4):
        quieter = min(window_rms(old, start, window), window_rms(new, start, window))
        if quieter > 1e-6:
            worst = min(worst, 20.0 * np.log10(max(window_rms(changed, start, window), 1e-12) / quieter))
    own_step = max(largest_step(old), largest_step(new))
    step = largest_step(changed[change - 1:change + span])
    return worst, step / own_step


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--render", required=True, help="path of nvx30d-render")
    parser.add_argument("--tracks", default=TRACKS, help="wesnoth-1.16-music track names or file paths")
    parser.add_argument("--pairs", default=PAIRS, help="FROM:TO drivetype pairs")
    parser.add_argument("--blocks", default="32,512,4096", help="block sizes")
    parser.add_argument("--rate", type=int, default=48000, help="sample rate of the renders")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    args = parser.parse_args()
    tracks = args.tracks.split(",")
    pairs = [tuple(int(p) for p in pair.split(":")) for pair in args.pairs.split(",")]
    blocks = [int(b) for b in args.blocks.split(",")]
    if any(os.sep not in t for t in tracks):
        require(packages=["wesnoth-1.16-music"])
    absent = [t for t in tracks if os.sep in t and not os.path.isfile(t)]
    if absent:
        sys.exit("measure_transitions.py: no such file: {}".format(", ".join(absent)))

    positions = sorted({p for pair in pairs for p in pair})
    with tempfile.TemporaryDirectory() as folder:
        sources = {track: excerpt(track, folder, args.rate) for track in tracks}

        def render_job(track, block, first, second=None):
            return render(args.render, sources[track], block, first, second, folder)

        with ThreadPoolExecutor(args.jobs) as pool:
            # Each steady render is made once and shared by every pair that needs it.
            steady_jobs = [(t, n, p) for t in tracks for n in blocks for p in positions]
            steady = {}
            for (t, n, p), audio in zip(steady_jobs, pool.map(lambda job: render_job(*job), steady_jobs)):
                steady.setdefault((t, n), {})[p] = audio
            jobs = [(t, a, b, n) for t in tracks for a, b in pairs for n in blocks]
            changed = pool.map(lambda job: render_job(job[0], job[3], job[1], job[2]), jobs)
            results = [measure(steady[(t, n)], audio, a, b, args.rate)
                       for (t, a, b, n), audio in zip(jobs, changed)]

    names = ", ".join(track_name(t) for t in tracks)
    print("| change | block | worst dip (dB), per track: {} | largest step / own |".format(names))
    print("|---|---|---|---|")
    by_job = dict(zip(jobs, results))
    for a, b in pairs:
        for n in blocks:
            row = [by_job[(t, a, b, n)] for t in tracks]
            dips = " ".join("{:+.2f}".format(r[0]) for r in row)
            print("| {} → {} | {} | {} | {:.2f} |".format(a, b, n, dips, max(r[1] for r in row)))
    worst = min(r[0] for r in results)
    print("worst dip {:+.2f} dB; largest step {:.2f}× the program's own".format(worst, max(r[1] for r in results)))


if __name__ == "__main__":
    main()
