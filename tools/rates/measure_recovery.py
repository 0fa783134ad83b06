#!/usr/bin/python3
"""Recovery after a 2 s loud passage and after an isolated hit, at several sample rates,
against 48 kHz: pink noise at +6 dBFS RMS on a pink-noise bed at -30 dBFS RMS, then the bed
alone; later a 20 ms burst at the same level on the same bed.

The program is made at 48 kHz and resampled in the frequency domain (sox would clip the loud
passage), so every rate hears the same band-limited audio.
Usage: tools/rates/measure_recovery.py --render build/tools/render/nvx30d-render [--rates ...]
Prints one table row per position and rate; exits 1 when a ratio is outside --tolerance.
"""

import argparse
import os
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from needs import require  # noqa: E402

require(modules=["numpy"])
import numpy as np  # noqa: E402

from measure_rates import BASE_RATE, between, gain_trace  # noqa: E402

BED_DB = -30.0
LOUD_DB = 6.0
PASSAGE_AT, PASSAGE_SECONDS = 3.0, 2.0
HIT_AT, HIT_SECONDS = 21.0, 0.02
LENGTH_SECONDS = 33.0
POSITION_NAMES = {0: "SLOW", 5: "FAST"}
# Long enough that the noise bed's own level wanders by less than 0.2 dB from window to window.
TRACE_WINDOW_SECONDS = 0.1


def pink(n, seed):
    """Pink noise at unit RMS: white noise shaped by 1/sqrt(f) above 10 Hz."""
    spectrum = np.fft.rfft(np.random.default_rng(seed).standard_normal(n))
    f = np.fft.rfftfreq(n, 1.0 / BASE_RATE)
    spectrum *= 1.0 / np.sqrt(np.maximum(f, 10.0))
    spectrum[f > 20000.0] = 0.0
    x = np.fft.irfft(spectrum, n)
    return x / np.sqrt(np.mean(x ** 2))


def program():
    n = int(LENGTH_SECONDS * BASE_RATE)
    x = pink(n, 1) * 10 ** (BED_DB / 20)
    loud = pink(n, 2) * 10 ** (LOUD_DB / 20)
    for start, seconds in ((PASSAGE_AT, PASSAGE_SECONDS), (HIT_AT, HIT_SECONDS)):
        a, b = int(start * BASE_RATE), int((start + seconds) * BASE_RATE)
        x[a:b] += loud[a:b]
    return x


def resample(x, rate):
    """Band-limited resampling of the whole signal (zero-padded or truncated spectrum)."""
    if rate == BASE_RATE:
        return x.copy()
    m = int(round(len(x) * rate / BASE_RATE))
    spectrum = np.fft.rfft(x)
    out = np.zeros(m // 2 + 1, dtype=complex)
    k = min(len(spectrum), len(out))
    out[:k] = spectrum[:k]
    return np.fft.irfft(out, m) * (m / len(x))


def write_float_wav(path, samples, rate):
    # Written here: the wave module writes integer PCM only, and sox would clip the loud passage.
    data = samples.astype("<f4").tobytes()
    header = b"RIFF" + (36 + len(data)).to_bytes(4, "little") + b"WAVEfmt " + (16).to_bytes(4, "little")
    header += (3).to_bytes(2, "little") + (1).to_bytes(2, "little") + int(rate).to_bytes(4, "little")
    header += int(rate * 4).to_bytes(4, "little") + (4).to_bytes(2, "little") + (32).to_bytes(2, "little")
    header += b"data" + len(data).to_bytes(4, "little")
    with open(path, "wb") as f:
        f.write(header + data)


def read_float_wav(path):
    with open(path, "rb") as f:
        raw = f.read()
    at = raw.find(b"data")
    size = int.from_bytes(raw[at + 4:at + 8], "little")
    return np.frombuffer(raw[at + 8:at + 8 + size], dtype="<f4").astype(np.float64)


def recovery_time(t, g, event_end, settle_start, settle_end):
    """Seconds from event_end until the gain is 63 % of the way back from its deepest reduction
    to where it settles. Windows that still hold part of the event are left out of the search
    for the deepest point: their input level is the event's, their output partly the bed's."""
    first = event_end + TRACE_WINDOW_SECONDS / 2
    tr, gr = between(t, g, first, settle_end)
    deepest = int(np.argmin(gr[:int(0.3 / (tr[1] - tr[0]))]))
    g_final = np.median(between(t, g, settle_start, settle_end)[1])
    target = gr[deepest] + 0.63 * (g_final - gr[deepest])
    reached = np.nonzero(gr[deepest:] >= target)[0]
    if not len(reached):
        return float("nan")
    k = deepest + reached[0]
    crossing = tr[k - 1] + (target - gr[k - 1]) / (gr[k] - gr[k - 1]) * (tr[k] - tr[k - 1]) if k > 0 else tr[k]
    return crossing - event_end


def measure(tool, folder, x, position, rate, block):
    source = os.path.join(folder, "in-{}.wav".format(rate))
    if not os.path.exists(source):
        write_float_wav(source, x, rate)
    output = os.path.join(folder, "out-{}-{}.wav".format(position, rate))
    subprocess.run([tool, "--format", "float", "--block", str(block), "--set", "drivetype={}".format(position),
                    source, output], check=True, capture_output=True)
    y = read_float_wav(output)
    t, g = gain_trace(x, y, rate, TRACE_WINDOW_SECONDS)
    passage_end = PASSAGE_AT + PASSAGE_SECONDS
    passage = recovery_time(t, g, passage_end, HIT_AT - 2.5, HIT_AT - 0.5)
    hit_end = HIT_AT + HIT_SECONDS
    hit = recovery_time(t, g, hit_end, LENGTH_SECONDS - 2.5, LENGTH_SECONDS - 0.5)
    return passage, hit


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--render", required=True, help="path of nvx30d-render")
    parser.add_argument("--rates", default="44100,48000,88200,96000,192000")
    parser.add_argument("--positions", default="0,1,2,3,4,5")
    parser.add_argument("--block", type=int, default=512)
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--tolerance", type=float, default=0.05, help="largest |ratio - 1| accepted")
    arguments = parser.parse_args()
    rates = sorted(set([int(r) for r in arguments.rates.split(",")] + [BASE_RATE]))
    positions = [int(p) for p in arguments.positions.split(",")]

    base = program()
    signals = {rate: resample(base, rate) for rate in rates}
    with tempfile.TemporaryDirectory(prefix="nvx30d-recovery-") as folder:
        jobs = [(p, r) for p in positions for r in rates]
        with ThreadPoolExecutor(arguments.jobs) as pool:
            results = dict(zip(jobs, pool.map(
                lambda job: measure(arguments.render, folder, signals[job[1]], job[0], job[1], arguments.block),
                jobs)))

    worst = 0.0
    print("| position | rate | after 2 s passage | ratio | after a hit | ratio |")
    print("|---|---|---|---|---|---|")
    for position in positions:
        passage_ref, hit_ref = results[(position, BASE_RATE)]
        for rate in rates:
            passage, hit = results[(position, rate)]
            rp, rh = passage / passage_ref, hit / hit_ref
            worst = max(worst, abs(rp - 1), abs(rh - 1))
            print("| {} | {} | {:.3f} s | x{:.3f} | {:.3f} s | x{:.3f} |".format(
                POSITION_NAMES.get(position, position), rate, passage, rp, hit, rh))
    print()
    print("Largest |ratio - 1|: {:.3f}".format(worst))
    return 0 if worst <= arguments.tolerance else 1


if __name__ == "__main__":
    sys.exit(main())
