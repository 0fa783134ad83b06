#!/usr/bin/env python3
"""Makes the program material the six models are trained and tested on.

Two kinds of material, each sequence holding the model's input: the program after the
plug-in's input high-pass and drive gain (both read from processor/ChainConstants.h), so
the level reaches from very quiet to about +14 dBFS peaks.

Synthesised (fixed seeds): long sequences of drums, bass, chords and pads, plucked
strings, speech (espeak-ng), tone and noise bursts at stepped levels with silences
between them, and sweeps, each passage at its own drive setting (predrive 0.01 to 2.0),
sequences of steady tones held at a level and stepped up and down, tones from 5 to
16 kHz, and (for training only) loud events on quieter beds that play on for seconds
after them, so that the slow positions' whole release is heard.

Recorded (recorded_material.py): stretches of mastered music, grooves played on sampled
drum kits, arrangements written here as MIDI and played on a General MIDI sound font by
fluidsynth, isolated drum hits on a quiet bed of music, and loud stretches that drop by
10 to 25 dB, each at its own predrive (0.05 to 2.0). The sources come from Debian
packages only, and each source file belongs to one split, so no recording is in two.

Then every input is run through the reference device (nvx30d-device) at each of the six
RECOVERY positions.

Layout under --out (raw little-endian float32 mono, 48 kHz):
    input/{train,valid,test}/NNN.f32             synthesised, tones, recorded, then treble
    target/pP/{train,valid,test}/NNN.f32         P = drivetype 0 (SLOW) .. 5 (FAST)
    lists/{train,valid,test}_pP.txt              "input target" lines for the trainer
    lists/recorded_{train,valid,test}_pP.txt     the same, recorded sequences only
    lists/treble_{train,valid,test}_pP.txt       the same, treble tone sequences only
    lists/recovery_{train,valid,test}_pP.txt     the same, recovery sequences only (events on
                                                 long quieter beds; training only)
    evaluation/{program,hits,bed}/NN.f32         held-out recorded material at program
                                                 level, for nvx30d-evaluate
    sources.json                                 which source file is in which split
    manifest.json                                seeds, sizes and what each passage is

Run from the repository:
    /usr/bin/python3 tools/dataset/make_dataset.py --device build/tools/device/nvx30d-device \
        --out ../nvx-train/data
Needs numpy, espeak-ng, fluidsynth, libsndfile and the packages hydrogen-drumkits,
fluid-soundfont-gm, wesnoth-1.16-music and warzone2100-music. Files that exist already
are kept, so a stopped run can be started again; the inputs do not depend on the device,
so targets for another device are made by removing target/ and running again.
"""

import argparse
import hashlib
import json
import os
import re
import subprocess
import sys
import tempfile
from concurrent.futures import ProcessPoolExecutor, ThreadPoolExecutor

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from needs import require  # noqa: E402

if __name__ == "__main__":
    require(programs=["espeak-ng", "fluidsynth"], modules=["numpy"],
            packages=["hydrogen-drumkits", "fluid-soundfont-gm", "wesnoth-1.16-music", "warzone2100-music"])
import numpy as np  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import recorded_material as recorded  # noqa: E402

FS = 48000
NUM_POSITIONS = 6
REPOSITORY = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def read_chain_constants(path=os.path.join(REPOSITORY, "processor", "ChainConstants.h")):
    """The `constexpr double NAME = VALUE;` lines of the plug-in's chain header, so the
    material is made with the plug-in's own input filter and drive gain."""
    with open(path) as f:
        found = re.findall(r"constexpr double (\w+) = ([-+0-9.eE]+);", f.read())
    constants = {name: float(value) for name, value in found}
    for name in ("inputHighPassHz", "driveScale"):
        if name not in constants:
            raise RuntimeError(f"{path}: no constant {name}")
    return constants


CHAIN = read_chain_constants()
MAX_PEAK = 5.0  # about +14 dBFS

SENTENCES = [
    "The quick brown fox jumps over the lazy dog near the river bank.",
    "Please turn the level down a little before the chorus comes in.",
    "We recorded the whole session in one take, late at night.",
    "Every morning the old radio played the same three songs.",
    "Can you hear the difference between the slow and the fast setting?",
    "Numbers one, two, three, four, five, six, seven, eight, nine, ten.",
    "She sells sea shells by the sea shore, and the shells are real.",
    "A gentle voice, then a shout: stop right there!",
    "The microphone was close, so every breath and consonant stood out.",
    "Welcome back to the programme; tonight we talk about old machines.",
    "Der schnelle braune Fuchs springt ueber den faulen Hund.",
    "Le studio etait plein de vieilles machines et de cables.",
    "El tiempo pasa despacio cuando esperas la ultima cancion.",
]
VOICES = ["en", "en-us", "en+m3", "en+f2", "en+f4", "en-us+m7", "de", "fr", "es", "en+f3"]


# ---------------------------------------------------------------------------
# Signal helpers


def fft_filter(x, response):
    """Zero-phase filtering by a magnitude response given as a function of Hz."""
    n = len(x)
    size = 1 << int(np.ceil(np.log2(max(n, 2) * 2)))
    spectrum = np.fft.rfft(x, size)
    freqs = np.fft.rfftfreq(size, 1.0 / FS)
    return np.fft.irfft(spectrum * response(freqs), size)[:n]


def lowpass_response(cutoff, order=2):
    return lambda f: 1.0 / np.sqrt(1.0 + (f / cutoff) ** (2 * order))


def highpass_response(cutoff, order=2):
    return lambda f: 1.0 / np.sqrt(1.0 + (cutoff / np.maximum(f, 1e-3)) ** (2 * order))


def bandpass_response(low, high):
    lp, hp = lowpass_response(high), highpass_response(low)
    return lambda f: lp(f) * hp(f)


def first_order_highpass(x, cutoff):
    """The plug-in's 20 Hz input filter (bilinear first-order high-pass), applied through
    its exact frequency response on a zero-padded spectrum."""
    n = np.tan(np.pi * cutoff / FS)
    b0, a1 = 1.0 / (n + 1.0), (n - 1.0) / (n + 1.0)
    size = 1 << int(np.ceil(np.log2(max(len(x), 2) * 2)))
    z1 = np.exp(-2j * np.pi * np.fft.rfftfreq(size))  # z^-1 on the unit circle
    response = b0 * (1.0 - z1) / (1.0 + a1 * z1)
    return np.fft.irfft(np.fft.rfft(x, size) * response, size)[:len(x)]


def rms(x):
    return float(np.sqrt(np.mean(np.square(x)) + 1e-30))


def normalise(x, rms_db):
    return x * (10.0 ** (rms_db / 20.0) / rms(x))


def envelope(n, attack, decay):
    t = np.arange(n) / FS
    return (1.0 - np.exp(-t / max(attack, 1e-4))) * np.exp(-t / decay)


def saw(freq, n, rng, detune=0.0, max_hz=20000.0):
    """Band-limited sawtooth from its harmonics below max_hz."""
    t = np.arange(n) / FS
    f = freq * (1.0 + detune)
    phase = rng.uniform(0, 2 * np.pi)
    out = np.zeros(n)
    for h in range(1, int(max_hz / f) + 1):
        out += np.sin(2 * np.pi * h * f * t + h * phase) / h
    return out


def midi_hz(note):
    return 440.0 * 2.0 ** ((note - 69) / 12.0)


# ---------------------------------------------------------------------------
# Instruments


def kick(n, rng):
    t = np.arange(n) / FS
    f0, f1, sweep = rng.uniform(90, 160), rng.uniform(40, 60), rng.uniform(0.02, 0.06)
    phase = 2 * np.pi * (f1 * t + (f0 - f1) * sweep * (1 - np.exp(-t / sweep)))
    body = np.sin(phase) * np.exp(-t / rng.uniform(0.12, 0.35))
    click = rng.standard_normal(n) * np.exp(-t / 0.002) * 0.5
    return body + fft_filter(click, lowpass_response(6000))


def snare(n, rng):
    t = np.arange(n) / FS
    tone = np.sin(2 * np.pi * rng.uniform(170, 240) * t) * np.exp(-t / 0.05)
    noise = fft_filter(rng.standard_normal(n), bandpass_response(800, 9000)) * np.exp(-t / rng.uniform(0.08, 0.2))
    return 0.6 * tone + noise * 1.2


def hat(n, rng, is_open):
    t = np.arange(n) / FS
    noise = fft_filter(rng.standard_normal(n), highpass_response(6000, 3))
    return noise * np.exp(-t / (0.25 if is_open else 0.03)) * 0.6


def tom(n, rng):
    t = np.arange(n) / FS
    f = rng.uniform(80, 220)
    return np.sin(2 * np.pi * f * t * (1 + 0.3 * np.exp(-t / 0.05))) * np.exp(-t / 0.3)


def drums(seconds, rng):
    n = int(seconds * FS)
    out = np.zeros(n + FS)
    step = int(60.0 / rng.uniform(70, 170) / 4 * FS)
    hits = {"kick": 0.5, "snare": 0.25, "hat": 0.7, "tom": 0.05}
    pattern = {name: rng.random(16) < p for name, p in hits.items()}
    pattern["kick"][0] = True
    pattern["snare"][4] = pattern["snare"][12] = True
    for k, start in enumerate(range(0, n, step)):
        pos = k % 16
        if rng.random() < 0.05:  # fills and variations
            pattern["tom"][pos] = not pattern["tom"][pos]
        for name, grid in pattern.items():
            if not grid[pos]:
                continue
            velocity = rng.uniform(0.5, 1.0) * (1.0 if pos % 4 == 0 else 0.8)
            length = FS // 2
            if name == "kick":
                hit = kick(length, rng)
            elif name == "snare":
                hit = snare(length, rng)
            elif name == "tom":
                hit = tom(length, rng)
            else:
                hit = hat(length, rng, rng.random() < 0.1)
            out[start:start + length] += velocity * hit
    return out[:n]


def bass(seconds, rng):
    n = int(seconds * FS)
    out = np.zeros(n + FS)
    note_len = int(60.0 / rng.uniform(80, 150) / 2 * FS)
    root = rng.integers(28, 40)
    scale = [0, 3, 5, 7, 10, 12]
    cutoff = rng.uniform(300, 2500)
    for start in range(0, n, note_len):
        if rng.random() < 0.15:
            continue
        note = root + scale[rng.integers(len(scale))]
        length = int(note_len * rng.uniform(0.5, 1.0))
        tone = saw(midi_hz(note), length, rng, max_hz=6000.0) if rng.random() < 0.7 else np.sin(
            2 * np.pi * midi_hz(note) * np.arange(length) / FS)
        out[start:start + length] += tone * envelope(length, 0.003, rng.uniform(0.15, 0.8))
    return fft_filter(out[:n], lowpass_response(cutoff))


def chords(seconds, rng, pad):
    n = int(seconds * FS)
    out = np.zeros(n)
    chord_len = int(rng.uniform(1.0, 3.0) * FS)
    base = rng.integers(48, 60)
    shapes = [[0, 4, 7], [0, 3, 7], [0, 4, 7, 11], [0, 3, 7, 10], [0, 5, 7]]
    for start in range(0, n, chord_len):
        length = min(chord_len, n - start)
        shape = shapes[rng.integers(len(shapes))]
        root = base + rng.integers(-5, 6)
        chord = np.zeros(length)
        for interval in shape:
            f = midi_hz(root + interval)
            chord += saw(f, length, rng, 0.003, 10000.0) + saw(f, length, rng, -0.003, 10000.0)
        if pad:
            env = np.minimum(1.0, np.arange(length) / (rng.uniform(0.2, 0.8) * FS)) * np.minimum(
                1.0, (length - np.arange(length)) / (0.2 * FS))
        else:  # struck chords: stabs with decays
            env = envelope(length, 0.002, rng.uniform(0.2, 1.0))
        out[start:start + length] += chord * env
    return fft_filter(out, lowpass_response(rng.uniform(1500, 8000)))


def plucks(seconds, rng):
    n = int(seconds * FS)
    out = np.zeros(n + 2 * FS)
    gap = int(rng.uniform(0.12, 0.6) * FS)
    base = rng.integers(40, 64)
    for start in range(0, n, gap):
        note = base + [0, 2, 4, 7, 9, 12, 14][rng.integers(7)]
        period = max(2, int(round(FS / midi_hz(note))))
        length = int(rng.uniform(0.8, 2.0) * FS)
        decay = rng.uniform(0.990, 0.998)
        blocks = length // period + 1
        y = np.zeros(blocks * period)
        y[:period] = rng.uniform(-1, 1, period)
        for b in range(1, blocks):
            prev = y[(b - 1) * period:b * period]
            y[b * period:(b + 1) * period] = decay * 0.5 * (prev + np.roll(prev, 1))
        out[start:start + len(y)] += y * rng.uniform(0.4, 1.0)
    return out[:n]


def speech(seconds, rng, cache_dir):
    n = int(seconds * FS)
    out = np.zeros(n)
    pos = 0
    while pos < n:
        text = SENTENCES[rng.integers(len(SENTENCES))]
        voice = VOICES[rng.integers(len(VOICES))]
        speed, pitch = int(rng.integers(120, 200)), int(rng.integers(20, 80))
        key = hashlib.sha1(f"{text}|{voice}|{speed}|{pitch}".encode()).hexdigest()[:16]
        path = os.path.join(cache_dir, key + ".wav")
        if not os.path.exists(path):
            subprocess.run(["espeak-ng", "-v", voice, "-s", str(speed), "-p", str(pitch), "-w", path, text],
                           check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        clip = recorded.read_audio_mono(path)
        take = min(len(clip), n - pos)
        out[pos:pos + take] = clip[:take]
        pos += take + int(rng.uniform(0.1, 1.5) * FS)
    return out


def bursts(seconds, rng):
    """Tone or noise bursts at stepped levels with silences: shows attack and recovery.
    Returned at its final level (model input), not normalised."""
    n = int(seconds * FS)
    out = np.zeros(n)
    pos = 0
    level_db = rng.uniform(-30, 0)
    while pos < n:
        length = int(rng.uniform(0.3, 4.0) * FS)
        gap = int(rng.choice([0.0, 0.0, rng.uniform(0.2, 8.0)]) * FS)
        level_db = float(np.clip(level_db + rng.choice([-20, -10, -6, 6, 10, 20]), -50, 14))
        amp = 10 ** (level_db / 20)
        t = np.arange(length) / FS
        kind = rng.random()
        if kind < 0.6:
            tone = np.sin(2 * np.pi * np.exp(rng.uniform(np.log(60), np.log(6000))) * t)
        elif kind < 0.8:
            tone = fft_filter(rng.standard_normal(length), lowpass_response(rng.uniform(500, 16000))) * 0.5
            tone = tone / (np.max(np.abs(tone)) + 1e-9)
        else:
            f = np.exp(rng.uniform(np.log(50), np.log(400)))
            tone = sum(np.sin(2 * np.pi * f * h * t) / h for h in range(1, 6)) / 1.8
        fade = np.minimum(1.0, np.minimum(np.arange(length), length - np.arange(length)) / (0.001 * FS))
        end = min(n, pos + length)
        out[pos:end] = (amp * tone * fade)[:end - pos]
        pos = end + gap
    return out


def sweep(seconds, rng):
    n = int(seconds * FS)
    t = np.arange(n) / FS
    f0, f1 = 20.0, 20000.0
    k = np.log(f1 / f0) / seconds
    x = np.sin(2 * np.pi * f0 * (np.exp(k * t) - 1) / k)
    if rng.random() < 0.5:
        x = x[::-1].copy()
    return x


# ---------------------------------------------------------------------------
# Sequences


def passage(kind, seconds, rng, cache_dir):
    if kind == "song":
        mix = normalise(drums(seconds, rng), -20) + normalise(bass(seconds, rng), -22)
        mix += normalise(chords(seconds, rng, rng.random() < 0.5), -26)
        if rng.random() < 0.4:
            mix += normalise(plucks(seconds, rng), -28)
        return mix
    if kind == "drums":
        return drums(seconds, rng)
    if kind == "bass":
        return bass(seconds, rng)
    if kind == "chords":
        return chords(seconds, rng, False)
    if kind == "pad":
        return chords(seconds, rng, True)
    if kind == "plucks":
        return plucks(seconds, rng)
    if kind == "speech":
        return speech(seconds, rng, cache_dir)
    if kind == "sweep":
        return sweep(seconds, rng)
    raise ValueError(kind)


KINDS = ["song", "song", "song", "drums", "bass", "chords", "pad", "plucks", "speech", "speech", "bursts", "bursts",
         "sweep"]


def fit(x, length):
    """Trims or zero-pads to exactly length samples."""
    return np.pad(x, (0, max(0, length - len(x))))[:length]


def draw_predrive(rng):
    """Mostly the useful range, some very quiet settings."""
    if rng.random() < 0.15:
        return float(np.exp(rng.uniform(np.log(0.01), np.log(0.1))))
    return float(np.exp(rng.uniform(np.log(0.1), np.log(2.0))))


def make_sequence(seconds, seed, cache_dir):
    rng = np.random.default_rng(seed)
    n = int(seconds * FS)
    out = np.zeros(n)
    description = []
    pos = 0
    while pos < n:
        kind = KINDS[rng.integers(len(KINDS))]
        length = min(n - pos, int(rng.uniform(3.0, 10.0) * FS))
        if length < FS // 2:
            break
        secs = length / FS
        if kind == "bursts":
            x = fit(bursts(secs, rng), length)  # already at model-input level
            entry = {"kind": kind, "start_s": pos / FS, "seconds": secs}
        else:
            raw = fit(passage(kind, secs, rng, cache_dir), length)
            x, gain = drive(raw, draw_predrive(rng), rng)
            entry = {"kind": kind, "start_s": pos / FS, "seconds": secs, "drive_gain": gain}
        pos = place(out, pos, x[:length], rng)
        description.append(entry)
    return np.clip(out, -MAX_PEAK * 1.2, MAX_PEAK * 1.2).astype("<f4"), description


def drive(raw, predrive, rng):
    """A passage at program level brought to the model's input: normalised to -24..-12 dBFS
    RMS, the plug-in's input high-pass and drive gain, a slow level ride as a hand on the
    fader would do, and peaks held below MAX_PEAK. Returns the signal and its drive gain."""
    raw = first_order_highpass(normalise(raw, rng.uniform(-24, -12)), CHAIN["inputHighPassHz"])
    gain = CHAIN["driveScale"] * predrive
    peak = np.max(np.abs(raw)) * gain
    if peak > MAX_PEAK:
        gain *= MAX_PEAK / peak
    length = len(raw)
    ride = 10 ** (rng.uniform(-6, 6) * np.sin(np.linspace(0, rng.uniform(0, 3), length)) / 20)
    x = raw * gain * ride
    peak = np.max(np.abs(x))
    if peak > MAX_PEAK:
        x *= MAX_PEAK / peak
    return x, gain


def place(out, pos, x, rng):
    """Writes a passage with 2 ms fades at pos; returns where the next one starts (after a
    silence, now and then, that shows the recovery)."""
    length = len(x)
    fade = np.minimum(1.0, np.minimum(np.arange(length), length - np.arange(length)) / (0.002 * FS))
    out[pos:pos + length] = x * fade
    pos += length
    if rng.random() < 0.3:
        pos += int(rng.uniform(0.5, 6.0) * FS)
    return pos


RECORDED_KINDS = ["music", "music", "music", "drums", "drums", "instruments", "instruments", "hits", "hits",
                  "loud_then_quiet", "loud_then_quiet"]


def draw_recorded_predrive(rng):
    return float(np.exp(rng.uniform(np.log(0.05), np.log(2.0))))


def make_recorded_sequence(seconds, seed, sources, cache_dir):
    """Recorded program of one split at the model's input: stretches of mastered music, drum
    grooves on sampled kits, arrangements on sampled instruments, isolated hits on a quiet
    bed and loud stretches that drop by 10 to 25 dB, each at its own predrive."""
    rng = np.random.default_rng(seed)
    n = int(seconds * FS)
    out = np.zeros(n)
    description = []
    pos = 0
    while pos < n - FS:
        kind = RECORDED_KINDS[rng.integers(len(RECORDED_KINDS))]
        length = min(n - pos, int(rng.uniform(6.0, 20.0) * FS))
        secs = length / FS
        entry = {"kind": kind, "start_s": pos / FS, "seconds": secs}
        if kind == "hits":  # already at model-input level
            bed_db, peak_db = rng.uniform(-45, -25), rng.uniform(-6, 14)
            x, entry["source"] = recorded.isolated_hits(sources, rng, secs, cache_dir, bed_db, peak_db)
            x = np.clip(fit(x, length), -MAX_PEAK, MAX_PEAK)
            entry.update(bed_rms_db=bed_db, hit_peak_db=peak_db)
        else:
            if kind == "drums":
                raw, entry["source"] = recorded.drum_performance(sources, rng, secs)
            elif kind == "instruments":
                raw, entry["source"] = recorded.sampled_instruments(sources, rng, secs, cache_dir)
            else:
                raw, entry["source"] = recorded.excerpt(sources, rng, secs, cache_dir)
            raw = fit(raw, length)  # the material rounds its length down from seconds
            if kind == "loud_then_quiet":
                loud = int(rng.uniform(2.0, 10.0) * FS)
                drop = rng.uniform(10, 25)
                raw = raw * np.where(np.arange(length) < loud, 1.0, 10 ** (-drop / 20))
                entry.update(loud_s=loud / FS, drop_db=drop)
            predrive = draw_recorded_predrive(rng)
            x, entry["drive_gain"] = drive(raw, predrive, rng)
        pos = place(out, pos, x[:length], rng)
        description.append(entry)
    return np.clip(out, -MAX_PEAK * 1.2, MAX_PEAK * 1.2).astype("<f4"), description


def make_evaluation_material(out_dir, sources, cache_dir):
    """Held-out recorded material for nvx30d-evaluate, from the test split only, at program
    level (before the plug-in's input filter and drive), as float32 at 48 kHz:
        evaluation/program/NN.f32   60 s of music, drum grooves and arrangements, -18 dBFS RMS
        evaluation/hits/NN.f32      single drum hits, peak 1.0
        evaluation/bed/NN.f32       30 s stretches of music, RMS 1.0, for the quiet bed"""
    done = os.path.join(out_dir, "evaluation", "done")
    if os.path.exists(done):
        return
    rng = np.random.default_rng(4000)
    folders = {name: os.path.join(out_dir, "evaluation", name) for name in ("program", "hits", "bed")}
    for folder in folders.values():
        os.makedirs(folder, exist_ok=True)
    test = sources["test"]
    for i in range(EVALUATION_PROGRAMS):
        path = os.path.join(folders["program"], f"{i:02d}.f32")
        parts, made = [], 0
        while made < 60 * FS:
            secs = float(rng.uniform(10, 25))
            kind = rng.integers(4)
            if kind == 0:
                x, _ = recorded.drum_performance(test, rng, secs)
            elif kind == 1:
                x, _ = recorded.sampled_instruments(test, rng, secs, cache_dir)
            else:
                x, _ = recorded.excerpt(test, rng, secs, cache_dir)
            # each part keeps its own dynamics, at a level of its own around -18 dBFS RMS
            parts.append(normalise(x, rng.uniform(-21, -15)))
            made += len(x)
        signal = normalise(np.concatenate(parts)[:60 * FS], -18)
        write_f32(path, signal)
    kits = sorted(test["kits"])
    for i in range(EVALUATION_HITS):
        files = test["kits"][kits[i % len(kits)]]
        write_f32(os.path.join(folders["hits"], f"{i:02d}.f32"),
                  recorded.drum_sample(files[rng.integers(len(files))])[:2 * FS])
    for i in range(EVALUATION_BEDS):
        x = steady_excerpt(test, rng, 30.0, cache_dir)
        write_f32(os.path.join(folders["bed"], f"{i:02d}.f32"), x / rms(x))
    open(done, "w").close()


def steady_excerpt(sources, rng, seconds, cache_dir):
    """A stretch of music without pauses: no 100 ms in it is more than 30 dB below its RMS,
    so that a bed never falls silent under the event it carries."""
    while True:
        x, _ = recorded.excerpt(sources, rng, seconds, cache_dir)
        frames = x[:len(x) // 4800 * 4800].reshape(-1, 4800)
        if np.min(np.mean(frames ** 2, axis=1)) > np.mean(x ** 2) * 1e-3:
            return x


def write_f32(path, signal):
    tmp = path + ".partial"
    np.asarray(signal, dtype="<f4").tofile(tmp)
    os.replace(tmp, path)


def make_tone_sequence(seconds, seed):
    """Steady tones and noise held for seconds at a level, then stepped up or down, with
    silences: what the static curve and the attack and recovery measurements see.
    Generated at model-input level."""
    rng = np.random.default_rng(seed)
    n = int(seconds * FS)
    out = np.zeros(n)
    description = []
    pos = 0 if rng.random() < 0.5 else int(rng.uniform(0.2, 2.0) * FS)
    level_db = rng.uniform(-30, 6)
    phase = 0.0
    while pos < n:
        kind = rng.random()
        freq = float(np.exp(rng.uniform(np.log(80), np.log(8000))))
        steps = int(rng.integers(2, 6))
        for _ in range(steps):
            hold = rng.uniform(2.0, 10.0) if rng.random() < 0.6 else rng.uniform(0.2, 1.5)
            length = min(n - pos, int(hold * FS))
            if length <= 0:
                break
            amp = 10 ** (level_db / 20)
            t = np.arange(length) / FS
            if kind < 0.7:
                x = np.sin(phase + 2 * np.pi * freq * t)
                phase = float((phase + 2 * np.pi * freq * length / FS) % (2 * np.pi))
            elif kind < 0.9:
                x = fft_filter(rng.standard_normal(length), bandpass_response(freq / 4, min(freq * 4, 20000)))
                x /= np.max(np.abs(x)) + 1e-9
            else:
                x = sum(np.sin(2 * np.pi * freq / 4 * h * t) / h for h in range(1, 6)) / 1.8
            out[pos:pos + length] = amp * x
            description.append({"kind": "tone" if kind < 0.7 else "noise" if kind < 0.9 else "harmonic",
                                "start_s": pos / FS, "seconds": length / FS, "level_db": level_db, "hz": freq})
            pos += length
            level_db = float(np.clip(level_db + rng.choice([-20, -10, -10, -6, 6, 10, 10, 20]), -45, 14))
        if rng.random() < 0.4:
            pos += int(rng.uniform(1.0, 8.0) * FS)
    return np.clip(out, -MAX_PEAK * 1.2, MAX_PEAK * 1.2).astype("<f4"), description


def make_treble_sequence(seconds, seed):
    """Tones from 5 to 16 kHz, alone or with a quieter tone below them, held for 0.3 to 3 s
    at levels from -36 to 0 dBFS, with short silences: what a model must pass without the
    aliases and other products above the harmonics that the device does not make."""
    rng = np.random.default_rng(seed)
    n = int(seconds * FS)
    out = np.zeros(n)
    description = []
    pos = 0
    while pos < n:
        length = min(n - pos, int(rng.uniform(0.3, 3.0) * FS))
        freq = float(np.exp(rng.uniform(np.log(5000), np.log(16000))))
        level_db = float(rng.uniform(-36, 0))
        t = np.arange(length) / FS
        x = np.sin(2 * np.pi * freq * t + rng.uniform(0, 2 * np.pi))
        below = None
        if rng.random() < 0.4:
            below = float(np.exp(rng.uniform(np.log(100), np.log(2000))))
            x = 0.7 * x + 0.5 * np.sin(2 * np.pi * below * t)
        fade = np.minimum(1.0, np.minimum(t, t[::-1]) / 0.005)
        out[pos:pos + length] = 10 ** (level_db / 20) * x * fade
        description.append({"kind": "treble", "start_s": pos / FS, "seconds": length / FS,
                             "level_db": level_db, "hz": freq, "below_hz": below})
        pos += length + int(rng.uniform(0.0, 0.5) * FS)
    return out.astype("<f4"), description


RECOVERY_BED_KINDS = ["song", "song", "drums", "bass", "chords", "pad", "plucks", "speech"]


def make_recovery_sequence(seconds, seed, cache_dir):
    """Loud events on a quieter bed that plays on long after them: the release after hits,
    short bursts and long loud passages, heard for the seconds the slow positions need. Each
    event (synthesised program of 50 ms to 10 s, log-uniform) is 10 to 30 dB above its bed,
    and the bed goes on for 6 to 20 s after it. Generated at model-input level."""
    rng = np.random.default_rng(seed)
    n = int(seconds * FS)
    out = np.zeros(n)
    description = []
    pos = 0
    while pos < n - FS:
        event_s = float(np.exp(rng.uniform(np.log(0.05), np.log(10.0))))
        length = min(n - pos, int((event_s + rng.uniform(6.0, 20.0)) * FS))
        event = min(length, int(event_s * FS))
        bed_kind, event_kind = (RECOVERY_BED_KINDS[rng.integers(len(RECOVERY_BED_KINDS))] for _ in range(2))
        event_db = rng.uniform(-10, 4)
        bed_db = event_db - rng.uniform(10, 30)
        bed = normalise(fit(passage(bed_kind, length / FS, rng, cache_dir), length), bed_db)
        loud = fit(passage(event_kind, max(event_s, 0.5), rng, cache_dir), event)
        x = bed.copy()
        x[:event] += normalise(loud, event_db)
        x = first_order_highpass(x, CHAIN["inputHighPassHz"])
        peak = np.max(np.abs(x))
        if peak > MAX_PEAK:
            x *= MAX_PEAK / peak
        description.append({"kind": "recovery", "start_s": pos / FS, "seconds": length / FS, "bed": bed_kind,
                            "event": event_kind, "event_s": event / FS, "event_rms_db": event_db,
                            "bed_rms_db": bed_db})
        pos = place(out, pos, x, rng)
    return np.clip(out, -MAX_PEAK * 1.2, MAX_PEAK * 1.2).astype("<f4"), description


def make_input(job):
    out_dir, cache_dir, sources, split, i, seconds, seed, kind = job
    path = os.path.join(out_dir, "input", split, f"{i:03d}.f32")
    key = f"{split}/{i:03d}"
    if os.path.exists(path):
        return path, key, None
    if kind == "tones":
        signal, description = make_tone_sequence(seconds, seed)
    elif kind == "treble":
        signal, description = make_treble_sequence(seconds, seed)
    elif kind == "recorded":
        signal, description = make_recorded_sequence(seconds, seed, sources[split], cache_dir)
    elif kind == "recovery":
        signal, description = make_recovery_sequence(seconds, seed, cache_dir)
    else:
        signal, description = make_sequence(seconds, seed, cache_dir)
    write_f32(path, signal)
    return path, key, {"seed": seed, "kind": kind, "passages": description}


# split: (synthesised program sequences, tone sequences after them, seconds, seed base);
# tone sequences take their seeds from seed base + 500 on, recorded sequences (after the
# tone sequences) from seed base + 700 on, treble sequences (after the recorded ones) from
# seed base + 900 on, recovery sequences (after the treble ones; training only) from seed
# base + 950 on.
SPLITS = {"train": (96, 32, 30.0, 1000), "valid": (8, 2, 30.0, 2000), "test": (8, 2, 30.0, 3000)}
TONE_SEED_OFFSET = 500
RECORDED_SEED_OFFSET = 700
RECORDED_SECONDS = 40.0
RECORDED_SEQUENCES = {"train": 64, "valid": 8, "test": 8}
TREBLE_SEED_OFFSET = 900
TREBLE_SECONDS = 20.0
TREBLE_SEQUENCES = {"train": 12, "valid": 2, "test": 2}
RECOVERY_SEED_OFFSET = 950
RECOVERY_SECONDS = 60.0
RECOVERY_SEQUENCES = {"train": 16, "valid": 0, "test": 0}
EVALUATION_PROGRAMS, EVALUATION_HITS, EVALUATION_BEDS = 6, 16, 4


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--out", required=True, help="output folder")
    parser.add_argument("--device", required=True, help="path of the nvx30d-device program")
    parser.add_argument("--jobs", type=int, default=6, help="parallel processes")
    for split, count in RECORDED_SEQUENCES.items():
        parser.add_argument(f"--recorded-{split}", type=int, default=count,
                            help=f"recorded sequences of {RECORDED_SECONDS:.0f} s in {split} (default {count})")
    args = parser.parse_args()

    sources = recorded.find_sources()
    cache_dir = os.path.join(args.out, "speech-cache")
    source_cache = os.path.join(args.out, "source-cache")
    os.makedirs(cache_dir, exist_ok=True)
    os.makedirs(source_cache, exist_ok=True)
    with open(os.path.join(args.out, "sources.json"), "w") as f:
        json.dump(sources, f, indent=1, sort_keys=True)

    # (split, index, seconds, seed, kind): synthesised program, tones, then recorded program
    jobs = []
    for split, (program, tones, seconds, seed_base) in SPLITS.items():
        os.makedirs(os.path.join(args.out, "input", split), exist_ok=True)
        for i in range(program):
            jobs.append((split, i, seconds, seed_base + i, "program"))
        for k in range(tones):
            jobs.append((split, program + k, seconds, seed_base + TONE_SEED_OFFSET + k, "tones"))
        recorded_count = getattr(args, f"recorded_{split}")
        for k in range(recorded_count):
            jobs.append((split, program + tones + k, RECORDED_SECONDS, seed_base + RECORDED_SEED_OFFSET + k,
                         "recorded"))
        # Later kinds start after the default count of recorded sequences, or after the asked
        # one when it is larger, so their file names stay those of the default dataset.
        treble_start = program + tones + max(recorded_count, RECORDED_SEQUENCES[split])
        for k in range(TREBLE_SEQUENCES[split]):
            jobs.append((split, treble_start + k, TREBLE_SECONDS, seed_base + TREBLE_SEED_OFFSET + k, "treble"))
        for k in range(RECOVERY_SEQUENCES[split]):
            jobs.append((split, treble_start + TREBLE_SEQUENCES[split] + k, RECOVERY_SECONDS,
                         seed_base + RECOVERY_SEED_OFFSET + k, "recovery"))

    with ProcessPoolExecutor(args.jobs) as pool:
        evaluation = pool.submit(make_evaluation_material, args.out, sources, source_cache)
        made = list(pool.map(make_input, [(args.out, source_cache if job[4] == "recorded" else cache_dir, sources)
                                          + job for job in jobs]))
        evaluation.result()
    inputs = [path for path, _, _ in made]
    manifest = {key: entry for _, key, entry in made if entry is not None}
    print(f"make_dataset: {len(inputs)} input sequences", flush=True)

    def make_target(job_and_position):
        (split, i, _, _, _), src, position = job_and_position
        dst_dir = os.path.join(args.out, "target", f"p{position}", split)
        os.makedirs(dst_dir, exist_ok=True)
        dst = os.path.join(dst_dir, f"{i:03d}.f32")
        if not os.path.exists(dst):
            subprocess.run([args.device, "--position", str(position), "--in", src, "--out", dst], check=True)

    with ThreadPoolExecutor(args.jobs) as pool:
        list(pool.map(make_target, [(job, src, p) for p in range(NUM_POSITIONS) for job, src in zip(jobs, inputs)]))

    lists_dir = os.path.join(args.out, "lists")
    os.makedirs(lists_dir, exist_ok=True)
    for split in SPLITS:
        for position in range(NUM_POSITIONS):
            every = [job for job in jobs if job[0] == split]
            for prefix, kind in (("", None), ("recorded_", "recorded"), ("treble_", "treble"),
                                 ("recovery_", "recovery")):
                chosen = [j for j in every if kind is None or j[4] == kind]
                with open(os.path.join(lists_dir, f"{prefix}{split}_p{position}.txt"), "w") as f:
                    for _, i, _, _, _ in chosen:
                        f.write(f"../input/{split}/{i:03d}.f32 ../target/p{position}/{split}/{i:03d}.f32\n")

    manifest_path = os.path.join(args.out, "manifest.json")
    if manifest:
        old = {}
        if os.path.exists(manifest_path):
            with open(manifest_path) as f:
                old = json.load(f)
        old.update(manifest)
        with open(manifest_path, "w") as f:
            json.dump(old, f, indent=1, sort_keys=True)
    print("make_dataset: targets and lists written to", args.out, flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
