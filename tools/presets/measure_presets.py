#!/usr/bin/env python3
"""Renders suitable program through each factory preset and prints its gain reduction
and output level, the figures the presets are tuned by.

For every entry of the preset table (tools/presets/factory_presets.json) the script
makes the entry's program (48 kHz mono, fixed seeds): a sung line, speech, bass,
acoustic drums from the hydrogen-drumkits package, plucked strings, struck chords,
pads, or a mastered track from the wesnoth-1.16-music package. Each synthesised
program has a slow level ride of several dB, which is what a leveler is for; every
program is set to peak at its entry's "program_peak_db".
It then renders the program three times through nvx30d-render, with the preset file
from resources/presets:

    as stored                            -> output level
    mix 100 %, output 0 dB               -> the compressed wet signal
    the same at a drive far below the    -> the uncompressed reference
    knee (predrive 0.02)

Gain reduction, per 50 ms window, is the wet signal's level less the reference's,
less the difference in drive; the windows where the program is within 20 dB of its
loudest are summarised by their median and their 95th percentile. The output
level is the whole render's RMS against the input's.

Run (after building nvx30d-render):
    /usr/bin/python3 tools/presets/measure_presets.py --render build/tools/render/nvx30d-render
Needs numpy, sox, espeak-ng and the two audio packages above. Prints one line per
preset; --only NAME measures a single one, --markdown prints the rows of the table
in docs/presets.md instead.
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from needs import require  # noqa: E402

require(programs=["sox", "espeak-ng"], modules=["numpy"], packages=["wesnoth-1.16-music", "hydrogen-drumkits"])
import numpy as np  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tools", "dataset"))
import make_dataset as synth  # noqa: E402  (shares the dataset's instruments)

FS = synth.FS
SECONDS = 24.0
REFERENCE_PREDRIVE = 0.02
WINDOW = FS // 20
LOUD_RANGE_DB = 20.0
DRUMKIT = "/usr/share/hydrogen/data/drumkits/ColomboAcousticDrumkit"
MIX_TRACK = "/usr/share/games/wesnoth/1.16/data/core/music/battle.ogg"
MIX_START_SECONDS = 30.0


# ---------------------------------------------------------------------------
# Audio files


def read_wav(path):
    """Mono float64 samples of a PCM (16/24-bit) or float WAV file; channels are averaged."""
    with open(path, "rb") as f:
        data = f.read()
    pos, fmt, channels, bits, samples = 12, None, 1, 16, None
    while pos + 8 <= len(data):
        chunk, size = data[pos:pos + 4], int.from_bytes(data[pos + 4:pos + 8], "little")
        body = data[pos + 8:pos + 8 + size]
        if chunk == b"fmt ":
            fmt = int.from_bytes(body[0:2], "little")
            channels = int.from_bytes(body[2:4], "little")
            bits = int.from_bytes(body[14:16], "little")
            if fmt == 0xFFFE:  # extensible: the real format is in the sub-format GUID
                fmt = int.from_bytes(body[24:26], "little")
        elif chunk == b"data":
            samples = body
        pos += 8 + size + (size & 1)
    if fmt == 3 and bits == 32:
        x = np.frombuffer(samples, dtype="<f4").astype(np.float64)
    elif fmt == 1 and bits == 16:
        x = np.frombuffer(samples, dtype="<i2").astype(np.float64) / 32768.0
    elif fmt == 1 and bits == 24:
        b = np.frombuffer(samples[:len(samples) // 3 * 3], dtype=np.uint8).reshape(-1, 3).astype(np.int32)
        x = ((b[:, 0] | (b[:, 1] << 8) | (b[:, 2] << 16)) << 8 >> 8).astype(np.float64) / 8388608.0
    else:
        raise ValueError(f"{path}: WAV format {fmt} with {bits} bits is not supported")
    return x.reshape(-1, channels).mean(axis=1)


def write_wav(path, x):
    """Mono 32-bit float WAV at FS."""
    pcm = np.asarray(x, dtype="<f4").tobytes()
    header = b"RIFF" + (36 + len(pcm)).to_bytes(4, "little") + b"WAVEfmt " + (16).to_bytes(4, "little")
    header += (3).to_bytes(2, "little") + (1).to_bytes(2, "little") + FS.to_bytes(4, "little")
    header += (FS * 4).to_bytes(4, "little") + (4).to_bytes(2, "little") + (32).to_bytes(2, "little")
    with open(path, "wb") as f:
        f.write(header + b"data" + len(pcm).to_bytes(4, "little") + pcm)


def decode(path, work, start=0.0, seconds=None):
    """Any file sox reads, as mono float at FS."""
    out = os.path.join(work, os.path.basename(path) + f".{start:g}.wav")
    if not os.path.exists(out):
        trim = ["trim", str(start)] + ([str(seconds)] if seconds else [])
        subprocess.run(["sox", path, "-e", "floating-point", "-b", "32", out, "remix", "-", "rate", str(FS)] + trim,
                       check=True, stderr=subprocess.DEVNULL)
    return read_wav(out)


# ---------------------------------------------------------------------------
# Programs


def level_ride(n, rng):
    """A slow ride between -6 and +4 dB, a new level every 1.5 to 4 s, 300 ms glides."""
    ride_db = np.zeros(n)
    pos = 0
    while pos < n:
        length = int(rng.uniform(1.5, 4.0) * FS)
        ride_db[pos:pos + length] = rng.uniform(-6.0, 4.0)
        pos += length
    glide = np.ones(int(0.3 * FS)) / int(0.3 * FS)
    return 10.0 ** (np.convolve(ride_db, glide, mode="same") / 20.0)


def sung_line(seconds, rng):
    """Sustained notes with vibrato and a few harmonics through two vowel-like formants,
    in phrases with breaths between them."""
    n = int(seconds * FS)
    out = np.zeros(n)
    pos = 0
    while pos < n:
        phrase = int(rng.uniform(1.5, 3.5) * FS)
        note_pos = pos
        while note_pos < min(n, pos + phrase):
            length = min(int(rng.uniform(0.25, 0.9) * FS), n - note_pos)
            t = np.arange(length) / FS
            f0 = synth.midi_hz(int(rng.integers(57, 72))) * (1.0 + 0.012 * np.sin(2 * np.pi * 5.5 * t))
            phase = 2 * np.pi * np.cumsum(f0) / FS
            formants = (rng.uniform(500, 800), rng.uniform(1000, 2200))
            tone = np.zeros(length)
            for h in range(1, 16):
                freq = h * f0.mean()
                gain = sum(1.0 / (1.0 + ((freq - f) / 150.0) ** 2) for f in formants) / h ** 0.5
                tone += gain * np.sin(h * phase)
            env = np.minimum(1.0, t / 0.04) * np.minimum(1.0, (length - np.arange(length)) / (0.06 * FS))
            out[note_pos:note_pos + length] += tone * env * rng.uniform(0.5, 1.0)
            note_pos += length
        pos += phrase + int(rng.uniform(0.2, 0.8) * FS)
    return out + 0.003 * rng.standard_normal(n)


def acoustic_drums(seconds, rng, work):
    """A rock beat at 100 bpm from the hydrogen kit's samples, with velocity and fills."""
    n = int(seconds * FS)
    out = np.zeros(n + 2 * FS)
    kit = {name: [decode(os.path.join(DRUMKIT, f), work) for f in files] for name, files in {
        "kick": ["bassdrum-4mics-br-stereo-normal3.flac", "bassdrum-4mics-br-stereo-soft4.flac"],
        "snare": ["snare-opaque-normal-mic-normal_shot2.flac", "snare-opaque-normal-mic-normal_shot3.flac"],
        "hat": ["hihat-closed-1.flac", "hihat-closed-4.flac", "hihat-closed-6.flac"],
        "tom": ["tom-hi-1.flac", "tom-mid-1.flac", "tom-low-1.flac"],
        "crash": ["crash16i__crash1.flac"],
    }.items()}
    step = int(60.0 / 100.0 / 4 * FS)
    for k, start in enumerate(range(0, n, step)):
        pos, bar = k % 16, k // 16
        hits = []
        if pos in (0, 8) or (pos == 10 and bar % 2):
            hits.append("kick")
        if pos in (4, 12):
            hits.append("snare")
        if pos % 2 == 0:
            hits.append("hat")
        if bar % 4 == 3 and pos >= 12:
            hits.append("tom")
        if pos == 0 and bar % 4 == 0:
            hits.append("crash")
        for name in hits:
            sample = kit[name][rng.integers(len(kit[name]))]
            velocity = rng.uniform(0.6, 1.0) * (0.6 if name == "hat" else 1.0)
            out[start:start + len(sample)] += velocity * sample
    return out[:n]


def program(kind, rng, work):
    n = int(SECONDS * FS)
    if kind == "vocal":
        x = sung_line(SECONDS, rng)
    elif kind == "speech":
        x = synth.speech(SECONDS, rng, work)
    elif kind == "bass":
        x = synth.bass(SECONDS, rng)
    elif kind == "drums":
        x = acoustic_drums(SECONDS, rng, work)
    elif kind == "guitar":
        x = synth.plucks(SECONDS, rng)
    elif kind == "piano":
        x = synth.chords(SECONDS, rng, False)
    elif kind == "pad":
        x = synth.chords(SECONDS, rng, True)
    elif kind == "mix":
        return synth.fit(decode(MIX_TRACK, work, MIX_START_SECONDS, SECONDS), n)
    else:
        raise ValueError(f"unknown program kind {kind}")
    return synth.fit(x, n) * level_ride(n, rng)


# ---------------------------------------------------------------------------
# Measuring


def db(x):
    return 20.0 * np.log10(np.maximum(x, 1e-12))


def window_rms(x):
    frames = len(x) // WINDOW
    return np.sqrt(np.mean(np.square(x[:frames * WINDOW].reshape(frames, WINDOW)), axis=1))


def normalise_peak(x, peak_db):
    return x * (10.0 ** (peak_db / 20.0) / np.max(np.abs(x)))


def render(tool, preset_file, source, target, settings=()):
    command = [tool, "--format", "float", "--state", preset_file]
    for key, value in settings:
        command += ["--set", f"{key}={value}"]
    # The processor sets up its preset folder when it is made; keep that out of the user's.
    env = dict(os.environ, XDG_DOCUMENTS_DIR=os.path.join(os.path.dirname(target), "documents"))
    done = subprocess.run(command + [source, target], env=env, stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        raise RuntimeError(f"{' '.join(command)} failed: {done.stderr.strip()}")
    return read_wav(target)


def measure(tool, entry, preset_file, work):
    kind, peak_db = entry["program"], entry["program_peak_db"]
    source = os.path.join(work, f"{kind}{peak_db:+g}.wav")
    x = read_wav(source)

    stem = os.path.join(work, os.path.basename(preset_file))
    out = render(tool, preset_file, source, stem + ".out.wav")
    wet = render(tool, preset_file, source, stem + ".wet.wav", [("mix", 100), ("postgain", 0)])
    ref = render(tool, preset_file, source, stem + ".ref.wav",
                 [("mix", 100), ("postgain", 0), ("predrive", REFERENCE_PREDRIVE)])

    drive_db = db(entry["predrive"] / REFERENCE_PREDRIVE)
    gr = db(window_rms(wet)) - db(window_rms(ref)) - drive_db
    loud = db(window_rms(x))
    gr = gr[loud > loud.max() - LOUD_RANGE_DB]
    # Rounded here so that a figure just below zero does not print as -0.0.
    return {key: round(value, 1) + 0.0 for key, value in {
        "input_rms": float(db(synth.rms(x))),
        "gr_median": float(np.median(gr)),
        "gr_p95": float(np.percentile(gr, 5)),  # the deepest 5 % of the windows
        "level": float(db(synth.rms(out)) - db(synth.rms(x))),
        "peak_out": float(db(np.max(np.abs(out)))),
    }.items()}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--render", required=True, help="path to nvx30d-render")
    parser.add_argument("--table", default=os.path.join(HERE, "factory_presets.json"))
    parser.add_argument("--presets", default=os.path.join(ROOT, "resources", "presets"),
                        help="folder of the factory preset files")
    parser.add_argument("--work", help="folder for program and renders (default: a temporary one)")
    parser.add_argument("--only", help="measure only the preset of this name")
    parser.add_argument("--jobs", type=int, default=3, help="presets measured at once")
    parser.add_argument("--markdown", action="store_true", help="print the rows of the docs' table")
    args = parser.parse_args()

    with open(args.table) as f:
        table = json.load(f)["presets"]
    work = args.work or tempfile.mkdtemp(prefix="nvx30d-presets-")
    os.makedirs(work, exist_ok=True)

    entries = [e for e in table if not args.only or e["name"] == args.only]
    for kind, peak_db in sorted({(e["program"], e["program_peak_db"]) for e in entries}):
        source = os.path.join(work, f"{kind}{peak_db:+g}.wav")
        if not os.path.exists(source):
            x = program(kind, np.random.default_rng(sum(map(ord, kind))), work)
            write_wav(source, normalise_peak(x, peak_db))

    def run(entry):
        file_name = "factoryPreset" + "".join(c for c in entry["name"] if c.isalnum()) + ".rcp"
        return measure(args.render, entry, os.path.join(args.presets, file_name), work)

    if not args.markdown:
        print(f"{'preset':<18} {'program':<7} {'in RMS':>6} {'GR median':>9} {'GR deep':>8} {'level dB':>8} "
              f"{'peak out':>8}")
    with ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        for entry, m in zip(entries, pool.map(run, entries)):
            if args.markdown:
                print(f"| {entry['name']} | {entry['drivetype']} | {entry['predrive']:g} | {entry['postgain']:g} | "
                      f"{entry['mix']:g} | {entry['program']}, {m['input_rms']:.1f} dBFS RMS | "
                      f"{-m['gr_median']:.1f} / {-m['gr_p95']:.1f} | {m['level']:+.1f} |", flush=True)
                continue
            print(f"{entry['name']:<18} {entry['program']:<7} {m['input_rms']:>6.1f} {m['gr_median']:>9.1f} "
                  f"{m['gr_p95']:>8.1f} {m['level']:>+8.1f} {m['peak_out']:>8.1f}", flush=True)


if __name__ == "__main__":
    main()
