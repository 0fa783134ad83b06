"""Recorded program material for the dataset: real drum kits, sampled instruments
played from arrangements written here as MIDI, and mastered music.

Every source comes from an installed Debian package, found through `dpkg -L`, so no
other recording can slip in:
    hydrogen-drumkits     multi-sampled drum kits (WAV, FLAC)
    fluid-soundfont-gm    General MIDI sound font, played by fluidsynth
    wesnoth-1.16-music    mastered music (Ogg Vorbis)
    warzone2100-music     mastered music (Opus)

Each source is given to one split only (train, valid or test): a music track (with
its remastered twin, if any), a drum kit, a General MIDI program or drum set. So no
recording or sampled instrument is heard in two splits.
"""

import ctypes
import ctypes.util
import hashlib
import os
import re
import struct
import subprocess
import tempfile

import numpy as np

FS = 48000
SPLITS = ("train", "valid", "test")


# ---------------------------------------------------------------------------
# Reading audio through libsndfile (WAV, FLAC, Ogg Vorbis, Opus)


class _SfInfo(ctypes.Structure):
    _fields_ = [("frames", ctypes.c_int64), ("samplerate", ctypes.c_int), ("channels", ctypes.c_int),
                ("format", ctypes.c_int), ("sections", ctypes.c_int), ("seekable", ctypes.c_int)]


_sndfile = None


def _library():
    global _sndfile
    if _sndfile is None:
        name = ctypes.util.find_library("sndfile") or "libsndfile.so.1"
        lib = ctypes.CDLL(name)
        lib.sf_open.restype = ctypes.c_void_p
        lib.sf_open.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.POINTER(_SfInfo)]
        lib.sf_readf_float.restype = ctypes.c_int64
        lib.sf_readf_float.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int64]
        lib.sf_close.argtypes = [ctypes.c_void_p]
        lib.sf_strerror.restype = ctypes.c_char_p
        lib.sf_strerror.argtypes = [ctypes.c_void_p]
        _sndfile = lib
    return _sndfile


def read_audio(path):
    """The file's frames as a float32 array of shape (frames, channels), and its rate."""
    lib = _library()
    info = _SfInfo()
    handle = lib.sf_open(path.encode(), 0x10, ctypes.byref(info))  # SFM_READ
    if not handle:
        raise RuntimeError(f"{path}: {lib.sf_strerror(None).decode()}")
    try:
        chunks = []
        block = 1 << 16
        while True:
            buffer = np.empty(block * info.channels, dtype=np.float32)
            got = lib.sf_readf_float(handle, buffer.ctypes.data, block)
            if got <= 0:
                break
            chunks.append(buffer[:got * info.channels])
    finally:
        lib.sf_close(handle)
    data = np.concatenate(chunks) if chunks else np.zeros(0, dtype=np.float32)
    return data.reshape(-1, info.channels), info.samplerate


def read_audio_mono(path):
    """The file's channels averaged to mono, resampled to 48 kHz, as float64."""
    data, rate = read_audio(path)
    mono = data.mean(axis=1).astype(np.float64)
    return resample(mono, rate, FS) if rate != FS else mono


def resample(x, rate_in, rate_out):
    """Band-limited resampling through the spectrum. The signal is zero-padded to a length
    that maps onto a whole number of output samples and whose FFT is fast."""
    if len(x) == 0:
        return x
    g = np.gcd(int(rate_in), int(rate_out))
    a, b = int(rate_in) // g, int(rate_out) // g
    blocks = 1 << int(np.ceil(np.log2(max(1.0, len(x) / a))))
    n_in, n_out = a * blocks, b * blocks
    spectrum = np.fft.rfft(x, n_in)
    size = n_out // 2 + 1
    if size > len(spectrum):
        spectrum = np.concatenate([spectrum, np.zeros(size - len(spectrum))])
    y = np.fft.irfft(spectrum[:size], n_out) * (n_out / n_in)
    return y[:int(round(len(x) * rate_out / rate_in))]


def cached_audio(path, cache_dir):
    """read_audio_mono, kept as float32 in cache_dir so that a track is decoded once."""
    key = hashlib.sha1(path.encode()).hexdigest()[:20]
    cached = os.path.join(cache_dir, key + ".f32")
    if os.path.exists(cached):
        return np.fromfile(cached, dtype="<f4").astype(np.float64)
    x = read_audio_mono(path)
    fd, tmp = tempfile.mkstemp(dir=cache_dir, suffix=".partial")
    os.close(fd)
    x.astype("<f4").tofile(tmp)
    os.replace(tmp, cached)
    return x


# ---------------------------------------------------------------------------
# Sources and their splits


def package_files(package, extensions):
    listing = subprocess.run(["dpkg", "-L", package], check=True, capture_output=True, text=True).stdout
    return sorted(p for p in listing.splitlines() if p.lower().endswith(extensions) and os.path.isfile(p))


def split_of(index):
    """Splits a sorted list of sources about 5 : 1 : 1 into train, valid and test."""
    return {3: "test", 5: "valid"}.get(index % 7, "train")


def _music_group(path):
    """Remastered twins ("track3_enhanced" and "track3") are one recording."""
    return re.sub(r"_enhanced$", "", os.path.splitext(os.path.basename(path))[0])


# General MIDI programs worth playing (sound effects and the like left out).
_PLAYABLE_PROGRAMS = [p for p in range(112) if not 96 <= p <= 103]
# Drum sets of the sound font (bank 128).
_DRUM_SETS = [0, 8, 16, 24, 25, 32, 40, 48]


def find_sources():
    """The installed packages' sources, split (see assign_splits)."""
    music = package_files("wesnoth-1.16-music", (".ogg",)) + package_files("warzone2100-music", (".opus", ".ogg"))
    drum_samples = package_files("hydrogen-drumkits", (".wav", ".flac"))
    fonts = package_files("fluid-soundfont-gm", (".sf2",))
    sources = assign_splits(music, drum_samples, fonts[0] if fonts else None)
    for s in SPLITS:
        if not sources[s]["music"] or not sources[s]["kits"]:
            raise RuntimeError(f"no recorded material for the {s} split: are hydrogen-drumkits, "
                               "wesnoth-1.16-music and warzone2100-music installed?")
    return sources


def assign_splits(music, drum_samples, sound_font):
    """{split: {"music": [...], "kits": {kit: [files]}, "programs": [...], "drum_sets": [...],
    "sound_font": path}}: music tracks by recording (a remastered twin goes with its
    original), drum samples by kit (the folder), General MIDI programs and drum sets by
    number, each in one split only."""
    sources = {s: {"music": [], "kits": {}, "programs": [], "drum_sets": [], "sound_font": sound_font}
               for s in SPLITS}

    def recording(path):
        return _music_group(path) + "|" + os.path.dirname(path).split("/music")[0]

    groups = sorted({recording(p) for p in music})
    for path in music:
        sources[split_of(groups.index(recording(path)))]["music"].append(path)
    kits = {}
    for path in drum_samples:
        kits.setdefault(os.path.basename(os.path.dirname(path)), []).append(path)
    for i, kit in enumerate(sorted(kits)):
        sources[split_of(i)]["kits"][kit] = kits[kit]
    for i, program in enumerate(_PLAYABLE_PROGRAMS):
        sources[split_of(i)]["programs"].append(program)
    for i, drum_set in enumerate(_DRUM_SETS):
        sources[split_of(i)]["drum_sets"].append(drum_set)
    return sources


# ---------------------------------------------------------------------------
# Material


def excerpt(sources, rng, seconds, cache_dir):
    """A stretch of a mastered track of the split, from its louder parts mostly."""
    path = sources["music"][rng.integers(len(sources["music"]))]
    track = cached_audio(path, cache_dir)
    n = int(seconds * FS)
    if len(track) <= n:
        return np.pad(track, (0, n - len(track))), os.path.basename(path)
    start = int(rng.integers(0, len(track) - n))
    return track[start:start + n], os.path.basename(path)


_sample_cache = {}


def drum_sample(path):
    if path not in _sample_cache:
        x = read_audio_mono(path)
        _sample_cache[path] = x / (np.max(np.abs(x)) + 1e-12)
    return _sample_cache[path]


def drum_performance(sources, rng, seconds):
    """A groove played on the samples of one drum kit of the split."""
    kit = sorted(sources["kits"])[rng.integers(len(sources["kits"]))]
    files = sources["kits"][kit]
    voices = [files[i] for i in rng.choice(len(files), size=min(len(files), int(rng.integers(3, 7))), replace=False)]
    n = int(seconds * FS)
    out = np.zeros(n + 4 * FS)
    step = int(60.0 / rng.uniform(70, 170) / 4 * FS)
    grids = [rng.random(16) < p for p in rng.uniform(0.1, 0.7, len(voices))]
    grids[0][0] = grids[0][8] = True
    for k, start in enumerate(range(0, n, step)):
        pos = k % 16
        for voice, grid in zip(voices, grids):
            if grid[pos] or rng.random() < 0.02:
                hit = drum_sample(voice)[:4 * FS]
                at = start + int(rng.normal(0, 0.003) * FS) if start > 0 else 0
                velocity = rng.uniform(0.35, 1.0) * (1.0 if pos % 4 == 0 else 0.75)
                at = max(0, at)
                out[at:at + len(hit)] += velocity * hit
    return out[:n], kit


def isolated_hits(sources, rng, seconds, cache_dir, bed_rms_db, hit_peak_db):
    """Single drum hits of the split's kits, far apart, on a quiet stretch of music:
    what shows the extra reduction after a hit and its recovery. Returned at model-input
    level (bed RMS and hit peaks in dBFS given)."""
    n = int(seconds * FS)
    bed, track = excerpt(sources, rng, seconds, cache_dir)
    bed = bed * 10 ** (bed_rms_db / 20) / (np.sqrt(np.mean(bed ** 2)) + 1e-12)
    out = bed.copy()
    pos = int(rng.uniform(0.3, 1.5) * FS)
    kits = sorted(sources["kits"])
    while pos < n:
        files = sources["kits"][kits[rng.integers(len(kits))]]
        hit = drum_sample(files[rng.integers(len(files))])[:n - pos]
        out[pos:pos + len(hit)] += hit * 10 ** (rng.uniform(hit_peak_db - 8, hit_peak_db) / 20)
        pos += int(rng.uniform(1.5, 8.0) * FS)
    return out, track


# ---------------------------------------------------------------------------
# Arrangements for the sampled instruments


def _midi_file(events, ticks_per_beat, tempo_us):
    """A format-0 standard MIDI file from (tick, bytes) events."""
    def var_len(v):
        out = [v & 0x7F]
        v >>= 7
        while v:
            out.insert(0, (v & 0x7F) | 0x80)
            v >>= 7
        return bytes(out)

    track = bytearray(var_len(0) + b"\xff\x51\x03" + tempo_us.to_bytes(3, "big"))
    last = 0
    for tick, data in sorted(events, key=lambda e: (e[0], e[1][0] & 0xF0 != 0x80)):
        track += var_len(tick - last) + data
        last = tick
    track += var_len(0) + b"\xff\x2f\x00"
    return b"MThd" + struct.pack(">IHHH", 6, 0, 1, ticks_per_beat) + b"MTrk" + struct.pack(">I", len(track)) + track


def arrangement(sources, rng, seconds):
    """A MIDI arrangement (chords, bass, melody, drums) on programs of the split."""
    tpb = 480
    bpm = rng.uniform(70, 160)
    beats = int(seconds * bpm / 60) + 4
    programs = sources["programs"]
    chord_program, bass_program, lead_program = (int(programs[rng.integers(len(programs))]) for _ in range(3))
    drum_set = int(sources["drum_sets"][rng.integers(len(sources["drum_sets"]))])
    # channel 10 plays the sound font's drum sets; its program change picks one
    events = [(0, bytes([0xC0, chord_program])), (0, bytes([0xC1, bass_program])), (0, bytes([0xC2, lead_program])),
              (0, bytes([0xC9, drum_set]))]

    def note(channel, key, velocity, start_beat, length_beats):
        key = int(np.clip(key, 0, 127))
        velocity = int(np.clip(velocity, 1, 127))
        on = int(start_beat * tpb)
        events.append((on, bytes([0x90 | channel, key, velocity])))
        events.append((on + max(1, int(length_beats * tpb)), bytes([0x80 | channel, key, 0])))

    root = int(rng.integers(45, 57))
    scale = [0, 2, 3, 5, 7, 8, 10] if rng.random() < 0.5 else [0, 2, 4, 5, 7, 9, 11]
    progression = [int(rng.integers(7)) for _ in range(4)]
    kick, snare, hats = rng.random(16) < 0.4, rng.random(16) < 0.15, rng.random(16) < 0.7
    kick[0] = snare[4] = snare[12] = True
    uses = {"chords": rng.random() < 0.85, "bass": rng.random() < 0.8, "lead": rng.random() < 0.6,
            "drums": rng.random() < 0.7}
    for bar in range(beats // 4):
        dynamics = rng.choice([45, 70, 95, 120])
        degree = progression[bar % 4]
        chord = [root + scale[(degree + k) % 7] + 12 * ((degree + k) // 7) for k in (0, 2, 4)]
        start = bar * 4
        if uses["chords"]:
            strum = rng.random() < 0.5
            for hit in ([0, 2] if strum else [0]):
                for key in chord:
                    note(0, key + 12, dynamics + rng.integers(-10, 10), start + hit, 2 if strum else 3.9)
        if uses["bass"]:
            for b in range(4):
                if rng.random() < 0.85:
                    note(1, chord[0] - 12 + (7 if rng.random() < 0.2 else 0), dynamics, start + b, 0.9)
        if uses["lead"]:
            t = 0.0
            while t < 4:
                length = float(rng.choice([0.25, 0.5, 0.5, 1.0, 1.5]))
                if rng.random() < 0.8:
                    note(2, root + 12 + scale[rng.integers(7)] + 12 * int(rng.integers(0, 2)), dynamics, start + t,
                         length * 0.9)
                t += length
        if uses["drums"]:
            for s in range(16):
                at = start + s / 4
                if kick[s]:
                    note(9, 36, dynamics + 10, at, 0.2)
                if snare[s]:
                    note(9, 38, dynamics + 5, at, 0.2)
                if hats[s]:
                    note(9, 46 if rng.random() < 0.1 else 42, dynamics - 20, at, 0.1)
            if bar % 4 == 0:
                note(9, 49, dynamics, start, 1.0)
    tempo_us = int(60e6 / bpm)
    return _midi_file(events, tpb, tempo_us), {"bpm": bpm, "programs": [chord_program, bass_program, lead_program],
                                               "drum_set": drum_set}


def sampled_instruments(sources, rng, seconds, work_dir):
    """An arrangement of the split rendered by fluidsynth with the General MIDI sound font."""
    if sources["sound_font"] is None:
        raise RuntimeError("fluid-soundfont-gm is not installed")
    midi, info = arrangement(sources, rng, seconds)
    with tempfile.TemporaryDirectory(dir=work_dir) as tmp:
        midi_path, wav_path = os.path.join(tmp, "a.mid"), os.path.join(tmp, "a.wav")
        with open(midi_path, "wb") as f:
            f.write(midi)
        subprocess.run(["fluidsynth", "-n", "-i", "-q", "-r", str(FS), "-g", "0.5", "-T", "wav", "-O", "float",
                        "-F", wav_path, sources["sound_font"], midi_path], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        x = read_audio_mono(wav_path)
    n = int(seconds * FS)
    return np.pad(x, (0, max(0, n - len(x))))[:n], info
