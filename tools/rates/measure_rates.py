#!/usr/bin/python3
"""Renders one program through nvx30d-render at several sample rates and compares each rate
with 48 kHz: recovery after hits and after loud passages, attack, static curve, loudness and
the low-level frequency response.

The program is made at 48 kHz and resampled with sox, so every rate hears the same audio.
Usage: tools/rates/measure_rates.py --render build/tools/render/nvx30d-render [--rates ...]
Needs numpy, sox (with Ogg and FLAC), wesnoth-1.16-music and hydrogen-drumkits.
"""

import argparse
import os
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from needs import require  # noqa: E402

if __name__ == "__main__":
    require(programs=["sox"], modules=["numpy"], packages=["wesnoth-1.16-music", "hydrogen-drumkits"])
import numpy as np  # noqa: E402

BASE_RATE = 48000
MUSIC = "/usr/share/games/wesnoth/1.16/data/core/music/{}.ogg"
SNARE = "/usr/share/hydrogen/data/drumkits/ColomboAcousticDrumkit/snare-opaque-normal-mic-rimshot2.flac"
TONE_HZ = 1000.0
# sox clips at full scale while it resamples, so every level stays below it and the drive
# (predrive 2, +14 dB) brings the tones to where the models compress.
DRIVE = 2.0
STATIC_LEVELS = list(range(-46, -3, 4))
RESPONSE_HZ = [30, 60, 125, 250, 500, 1000, 2000, 4000, 8000, 12000, 16000, 18000, 20000]
POSITION_NAMES = {0: "SLOW", 5: "FAST"}


def read_audio(path, rate=None):
    command = ["sox", path, "-t", "f32", "-c", "1", "-"]
    if rate is not None:
        command += ["rate", "-v", str(rate)]
    raw = subprocess.run(command, check=True, capture_output=True).stdout
    return np.frombuffer(raw, dtype="<f4").astype(np.float64)


def write_audio(path, samples, rate):
    subprocess.run(["sox", "-t", "f32", "-r", str(rate), "-c", "1", "-", "-e", "floating-point", "-b", "32", path],
                   input=samples.astype("<f4").tobytes(), check=True)


def db(x):
    return 20.0 * np.log10(np.maximum(x, 1e-12))


def tone(seconds, level_db, hz=TONE_HZ):
    t = np.arange(int(seconds * BASE_RATE)) / BASE_RATE
    return 10 ** (level_db / 20) * np.sqrt(2) * np.sin(2 * np.pi * hz * t)


def music(name, seconds, offset, rms_db):
    x = read_audio(MUSIC.format(name), BASE_RATE)
    x = x[int(offset * BASE_RATE):int((offset + seconds) * BASE_RATE)]
    return x * 10 ** (rms_db / 20) / np.sqrt(np.mean(x ** 2))


class Program:
    """Segments laid end to end, each remembering where it starts."""

    def __init__(self):
        self.parts = []
        self.marks = {}
        self.length = 0

    def add(self, samples, mark=None):
        if mark:
            self.marks[mark] = self.length / BASE_RATE
        self.parts.append(samples)
        self.length += len(samples)

    def audio(self):
        return np.concatenate(self.parts)


def dynamics_program():
    p = Program()
    # A rimshot on music: the hit lands 4 s into the passage.
    bed = music("battle", 14.0, 20.0, -30.0)
    hit = read_audio(SNARE, BASE_RATE)
    hit = hit * 0.8 / np.max(np.abs(hit))
    at = int(4.0 * BASE_RATE)
    bed[at:at + len(hit)] += hit[:len(bed) - at]
    p.add(bed * min(1.0, 0.9 / np.max(np.abs(bed))), "hit")
    # A 0.3 s tone burst 20 dB above a steady tone.
    p.add(tone(4.0, -26), "burst")
    p.add(tone(0.3, -6))
    p.add(tone(8.0, -26))
    # A loud passage: 4 s 20 dB above a quiet tone, then 10 dB down.
    p.add(tone(3.0, -26), "passage")
    p.add(tone(4.0, -6))
    p.add(tone(8.0, -16))
    p.add(np.zeros(BASE_RATE))
    for level in STATIC_LEVELS:
        p.add(tone(1.5, level), "static{}".format(level))
    for hz in RESPONSE_HZ:
        p.add(tone(0.6, -46, hz), "response{}".format(hz))
    return p


def loudness_program():
    p = Program()
    x = music("the_dangerous_symphony", 20.0, 30.0, -18.0)
    p.add(x * min(1.0, 0.9 / np.max(np.abs(x))), "loudness")
    return p


def envelope(x, rate, window_s, hop_s=0.001):
    """RMS over windows of window_s, every hop_s; returns (times of the window centres, rms)."""
    window = max(1, int(round(window_s * rate)))
    hop = max(1, int(round(hop_s * rate)))
    c = np.concatenate([[0.0], np.cumsum(x * x)])
    starts = np.arange(0, len(x) - window, hop)
    rms = np.sqrt(np.maximum((c[starts + window] - c[starts]) / window, 0))
    return (starts + window / 2) / rate, rms


def gain_trace(x, y, rate, window_s):
    t, rin = envelope(x, rate, window_s)
    _, rout = envelope(y, rate, window_s)
    return t, db(rout) - db(rin)


def between(t, g, start, end):
    selected = (t >= start) & (t < end)
    return t[selected], g[selected]


def recovery_time(t, g, event_end, settle_start, settle_end):
    """Time from event_end until the gain is 63 % of the way back from its deepest reduction
    after the event to where it settles, interpolated between trace points. Timing from the
    event rather than from the deepest point keeps a flat bottom from moving the result."""
    _, gw = between(t, g, event_end - 0.05, event_end + 0.3)
    g_min = np.min(gw)
    g_final = np.median(between(t, g, settle_start, settle_end)[1])
    target = g_min + 0.63 * (g_final - g_min)
    tr, gr = between(t, g, event_end + 0.001, settle_end)
    # The first crossing after the deepest point.
    start = int(np.argmin(gr[:int(0.35 / (tr[1] - tr[0]))]))
    reached = np.nonzero(gr[start:] >= target)[0]
    if not len(reached):
        return float("nan"), g_final - g_min
    k = start + reached[0]
    crossing = tr[k - 1] + (target - gr[k - 1]) / (gr[k] - gr[k - 1]) * (tr[k] - tr[k - 1]) if k > 0 else tr[k]
    return crossing - event_end, g_final - g_min


def sine_amplitude(x, rate, hz):
    t = np.arange(len(x)) / rate
    basis = np.stack([np.sin(2 * np.pi * hz * t), np.cos(2 * np.pi * hz * t), np.ones_like(t)], axis=1)
    coefficients = np.linalg.lstsq(basis, x, rcond=None)[0]
    return np.hypot(coefficients[0], coefficients[1])


def measure_dynamics(x, y, rate, marks):
    m = {}
    t, g = gain_trace(x, y, rate, 0.03)
    hit = marks["hit"] + 4.0
    m["hit recovery s"], _ = recovery_time(t, g, hit, hit + 7.0, hit + 9.5)

    t, g = gain_trace(x, y, rate, 0.005)
    end = marks["burst"] + 4.3
    m["burst recovery s"], m["burst extra GR dB"] = recovery_time(t, g, end, end + 6.5, end + 8.0)

    onset = marks["passage"] + 3.0
    g_before = np.median(between(t, g, onset - 0.5, onset - 0.01)[1])
    g_after = np.median(between(t, g, onset + 3.5, onset + 3.99)[1])
    ta, ga = between(t, g, onset, onset + 0.5)
    reached = np.nonzero(ga <= g_before + 0.63 * (g_after - g_before))[0]
    m["attack ms"] = 1000 * (ta[reached[0]] - onset) if len(reached) else float("nan")
    m["attack trace"] = between(t, g, onset + 0.003, onset + 0.1)[1]
    drop = onset + 4.0
    m["passage recovery s"], _ = recovery_time(t, g, drop, drop + 6.5, drop + 8.0)

    m["static dB"] = []
    for level in STATIC_LEVELS:
        start = int((marks["static{}".format(level)] + 1.0) * rate)
        m["static dB"].append(db(np.sqrt(np.mean(y[start:start + int(0.5 * rate)] ** 2))))
    m["response dB"] = []
    for hz in RESPONSE_HZ:
        start = int((marks["response{}".format(hz)] + 0.3) * rate)
        piece = slice(start, start + int(0.25 * rate))
        m["response dB"].append(db(sine_amplitude(y[piece], rate, hz) / sine_amplitude(x[piece], rate, hz)))
    m["finite"] = bool(np.all(np.isfinite(y))) and float(np.max(np.abs(y))) < 100.0
    return m


def render(tool, source, rate, settings, folder, name):
    rated = os.path.join(folder, "{}-{}.wav".format(name, rate))
    output = os.path.join(folder, "{}-{}-out.wav".format(name, rate))
    if not os.path.exists(rated):
        subprocess.run(["sox", source, "-e", "floating-point", "-b", "32", rated, "rate", "-v", str(rate)],
                       check=True)
    command = [tool, "--format", "float"]
    for key, value in settings.items():
        command += ["--set", "{}={}".format(key, value)]
    subprocess.run(command + [rated, output], check=True, capture_output=True)
    return read_audio(rated), read_audio(output)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--render", required=True, help="path of nvx30d-render")
    parser.add_argument("--rates", default="22050,32000,44100,48000,88200,96000,176400,192000")
    parser.add_argument("--positions", default="0,1,2,3,4,5")
    parser.add_argument("--jobs", type=int, default=4)
    arguments = parser.parse_args()
    rates = [int(r) for r in arguments.rates.split(",")]
    if BASE_RATE not in rates:
        rates.append(BASE_RATE)
    positions = [int(p) for p in arguments.positions.split(",")]

    with tempfile.TemporaryDirectory(prefix="nvx30d-rates-") as folder:
        dynamics, loud = dynamics_program(), loudness_program()
        write_audio(os.path.join(folder, "dynamics.wav"), dynamics.audio(), BASE_RATE)
        write_audio(os.path.join(folder, "loudness.wav"), loud.audio(), BASE_RATE)

        def run(job):
            position, rate = job
            x, y = render(arguments.render, os.path.join(folder, "dynamics.wav"), rate,
                          {"drivetype": position, "predrive": DRIVE}, folder, "dyn{}".format(position))
            m = measure_dynamics(x, y, rate, dynamics.marks)
            x, y = render(arguments.render, os.path.join(folder, "loudness.wav"), rate,
                          {"drivetype": position}, folder, "loud{}".format(position))
            m["loudness dB"] = db(np.sqrt(np.mean(y ** 2)))
            m["finite"] = m["finite"] and bool(np.all(np.isfinite(y)))
            return job, m

        jobs = [(p, r) for p in positions for r in rates]
        with ThreadPoolExecutor(arguments.jobs) as pool:
            results = dict(pool.map(run, jobs))

    worst = {}
    print("| position | rate | hit recovery | burst recovery | passage recovery | attack (ms) | attack trace "
          "| burst extra GR | static curve | loudness | response to 20 kHz | finite |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|")
    for position in positions:
        ref = results[(position, BASE_RATE)]
        for rate in rates:
            m = results[(position, rate)]

            def relative(key):
                value = 100 * (m[key] / ref[key] - 1)
                worst[key] = max(worst.get(key, 0), abs(value)) if rate not in (22050, 32000) else worst.get(key, 0)
                return "{:.3f} s ({:+.1f} %)".format(m[key], value)

            def largest(key, limit=None):
                a, b = np.asarray(m[key]), np.asarray(ref[key])
                n = min(len(a), len(b))
                if limit is not None:
                    n = min(n, limit)
                value = float(np.max(np.abs(a[:n] - b[:n])))
                if rate not in (22050, 32000):
                    worst[key] = max(worst.get(key, 0), value)
                return "{:.2f} dB".format(value)

            response_limit = sum(1 for hz in RESPONSE_HZ if hz < 0.45 * rate)
            print("| {} | {} | {} | {} | {} | {:.1f} / {:.1f} | {} | {:+.2f} dB | {} | {:+.2f} dB | {} | {} |".format(
                POSITION_NAMES.get(position, position), rate, relative("hit recovery s"),
                relative("burst recovery s"), relative("passage recovery s"), m["attack ms"], ref["attack ms"],
                largest("attack trace"), m["burst extra GR dB"] - ref["burst extra GR dB"],
                largest("static dB"), m["loudness dB"] - ref["loudness dB"],
                largest("response dB", response_limit), "yes" if m["finite"] else "NO"))
    print()
    print("Worst over 44.1 to 192 kHz: " + ", ".join("{} {:.2f}".format(k, v) for k, v in worst.items()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
