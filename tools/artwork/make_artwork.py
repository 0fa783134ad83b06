#!/usr/bin/python3
"""Draws every picture of the NVX30D front panel.

Makes the nine PNG files that the plug-in embeds: the 2043 x 800 panel
background, the three knob filmstrips, the 77-frame gain-reduction meter strip
and the four two-state preset button icons. Everything is drawn here from
height fields, analytic shapes, seeded noise and the Debian fonts named in
FONT_FILES (Debian package fonts-urw-base35); no picture is
read from anywhere. The output is the same byte for byte on every run.

Run:
    /usr/bin/python3 tools/artwork/make_artwork.py --out build/artwork
    /usr/bin/python3 tools/artwork/make_artwork.py --out build/artwork \
        --preview build/artwork-preview.png

Light comes from the upper left for every part, so shading, highlights and
shadows of the background, the knobs and the meter agree with each other.
"""

import argparse
import math
import os
import sys
import time

import numpy as np
from PIL import Image, ImageDraw, ImageFont

# ---------------------------------------------------------------------------
# Sizes, layout and frame tables (design units = background pixels)

PANEL_W, PANEL_H = 2043, 800

DRIVE_FRAME = (330, 287)
DRIVE_FRAMES = 77
SMALL_FRAME = (90, 87)
SMALL_FRAMES = 77
RECOVERY_FRAME = (274, 278)
RECOVERY_FRAMES = 6
METER_FRAME = (539, 261)
METER_FRAMES = 77
# The meter component draws only the leftmost 531 columns of a frame,
# stretched over its 539-unit width; the face is drawn pre-squeezed so that
# it looks right once stretched.
METER_SHOWN_COLUMNS = 531
BUTTON_SIZE = 60

DRIVE_RECT = (320, 239, 330, 287)
RECOVERY_RECT = (1483, 259, 274, 278)
OUTPUT_RECT = (1432, 649, 90, 87)
MIX_RECT = (1633, 649, 90, 87)
METER_RECT = (790, 228, 539, 261)
PRESET_RECT = (775, 31, 400, 80)
SAVE_RECT = (1417, 36, 60, 120)
DELETE_RECT = (1488, 36, 60, 120)
PREVIOUS_RECT = (1261, 38, 60, 120)
NEXT_RECT = (1308, 38, 60, 120)

# Highest frame index each knob look draws (the small strip stops at 73).
DRIVE_TOP_FRAME = 76
SMALL_TOP_FRAME = 73
RECOVERY_TOP_FRAME = 5

# Geometry of the moving parts, in design units.
DRIVE_RADIUS = 120.0
SMALL_RADIUS = 38.0
RECOVERY_BASE_RADIUS = 74.0

FONT_DIRS = ("/usr/share/fonts/opentype/urw-base35",)
FONT_FILES = {
    "label": "URWGothic-Demi.otf",
    "numbers": "NimbusSans-Bold.otf",
    "narrow": "NimbusSansNarrow-Bold.otf",
    "logo": "C059-BdIta.otf",
    "meter": "NimbusSans-Regular.otf",
}

SEED = 30_1966

# Key light direction (x right, y down, z toward the viewer).
LIGHT = np.array([-0.48, -0.62, 0.62])
LIGHT = LIGHT / np.linalg.norm(LIGHT)
HALF = LIGHT + np.array([0.0, 0.0, 1.0])
HALF = HALF / np.linalg.norm(HALF)
# Direction in which shadows fall, in design units per unit of height.
SHADOW_DIR = (-LIGHT[0] / LIGHT[2], -LIGHT[1] / LIGHT[2])


# ---------------------------------------------------------------------------
# Small numeric helpers


def srgb_to_linear(c):
    c = np.asarray(c, dtype=np.float32)
    return np.where(c <= 0.04045, c / 12.92, ((c + 0.055) / 1.055) ** 2.4).astype(np.float32)


def linear_to_srgb(c):
    c = np.clip(c, 0.0, None)
    # Soft shoulder so bright reflections roll off like film instead of clipping flat.
    knee = 0.85
    over = c > knee
    c = np.where(over, knee + (1.0 - knee) * (1.0 - np.exp(-(c - knee) / (1.0 - knee))), c)
    c = np.clip(c, 0.0, 1.0)
    return np.where(c <= 0.0031308, c * 12.92, 1.055 * np.power(c, 1 / 2.4) - 0.055)


def rgb(hex_or_tuple):
    """sRGB 0..255 triple -> linear float32 array."""
    return srgb_to_linear(np.array(hex_or_tuple, dtype=np.float32) / 255.0)


def to_uint8(srgb):
    return np.clip(np.floor(srgb * 255.0 + 0.5), 0, 255).astype(np.uint8)


def smoothstep(e0, e1, x):
    t = np.clip((x - e0) / (e1 - e0), 0.0, 1.0)
    return t * t * (3.0 - 2.0 * t)


def box_blur_axis(a, radius, axis):
    if radius < 1:
        return a
    n = a.shape[axis]
    pad = [(0, 0)] * a.ndim
    pad[axis] = (radius + 1, radius)
    p = np.pad(a, pad, mode="edge")
    c = np.cumsum(p, axis=axis, dtype=np.float64)
    hi = np.take(c, np.arange(2 * radius + 1, 2 * radius + 1 + n), axis=axis)
    lo = np.take(c, np.arange(0, n), axis=axis)
    return ((hi - lo) / (2 * radius + 1)).astype(np.float32)


def blur(a, sigma_y, sigma_x=None):
    """Approximate Gaussian blur (three box passes per axis) of a 2-D or 3-D array."""
    if sigma_x is None:
        sigma_x = sigma_y
    out = np.asarray(a, dtype=np.float32)
    for axis, sigma in ((0, sigma_y), (1, sigma_x)):
        if sigma < 0.4:
            continue
        radius = max(1, int(round((math.sqrt(4.0 * sigma * sigma + 1.0) - 1.0) / 2.0)))
        for _ in range(3):
            out = box_blur_axis(out, radius, axis)
    return out


def shift(a, dx, dy):
    """Moves an array by whole units, filling with zeros."""
    dx, dy = int(round(dx)), int(round(dy))
    out = np.zeros_like(a)
    h, w = a.shape[:2]
    ys, yd = (slice(0, h - dy), slice(dy, h)) if dy >= 0 else (slice(-dy, h), slice(0, h + dy))
    xs, xd = (slice(0, w - dx), slice(dx, w)) if dx >= 0 else (slice(-dx, w), slice(0, w + dx))
    out[yd, xd] = a[ys, xs]
    return out


def grid(w, h, ss=1, x0=0.0, y0=0.0):
    """Sample positions (pixel centres, or sub-pixel centres when ss > 1)."""
    xs = (np.arange(w * ss, dtype=np.float32) + 0.5) / ss + x0
    ys = (np.arange(h * ss, dtype=np.float32) + 0.5) / ss + y0
    return np.meshgrid(xs, ys)


def downsample(a, ss):
    if ss == 1:
        return a
    h, w = a.shape[0] // ss, a.shape[1] // ss
    shape = (h, ss, w, ss) + a.shape[2:]
    return a.reshape(shape).mean(axis=(1, 3))


def sd_round_rect(x, y, x0, y0, x1, y1, r):
    """Signed distance to a rounded rectangle (negative inside)."""
    cx, cy = (x0 + x1) / 2.0, (y0 + y1) / 2.0
    hx, hy = (x1 - x0) / 2.0 - r, (y1 - y0) / 2.0 - r
    qx = np.abs(x - cx) - hx
    qy = np.abs(y - cy) - hy
    outside = np.hypot(np.maximum(qx, 0.0), np.maximum(qy, 0.0))
    return outside + np.minimum(np.maximum(qx, qy), 0.0) - r


def coverage(sd, width=1.0):
    """Anti-aliased inside-ness of a signed distance field."""
    return np.clip(0.5 - sd / width, 0.0, 1.0)


def normals_from_height(h, spacing=1.0):
    gy, gx = np.gradient(h, spacing)
    inv = 1.0 / np.sqrt(gx * gx + gy * gy + 1.0)
    return -gx * inv, -gy * inv, inv


def clock_to_vec(deg):
    """Unit vector for an angle measured clockwise from twelve o'clock (y down)."""
    a = math.radians(deg)
    return math.sin(a), -math.cos(a)


# ---------------------------------------------------------------------------
# Lighting


def environment(rx, ry, rz):
    """Studio surroundings seen in reflections: a large soft box up left, a
    weaker strip light on the right, a dim room elsewhere (linear HDR)."""
    key = np.array([-0.55, -0.62, 0.56])
    key = key / np.linalg.norm(key)
    d = rx * key[0] + ry * key[1] + rz * key[2]
    soft_box = 9.0 * smoothstep(0.72, 0.93, d)
    fill = np.array([0.75, -0.2, 0.63])
    fill = fill / np.linalg.norm(fill)
    d2 = rx * fill[0] + ry * fill[1] + rz * fill[2]
    strip = 1.4 * smoothstep(0.80, 0.96, d2)
    # The soft box also lights the room around it: a broad glow toward the upper left.
    spill = 0.30 * np.power(np.clip(d, 0.0, 1.0), 4.0)
    room = 0.035 + 0.06 * np.clip(-ry, 0.0, 1.0) + 0.02 * np.clip(rz, 0.0, 1.0)
    return soft_box + strip + spill + room


def reflect_view(nx, ny, nz):
    """Mirror direction of the view ray (the camera looks along -z)."""
    return 2.0 * nz * nx, 2.0 * nz * ny, 2.0 * nz * nz - 1.0


def shade_dielectric(nx, ny, nz, albedo, rough=0.0, spec_gain=1.0, diffuse_gain=1.0, ambient=0.16):
    """Glossy painted or moulded surface: diffuse under the key light plus a
    Fresnel-weighted reflection of the studio and a sharp key highlight."""
    ndl = np.clip(nx * LIGHT[0] + ny * LIGHT[1] + nz * LIGHT[2], 0.0, 1.0)
    ndh = np.clip(nx * HALF[0] + ny * HALF[1] + nz * HALF[2], 0.0, 1.0)
    rx, ry, rz = reflect_view(nx, ny, nz)
    fres = 0.045 + 0.955 * np.power(np.clip(1.0 - nz, 0.0, 1.0), 5.0)
    env = environment(rx, ry, rz)
    if rough > 0:
        env = env * (1.0 - rough) + rough * (0.25 + 0.5 * ndl)
    sharp = np.power(ndh, 180.0) * 1.6
    diffuse = (ambient + (1.0 - ambient) * ndl) * diffuse_gain
    col = albedo[..., :] * diffuse[..., None]
    refl = (fres * env + 0.04 * sharp) * spec_gain
    return col + refl[..., None]


def shade_metal(nx, ny, nz, tint, rough=0.0):
    """Polished metal (chrome, nickel): colour is the reflected studio."""
    rx, ry, rz = reflect_view(nx, ny, nz)
    env = environment(rx, ry, rz)
    ndl = np.clip(nx * LIGHT[0] + ny * LIGHT[1] + nz * LIGHT[2], 0.0, 1.0)
    if rough > 0:
        env = env * (1.0 - rough) + rough * (0.15 + 0.7 * ndl)
    return env[..., None] * tint


# ---------------------------------------------------------------------------
# Text


class Fonts:
    def __init__(self):
        self.paths = {}
        for key, name in FONT_FILES.items():
            for folder in FONT_DIRS:
                path = os.path.join(folder, name)
                if os.path.exists(path):
                    self.paths[key] = path
                    break
            else:
                sys.exit(
                    f"make_artwork: font {name} not found in {', '.join(FONT_DIRS)} "
                    "(install the Debian package fonts-urw-base35)"
                )
        self.cache = {}

    def get(self, key, size):
        k = (key, int(size))
        if k not in self.cache:
            self.cache[k] = ImageFont.truetype(self.paths[key], int(size))
        return self.cache[k]


def text_width(font, text, tracking):
    return sum(font.getlength(ch) for ch in text) + tracking * (len(text) - 1)


def draw_text(draw, font, text, cx, cy, tracking=0.0, anchor="m"):
    """Draws text with letter spacing, centred on (cx, cy) ('m'), or starting
    at cx ('l') / ending at cx ('r'), vertically centred on the cap height."""
    w = text_width(font, text, tracking)
    x = cx - w / 2 if anchor == "m" else (cx if anchor == "l" else cx - w)
    for ch in text:
        draw.text((x, cy), ch, font=font, fill=255, anchor="ls")
        x += font.getlength(ch) + tracking


class TextLayer:
    """Monochrome coverage mask of printed text, drawn at 3x and reduced."""

    SS = 3

    def __init__(self, w, h, fonts):
        self.w, self.h = w, h
        self.fonts = fonts
        self.img = Image.new("L", (w * self.SS, h * self.SS), 0)
        self.draw = ImageDraw.Draw(self.img)

    def text(self, key, size, text, cx, cy, tracking=0.0, anchor="m"):
        """cy is the vertical centre of capital letters."""
        s = self.SS
        font = self.fonts.get(key, size * s)
        cap = font.getbbox("H", anchor="ls")
        cap_h = -cap[1]
        draw_text(self.draw, font, text, cx * s, cy * s + cap_h / 2, tracking * s, anchor)

    def mask(self):
        small = self.img.resize((self.w, self.h), Image.BOX)
        return np.asarray(small, dtype=np.float32) / 255.0


# ---------------------------------------------------------------------------
# Knob angles (clockwise degrees from twelve o'clock) per frame


def drive_angle(frame):
    return -120.0 + frame * 120.0 / 38.0


def small_angle(frame):
    return (frame - 37) * 3.5


def recovery_angle(frame):
    return -30.0 + 30.0 * frame


def meter_angle(frame):
    """Needle angle; frame 76 rests on 0 dB, frame 46 on 10 dB, frame 16 on 20 dB,
    linear in dB between them. Frames 0..15 (never used by the meter) creep a
    few degrees past the 20 mark toward the stop instead of carrying on at the
    same rate, which would take the needle out of the window."""
    if frame >= 16:
        return (frame - 46) * 1.5
    return meter_angle(16) - (16 - frame) * 0.45


def meter_angle_for_db(db):
    return 45.0 - 4.5 * db


def frame_for(p, top):
    return int(math.ceil(p * top - 1e-9))


# ---------------------------------------------------------------------------
# Round fluted knobs (drive and small)


class RoundKnob:
    """A moulded phenolic knob: domed top, fluted tapered grip, flared skirt.

    The rotationally symmetric part is shaded from a radial height profile;
    the flutes and the inlaid marker rotate with the knob while the light
    stays put, so each frame is shaded afresh from the same geometry.
    """

    def __init__(self, radius, frame_size, profile, flutes, flute_band, flute_depth,
                 marker, albedo, marker_albedo, ss=2):
        self.R = radius
        self.fw, self.fh = frame_size
        self.ss = ss
        self.flutes = flutes
        self.flute_depth = flute_depth
        self.marker = marker
        self.albedo = albedo
        self.marker_albedo = marker_albedo
        size = int(math.ceil(2 * radius + 6))
        self.size = size
        cx, cy = self.fw / 2.0, self.fh / 2.0
        self.ox = int(math.floor(cx - size / 2.0))
        self.oy = int(math.floor(cy - size / 2.0))
        x, y = grid(size, size, ss, self.ox - cx, self.oy - cy)
        self.x, self.y = x, y
        r = np.hypot(x, y)
        self.r = np.maximum(r, 1e-4)
        self.phi = np.arctan2(x, -y)  # clockwise from twelve o'clock

        # Dense radial profile, slightly smoothed so every edge is rounded.
        rr = np.linspace(0.0, radius + 3.0, 4096)
        hh = np.interp(rr, profile[:, 0], profile[:, 1])
        step = rr[1] - rr[0]
        hh = np.convolve(np.pad(hh, 200, mode="edge"), self._kernel(0.9 * radius / 120.0 / step), "same")[200:-200]
        dh = np.gradient(hh, step)
        self.h0 = np.interp(self.r, rr, hh).astype(np.float32)
        self.dh0 = np.interp(self.r, rr, dh).astype(np.float32)
        b0, b1, b2, b3 = flute_band
        self.fw_r = (smoothstep(b0, b1, self.r) * (1.0 - smoothstep(b2, b3, self.r))).astype(np.float32)
        eps = 0.05
        self.dfw_r = ((smoothstep(b0, b1, self.r + eps) * (1.0 - smoothstep(b2, b3, self.r + eps))
                       - smoothstep(b0, b1, self.r - eps) * (1.0 - smoothstep(b2, b3, self.r - eps))) / (2 * eps))
        alpha = np.clip((radius - self.r) * ss + 0.5, 0.0, 1.0).astype(np.float32)
        self.cosphi = (x / self.r).astype(np.float32)
        self.sinphi = (y / self.r).astype(np.float32)
        # Only samples on the knob are shaded; keep them as flat arrays.
        self.shape = alpha.shape
        self.inside = np.flatnonzero(alpha > 0.0)
        for name in ("x", "y", "r", "phi", "h0", "dh0", "fw_r", "dfw_r", "cosphi", "sinphi"):
            setattr(self, name, getattr(self, name).reshape(-1)[self.inside].astype(np.float32))
        self.alpha = alpha.reshape(-1)[self.inside]
        self.occ_r = None

    @staticmethod
    def _kernel(sigma):
        sigma = max(sigma, 0.5)
        n = int(sigma * 4) + 1
        t = np.arange(-n, n + 1)
        k = np.exp(-0.5 * (t / sigma) ** 2)
        return k / k.sum()

    def render(self, angle_deg):
        th = math.radians(angle_deg)
        N = self.flutes
        t = N * (self.phi - th)
        # Flutes: broad rounded lands with narrow grooves cut between them.
        c = np.cos(t)
        q = 0.5 * (1.0 - c)
        g = -q * q
        gp = -q * np.sin(t)
        a = self.flute_depth
        # The run-out of each groove is kept soft (a third of its true slope) so
        # the groove ends do not glint like a row of rivets.
        hr = self.dh0 + 0.35 * a * self.dfw_r * g
        hphi = a * self.fw_r * N * gp / self.r  # (1/r) dh/dphi
        # phi is clockwise from 12 o'clock: radial unit = (sin phi, -cos phi) = (x/r, y/r)
        # tangential unit (direction of increasing phi) = (cos phi, sin phi) in (x, y)
        ux, uy = self.cosphi, self.sinphi  # radial unit (x/r, y/r)
        tx, ty = -uy, ux
        hx = hr * ux + hphi * tx
        hy = hr * uy + hphi * ty

        albedo = self.albedo
        mk = self.marker
        mx, my = clock_to_vec(angle_deg)
        if mk["kind"] == "dot":
            dx = self.x - mx * mk["radius"]
            dy = self.y - my * mk["radius"]
            d = np.hypot(dx, dy)
            m = np.clip((mk["size"] - d) * self.ss + 0.5, 0.0, 1.0)
            # Dished inlay: the rim of the dot slopes inward.
            dd = np.maximum(d, 1e-4)
            slope = -mk["dish"] * smoothstep(mk["size"] - 2.0, mk["size"], d) * (1.0 - smoothstep(mk["size"], mk["size"] + 1.5, d))
            hx = hx + slope * dx / dd * -1.0
            hy = hy + slope * dy / dd * -1.0
        else:
            # Line along the radius: distance to the segment in knob coordinates.
            along = self.x * mx + self.y * my
            across = self.x * my - self.y * mx
            r0, r1, half = mk["from"], mk["to"], mk["width"] / 2.0
            ca = np.clip(along, r0, r1)
            d = np.hypot(along - ca, across)
            m = np.clip((half - d) * self.ss + 0.5, 0.0, 1.0)
        albedo = albedo * (1.0 - m[..., None]) + self.marker_albedo * m[..., None]

        inv = 1.0 / np.sqrt(hx * hx + hy * hy + 1.0)
        nx, ny, nz = -hx * inv, -hy * inv, inv
        col = shade_dielectric(nx, ny, nz, albedo, ambient=0.22)
        if self.occ_r is not None:
            # Occlusion in the corner where the skirt meets the grip.
            occ = 1.0 - 0.35 * np.exp(-((self.r - self.occ_r) / (0.03 * self.R)) ** 2)
            col = col * occ[..., None]
        flat = np.zeros((self.shape[0] * self.shape[1], 4), dtype=np.float32)
        flat[self.inside, :3] = col * self.alpha[..., None]
        flat[self.inside, 3] = self.alpha
        small = downsample(flat.reshape(self.shape + (4,)), self.ss)
        frame = np.zeros((self.fh, self.fw, 4), dtype=np.float32)
        h, w = small.shape[:2]
        frame[self.oy:self.oy + h, self.ox:self.ox + w] = small
        return frame


def premul_to_rgba8(frame):
    a = frame[..., 3:4]
    col = np.where(a > 1e-6, frame[..., :3] / np.maximum(a, 1e-6), 0.0)
    out = np.concatenate([to_uint8(linear_to_srgb(col)), to_uint8(a)], axis=2)
    out[out[..., 3] == 0] = 0
    return out


def make_drive_knob():
    R = DRIVE_RADIUS
    dome = [(r, 36.0 - 8.0 * (r / 80.0) ** 2) for r in np.linspace(0, 80, 321)]
    profile = np.array(dome + [
        (84.0, 26.6), (87.0, 24.5), (90.0, 22.0), (104.0, 13.0), (106.5, 11.6),
        (109.0, 10.6), (115.0, 7.8), (118.0, 5.0), (119.6, 1.5), (121.0, 0.0), (124.0, 0.0)])
    knob = RoundKnob(
        R, DRIVE_FRAME, profile, flutes=48, flute_band=(84.0, 91.0, 101.0, 107.0), flute_depth=1.8,
        marker={"kind": "dot", "radius": 66.0, "size": 7.5, "dish": 0.9},
        albedo=rgb((24, 22, 21)), marker_albedo=rgb((236, 228, 206)))
    knob.occ_r = 107.5
    return knob


def make_small_knob():
    R = SMALL_RADIUS
    s = R / 120.0
    dome = [(r * s, (30.0 - 6.0 * (r / 80.0) ** 2) * s) for r in np.linspace(0, 80, 161)]
    profile = np.array(dome + [(x * s, y * s) for x, y in [
        (85.0, 23.0), (89.0, 21.0), (104.0, 12.0), (107.0, 10.5), (110.0, 9.2),
        (115.0, 7.0), (118.0, 4.2), (120.0, 0.5), (121.0, 0.0), (126.0, 0.0)]])
    knob = RoundKnob(
        R, SMALL_FRAME, profile, flutes=24, flute_band=(84 * s, 91 * s, 101 * s, 107 * s), flute_depth=0.7,
        marker={"kind": "line", "from": 7.0, "to": 23.5, "width": 3.2},
        albedo=rgb((24, 22, 21)), marker_albedo=rgb((236, 228, 206)), ss=4)
    knob.occ_r = 107.5 * s
    return knob


def render_strip(knob, frames, angle_fn):
    out = []
    for f in range(frames):
        out.append(premul_to_rgba8(knob.render(angle_fn(f))))
    return np.concatenate(out, axis=0)


# ---------------------------------------------------------------------------
# Recovery pointer knob


def sd_uneven_capsule(px, py, r1, r2, length):
    """Signed distance to a tapered capsule from (0,0) radius r1 to (0,-length) radius r2."""
    # Work with the capsule along +y in its own frame.
    qy = -py
    qx = np.abs(px)
    b = (r1 - r2) / length
    a = math.sqrt(max(1.0 - b * b, 1e-9))
    k = qx * (-b) + qy * a
    d1 = np.hypot(qx, qy) - r1
    d2 = np.hypot(qx, qy - length) - r2
    d3 = qx * a + qy * b - r1
    return np.where(k < 0.0, d1, np.where(k > a * length, d2, d3))


def smooth_min(a, b, k):
    h = np.clip(0.5 + 0.5 * (b - a) / k, 0.0, 1.0)
    return b * (1 - h) + a * h - k * h * (1 - h)


class PointerKnob:
    """A pointer ("bar") knob on a round skirt: the bar tapers to a point that
    carries a white index line; its own shadow falls on the skirt and panel."""

    SS = 3

    def __init__(self):
        self.fw, self.fh = RECOVERY_FRAME
        ss = self.SS
        self.x, self.y = grid(self.fw, self.fh, ss, -self.fw / 2.0, -self.fh / 2.0)

    def heights(self, angle_deg):
        th = math.radians(angle_deg)
        c, s = math.cos(th), math.sin(th)
        # Knob coordinates: pointer along -y.
        u = self.x * c + self.y * s
        v = -self.x * s + self.y * c
        R = RECOVERY_BASE_RADIUS
        r = np.hypot(u, v)
        # Skirt: a low flared disc with a rounded rim and a shallow step inside it.
        skirt = 9.0 * smoothstep(R + 0.8, R - 7.0, r) + 2.0 * smoothstep(R - 10.0, R - 22.0, r)
        # Bar: a tapered capsule to the tip, a blunt tail the other way.
        d_tip = sd_uneven_capsule(u, v, 38.0, 9.0, 104.0)
        d_tail = sd_uneven_capsule(u, -v, 38.0, 24.0, 52.0)
        d = smooth_min(d_tip, d_tail, 6.0)
        # Rounded top edge: quarter-round of 11 units then a gently crowned top.
        t = np.clip(-d / 11.0, 0.0, 1.0)
        prof = np.sqrt(1.0 - (1.0 - t) ** 2)
        crown = 9.0 * np.clip(1.0 - (r / 115.0) ** 2, 0.0, 1.0)
        bar_h = (skirt.max() + 2.0 + 24.0 * prof + crown) * (d < 0)
        bar_mask = np.clip(0.5 - d * self.SS, 0.0, 1.0)
        h = np.maximum(skirt, bar_h)
        # Index line inlaid along the pointer.
        line_d = np.hypot(np.clip(-v, 20.0, 96.0) - (-v), u)
        line = np.clip((2.2 - line_d) * self.SS + 0.5, 0.0, 1.0) * (v < 0)
        skirt_mask = np.clip((R - r) * self.SS + 0.5, 0.0, 1.0)
        return h, bar_mask, skirt_mask, line, r, d

    def render(self, angle_deg):
        ss = self.SS
        h, bar_mask, skirt_mask, line, r, d = self.heights(angle_deg)
        # Smooth only the height used for normals, to soften creases.
        hs = blur(h, 0.6 * ss)
        nx, ny, nz = normals_from_height(hs, 1.0 / ss)
        albedo = np.broadcast_to(rgb((22, 20, 19)), h.shape + (3,)).copy()
        albedo = albedo * (1 - line[..., None]) + rgb((238, 232, 214)) * line[..., None]
        col = shade_dielectric(nx, ny, nz, albedo, ambient=0.22)
        # The bar's shadow on the skirt, which sits lower than the bar.
        sx, sy = SHADOW_DIR
        lift = 14.0
        shadow = blur(shift(bar_mask, sx * lift * ss, sy * lift * ss), 5.0 * ss)
        on_skirt = skirt_mask * (1.0 - bar_mask)
        col = col * (1.0 - 0.55 * shadow * on_skirt)[..., None]
        # Contact occlusion around the bar base on the skirt.
        occ = np.exp(-np.clip(d, 0, None) / 3.0) * (d > 0) * skirt_mask
        col = col * (1.0 - 0.35 * occ)[..., None]
        alpha = np.maximum(skirt_mask, bar_mask)
        # Shadow of the tip where it reaches past the skirt onto the panel.
        panel_shadow = blur(shift(bar_mask, sx * 22.0 * ss, sy * 22.0 * ss), 7.0 * ss) * (1.0 - alpha)
        shadow_alpha = 0.6 * panel_shadow * (1.0 - skirt_mask)
        prem = col * alpha[..., None]
        a_total = alpha + shadow_alpha
        rgba = np.concatenate([prem, a_total[..., None]], axis=2)
        return downsample(rgba, ss)


# ---------------------------------------------------------------------------
# Background panel


class Panel:
    def __init__(self, fonts, rng):
        self.fonts = fonts
        self.rng = rng
        self.x, self.y = grid(PANEL_W, PANEL_H)

    @staticmethod
    def dimples(rng, w, h, cell):
        """Cellular (Worley) height field: each random point is the bottom of a
        round hammer dent; the ridges between dents form the hammertone net."""
        gw, gh = w // cell + 3, h // cell + 3
        jx = rng.random((gh, gw)).astype(np.float32)
        jy = rng.random((gh, gw)).astype(np.float32)
        xs = np.arange(w, dtype=np.float32) + 0.5
        ys = np.arange(h, dtype=np.float32) + 0.5
        x, y = np.meshgrid(xs, ys)
        ix = (x // cell).astype(np.int32) + 1
        iy = (y // cell).astype(np.int32) + 1
        best = np.full((h, w), 1e9, dtype=np.float32)
        for oy in (-1, 0, 1):
            for ox in (-1, 0, 1):
                cx = ix + ox
                cy = iy + oy
                px = (cx - 1 + jx[cy, cx]) * cell
                py = (cy - 1 + jy[cy, cx]) * cell
                d2 = (x - px) ** 2 + (y - py) ** 2
                np.minimum(best, d2, out=best)
        return -best / (cell * cell)

    def hammertone(self):
        rng = self.rng
        # Three sizes of dent: the hammer pattern proper (about 2.5 mm), a
        # finer orange peel inside it and a slow waviness of the coat. The
        # pattern keeps crisp ridges so the key light picks out each dent.
        dents = self.dimples(rng, PANEL_W, PANEL_H, 10)
        peel = self.dimples(rng, PANEL_W, PANEL_H, 5)
        waves = self.dimples(rng, PANEL_W, PANEL_H, 28)
        h = blur(dents, 0.8) * 1.6 + blur(peel, 0.5) * 0.35 + blur(waves, 2.5) * 1.0
        nx, ny, nz = normals_from_height(h)
        sparkle = blur(rng.standard_normal((PANEL_H, PANEL_W)).astype(np.float32), 0.6)
        return (nx, ny, nz), sparkle / sparkle.std()

    def render(self):
        x, y = self.x, self.y
        W, H = PANEL_W, PANEL_H
        rng = self.rng

        # Plate: hammertone grey enamel over steel.
        (nx, ny, nz), sparkle = self.hammertone()
        light = np.clip(nx * LIGHT[0] + ny * LIGHT[1] + nz * LIGHT[2], 0.0, 1.0) / LIGHT[2]
        base = rgb((146, 151, 152))
        # Broad light fall-off across the plate as in a photograph lit from the upper left.
        fall = 1.06 - 0.10 * (x / W) - 0.10 * (y / H) - 0.10 * ((x - W * 0.45) / W) ** 2
        flake = (1.0 + 0.03 * sparkle)[..., None]
        # Hammer finishes are never even: slow blotches where the coat ran thicker.
        mottle = blur(rng.standard_normal((H, W)).astype(np.float32), 28.0)
        mottle = (1.0 + 0.02 * mottle / mottle.std())[..., None]
        col = shade_dielectric(nx, ny, nz, base * flake * mottle, ambient=0.35, spec_gain=0.4, rough=0.45)
        col = col * (fall / 0.95)[..., None]
        col = self.scratches(col, rng, 70)

        # Plate edge: a narrow chamfer, bright along the top and left.
        edge = np.minimum(np.minimum(x, W - x), np.minimum(y, H - y))
        chamfer = 1.0 - smoothstep(0.0, 4.0, edge)
        edge_light = np.where(y < 4.5, 0.5, 0.0) + np.where(x < 4.5, 0.35, 0.0) \
            - np.where(H - y < 4.5, 0.45, 0.0) - np.where(W - x < 4.5, 0.35, 0.0)
        col = col * (1.0 + (edge_light * chamfer)[..., None])

        # Printed legends on the plate.
        ink = TextLayer(W, H, self.fonts)
        self.print_legends(ink)
        m = ink.mask()
        scale = self.scale_marks()
        m = np.maximum(m, scale)
        ink_col = rgb((18, 18, 18))
        col = col * (1 - m[..., None] * 0.93) + ink_col * (0.8 + 0.2 * light[..., None]) * m[..., None] * 0.93

        # Shadows cast by everything raised above the plate.
        shadow = np.zeros((H, W), dtype=np.float32)
        sx, sy = SHADOW_DIR

        def add_shadow(mask, height, soft, strength):
            nonlocal shadow
            s = blur(shift(mask, sx * height, sy * height), soft) * strength
            shadow = 1.0 - (1.0 - shadow) * (1.0 - s)

        bar_sd = sd_round_rect(x, y, 86, 8, W - 86, 140, 5)
        bar_mask = coverage(bar_sd)
        add_shadow(bar_mask, 5, 4, 0.55)

        dcx, dcy = DRIVE_RECT[0] + DRIVE_RECT[2] / 2, DRIVE_RECT[1] + DRIVE_RECT[3] / 2
        rcx, rcy = RECOVERY_RECT[0] + RECOVERY_RECT[2] / 2, RECOVERY_RECT[1] + RECOVERY_RECT[3] / 2
        knobs = [(dcx, dcy, DRIVE_RADIUS, 36.0)]
        knobs.append((rcx, rcy, RECOVERY_BASE_RADIUS, 12.0))
        for rect in (OUTPUT_RECT, MIX_RECT):
            knobs.append((rect[0] + rect[2] / 2, rect[1] + rect[3] / 2, SMALL_RADIUS, 10.0))
        for kx, ky, kr, kh in knobs:
            disc = coverage(np.hypot(x - kx, y - ky) - kr)
            add_shadow(disc, kh * 0.55, kh * 0.35 + 2, 0.65)
            # Contact shadow right at the base.
            add_shadow(disc, 1.0, 2.5, 0.5)
        mx0, my0, mw, mh = METER_RECT
        bezel_sd = sd_round_rect(x, y, mx0 - 30, my0 - 30, mx0 + mw + 30, my0 + mh + 30, 22)
        bezel_mask = coverage(bezel_sd)
        add_shadow(bezel_mask, 10, 8, 0.6)
        add_shadow(bezel_mask, 2, 2, 0.4)

        col = col * (1.0 - shadow[..., None])

        # Rack ears: slotted holes with screws.
        for ex in (40, W - 40):
            for ey in (70, H - 70):
                col = self.rack_slot(col, ex, ey)

        # Top bar: black anodised, brushed aluminium extrusion.
        col = self.top_bar(col, bar_sd, bar_mask)
        col = self.meter_bezel(col, bezel_sd, bezel_mask)
        col = self.power_lamp(col, 190.0, 690.0)

        # Fine film grain over the whole picture.
        grain = blur(rng.standard_normal((H, W)).astype(np.float32), 0.5)
        col = col * (1.0 + 0.012 * grain / grain.std())[..., None]
        return col

    # -- pieces -------------------------------------------------------------

    def scratches(self, col, rng, count):
        """Fine hairline scuffs in the enamel; they catch the light a little."""
        x, y = self.x, self.y
        for _ in range(count):
            cx = rng.uniform(20, PANEL_W - 20)
            cy = rng.uniform(150, PANEL_H - 20)
            length = rng.uniform(15, 90)
            a = rng.uniform(0, math.pi)
            bend = rng.uniform(-0.004, 0.004)
            strength = rng.uniform(0.03, 0.10)
            ux, uy = math.cos(a), math.sin(a)
            x0, x1 = int(max(cx - length, 0)), int(min(cx + length + 1, PANEL_W))
            y0, y1 = int(max(cy - length, 0)), int(min(cy + length + 1, PANEL_H))
            xs, ys = x[y0:y1, x0:x1] - cx, y[y0:y1, x0:x1] - cy
            along = xs * ux + ys * uy
            across = xs * -uy + ys * ux - bend * along * along
            fade = np.clip(1.0 - np.abs(along) / (length / 2), 0.0, 1.0)
            line = np.clip(1.0 - np.abs(across) / 0.7, 0.0, 1.0) * fade
            col[y0:y1, x0:x1] *= (1.0 + strength * line)[..., None]
        return col

    def print_legends(self, ink):
        dcx, dcy = DRIVE_RECT[0] + DRIVE_RECT[2] / 2, DRIVE_RECT[1] + DRIVE_RECT[3] / 2
        ink.text("label", 30, "DRIVE / COMP", dcx, dcy + 178, tracking=3)
        rcx, rcy = RECOVERY_RECT[0] + RECOVERY_RECT[2] / 2, RECOVERY_RECT[1] + RECOVERY_RECT[3] / 2
        ink.text("label", 30, "RECOVERY", rcx - 10, rcy + 168, tracking=3)
        for rect, name in ((OUTPUT_RECT, "OUTPUT"), (MIX_RECT, "MIX")):
            ink.text("label", 22, name, rect[0] + rect[2] / 2, rect[1] + rect[3] / 2 + 80, tracking=2)
        ink.text("label", 20, "POWER", 190, 750, tracking=2)
        ink.text("label", 19, "TUBE  LEVELING  AMPLIFIER", 1059.5, 562, tracking=4)

        # Scale numbers.
        for i in range(11):
            p = i / 10.0
            a = drive_angle(frame_for(p, DRIVE_TOP_FRAME))
            vx, vy = clock_to_vec(a)
            if i == 0 or i == 10:
                continue
            ink.text("numbers", 21, str(i), dcx + vx * 166, dcy + vy * 166)
        for i, word in ((0, "MIN"), (10, "MAX")):
            a = drive_angle(frame_for(i / 10.0, DRIVE_TOP_FRAME))
            vx, vy = clock_to_vec(a)
            ink.text("label", 20, word, dcx + vx * 172, dcy + vy * 172 + 14, tracking=1)

        for pos in range(6):
            a = recovery_angle(pos)
            vx, vy = clock_to_vec(a)
            ink.text("numbers", 22, str(pos + 1), rcx + vx * 160, rcy + vy * 160)
        for ang, word in ((-49.0, "SLOW"), (139.0, "FAST")):
            vx, vy = clock_to_vec(ang)
            ink.text("label", 19, word, rcx + vx * 168, rcy + vy * 168, tracking=1)

        for rect, labels in ((OUTPUT_RECT, ("-24", "-12", "0", "+12", "+24")),
                             (MIX_RECT, ("0", "25", "50", "75", "100"))):
            cx, cy = rect[0] + rect[2] / 2, rect[1] + rect[3] / 2
            for i, text in enumerate(labels):
                a = small_angle(frame_for(i / 4.0, SMALL_TOP_FRAME))
                vx, vy = clock_to_vec(a)
                ink.text("narrow", 18, text, cx + vx * 70, cy + vy * 67)

    def scale_marks(self):
        """Tick marks around the knobs, as a coverage mask."""
        x, y = self.x, self.y
        m = np.zeros((PANEL_H, PANEL_W), dtype=np.float32)

        def ticks(cx, cy, angles, r0, r1, width, window=None):
            nonlocal m
            x0, x1 = int(cx - r1 - 4), int(cx + r1 + 5)
            y0, y1 = int(cy - r1 - 4), int(cy + r1 + 5)
            xs, ys = x[y0:y1, x0:x1] - cx, y[y0:y1, x0:x1] - cy
            sub = m[y0:y1, x0:x1]
            for a in angles:
                vx, vy = clock_to_vec(a)
                along = xs * vx + ys * vy
                across = xs * vy - ys * vx
                ca = np.clip(along, r0, r1)
                d = np.hypot(along - ca, across) - width / 2.0
                sub[...] = np.maximum(sub, coverage(d))

        def arc(cx, cy, a0, a1, r, width):
            nonlocal m
            x0, x1 = int(cx - r - 4), int(cx + r + 5)
            y0, y1 = int(cy - r - 4), int(cy + r + 5)
            xs, ys = x[y0:y1, x0:x1] - cx, y[y0:y1, x0:x1] - cy
            ang = np.degrees(np.arctan2(xs, -ys))
            rr = np.hypot(xs, ys)
            inside = (ang >= a0) & (ang <= a1)
            d = np.where(inside, np.abs(rr - r) - width / 2.0, 99.0)
            # Round caps at the ends.
            for a in (a0, a1):
                vx, vy = clock_to_vec(a)
                d = np.minimum(d, np.hypot(xs - vx * r, ys - vy * r) - width / 2.0)
            sub = m[y0:y1, x0:x1]
            sub[...] = np.maximum(sub, coverage(d))

        dcx, dcy = DRIVE_RECT[0] + DRIVE_RECT[2] / 2, DRIVE_RECT[1] + DRIVE_RECT[3] / 2
        major = [drive_angle(frame_for(i / 10.0, DRIVE_TOP_FRAME)) for i in range(11)]
        minor = [drive_angle(frame_for((i + 0.5) / 10.0, DRIVE_TOP_FRAME)) for i in range(10)]
        ticks(dcx, dcy, major, 128, 148, 4.0)
        ticks(dcx, dcy, minor, 128, 139, 2.6)
        arc(dcx, dcy, major[0], major[-1], 128, 2.4)

        rcx, rcy = RECOVERY_RECT[0] + RECOVERY_RECT[2] / 2, RECOVERY_RECT[1] + RECOVERY_RECT[3] / 2
        ticks(rcx, rcy, [recovery_angle(p) for p in range(6)], 118, 140, 4.5)

        for rect in (OUTPUT_RECT, MIX_RECT):
            cx, cy = rect[0] + rect[2] / 2, rect[1] + rect[3] / 2
            major = [small_angle(frame_for(i / 4.0, SMALL_TOP_FRAME)) for i in range(5)]
            minor = [small_angle(frame_for((i + 0.5) / 4.0, SMALL_TOP_FRAME)) for i in range(4)]
            ticks(cx, cy, major, 44, 53, 2.8)
            ticks(cx, cy, minor, 44, 49, 1.9)
        return m

    def rack_slot(self, col, cx, cy):
        x, y = self.x, self.y
        x0, x1, y0, y1 = cx - 40, cx + 40, cy - 30, cy + 30
        sl = (slice(y0, y1), slice(x0, x1))
        xs, ys = x[sl], y[sl]
        # Oblong slot 38 x 19, through the plate: a dark hole with a lit far edge.
        sd = sd_round_rect(xs, ys, cx - 19, cy - 9.5, cx + 19, cy + 9.5, 9.5)
        hole = coverage(sd)
        inner = col[sl] * 0.0 + rgb((10, 10, 11))
        rim = smoothstep(-3.0, 0.0, sd) * hole
        # Lower-right inner wall catches the light.
        wall = np.clip(((xs - cx) / 19.0 * 0.4 + (ys - cy) / 9.5 * 0.6), 0, 1) * rim
        inner = inner + rgb((120, 120, 118)) * wall[..., None] * 0.5
        c = col[sl] * (1 - hole[..., None]) + inner * hole[..., None]
        # Screw with washer, sitting a little right of centre in the slot.
        c = self.screw(c, xs, ys, cx + 4.0, cy, 13.0, cross=True, washer=17.0, rotation=23.0)
        col[sl] = c
        return col

    def screw(self, c, xs, ys, cx, cy, radius, cross=True, washer=0.0, rotation=0.0, tint=None):
        """Pan-head screw (optionally on a flat washer), nickel plated."""
        if tint is None:
            tint = rgb((205, 205, 200))
        dx, dy = xs - cx, ys - cy
        r = np.hypot(dx, dy)
        out = c
        sx, sy = SHADOW_DIR
        shadow_r = max(radius, washer)
        sh = blur(coverage(np.hypot(dx - sx * 3, dy - sy * 3) - shadow_r), 2.0)
        out = out * (1 - 0.55 * sh[..., None])
        if washer > 0:
            wm = coverage(r - washer)
            hw = 1.2 * smoothstep(washer, washer - 2.0, r)
            nx, ny, nz = normals_from_height(hw)
            wc = shade_metal(nx, ny, nz, tint * 0.8, rough=0.55)
            out = out * (1 - wm[..., None]) + wc * wm[..., None]
        m = coverage(r - radius)
        t = np.clip(r / radius, 0, 1)
        h = radius * 0.42 * np.sqrt(np.clip(1 - t ** 2.2, 0, 1))
        if cross:
            a = math.radians(rotation)
            u = dx * math.cos(a) + dy * math.sin(a)
            v = -dx * math.sin(a) + dy * math.cos(a)
            arm_w = radius * 0.13
            arm_l = radius * 0.62
            dcross = np.minimum(
                np.maximum(np.abs(u) - arm_w, np.abs(v) - arm_l),
                np.maximum(np.abs(v) - arm_w, np.abs(u) - arm_l))
            h = h - radius * 0.35 * smoothstep(0.8, -0.8, dcross)
        nx, ny, nz = normals_from_height(blur(h, 0.7))
        sc = shade_metal(nx, ny, nz, tint, rough=0.35)
        if cross:
            sc = sc * (1 - 0.6 * smoothstep(0.8, -0.8, dcross)[..., None])
        return out * (1 - m[..., None]) + sc * m[..., None]

    def top_bar(self, col, sd, mask):
        x, y = self.x, self.y
        W, H = PANEL_W, PANEL_H
        rng = self.rng
        streak = blur(rng.standard_normal((H, W)).astype(np.float32), 0.5, 60.0)
        streak /= streak.std()
        fine = blur(rng.standard_normal((H, W)).astype(np.float32), 0.4, 8.0)
        fine /= fine.std()
        # Bevel: the bar's edges round over into the plate.
        hgt = 6.0 * smoothstep(0.0, -5.0, sd)
        nx, ny, nz = normals_from_height(blur(hgt, 1.0))
        base = rgb((30, 30, 32)) * 1.0
        brushed = 1.0 + 0.05 * streak + 0.03 * fine
        # Horizontal sheen that brushed metal shows under a soft light.
        sheen = 0.35 * np.exp(-((y - 40.0) / 55.0) ** 2) * (1.0 - 0.3 * x / W)
        bar = shade_dielectric(nx, ny, nz, base * brushed[..., None] * (1 + sheen[..., None]), ambient=0.35,
                               spec_gain=0.8)
        # Screen print on the bar (white) and the preset display window.
        ink = TextLayer(W, H, self.fonts)
        ink.text("label", 22, "PRESETS", PRESET_RECT[0] - 26, PRESET_RECT[1] + PRESET_RECT[3] / 2,
                 tracking=4, anchor="r")
        ink.text("narrow", 13, "SAVE", SAVE_RECT[0] + 30, 112, tracking=2)
        ink.text("narrow", 13, "DELETE", DELETE_RECT[0] + 30, 112, tracking=2)
        ink.text("narrow", 13, "PREV", PREVIOUS_RECT[0] + 30 - 4, 112, tracking=2)
        ink.text("narrow", 13, "NEXT", NEXT_RECT[0] + 30 + 4, 112, tracking=2)
        tm = ink.mask()
        bar = bar * (1 - tm[..., None]) + rgb((214, 210, 198)) * tm[..., None] * (0.9 + 0.1 * brushed[..., None])
        col = col * (1 - mask[..., None]) + bar * mask[..., None]

        # Bar fixing screws (black oxide).
        for sxp in (112.0, W - 112.0):
            sl = (slice(50, 100), slice(int(sxp) - 25, int(sxp) + 25))
            col[sl] = self.screw(col[sl], x[sl], y[sl], sxp, 74.0, 9.0, rotation=61.0 if sxp < 500 else 12.0)
        col = self.preset_window(col)
        col = self.logo(col)
        return col

    def preset_window(self, col):
        x, y = self.x, self.y
        px, py, pw, ph = PRESET_RECT
        sl = (slice(py - 20, py + ph + 20), slice(px - 20, px + pw + 20))
        xs, ys = x[sl], y[sl]
        # Chromed frame around a recessed smoked-glass display.
        outer = sd_round_rect(xs, ys, px - 9, py - 7, px + pw + 9, py + ph + 7, 8)
        inner = sd_round_rect(xs, ys, px - 3, py - 1, px + pw + 3, py + ph + 1, 4)
        frame_m = coverage(outer)
        glass_m = coverage(inner)
        hf = 3.0 * smoothstep(0.5, -3.0, outer) - 3.0 * smoothstep(1.5, -1.0, inner)
        nx, ny, nz = normals_from_height(blur(hf, 0.8))
        fc = shade_metal(nx, ny, nz, rgb((150, 150, 150)), rough=0.5)
        c = col[sl] * (1 - frame_m[..., None]) + fc * frame_m[..., None]
        # Glass: nearly black, a faint vertical gradient and a shadow under the top lip.
        gy = (ys - py) / ph
        g = rgb((8, 9, 10)) * (1.0 + 0.5 * (1 - gy))[..., None]
        lip = np.exp(-np.clip(-inner, 0, None) / 4.0)
        g = g * (1 - 0.6 * lip[..., None])
        # Faint reflection streak across the glass.
        refl = 0.018 * smoothstep(0.0, 1.0, 1.0 - np.abs((xs - px) * 0.25 - (ys - py) * 1.0 - 40.0) / 60.0)
        g = g + refl[..., None]
        c = c * (1 - glass_m[..., None]) + g * glass_m[..., None]
        col[sl] = c
        return col

    def logo(self, col):
        """Raised nickel badge lettering of the maker and model at the right of the bar."""
        x0, x1, y0, y1 = 1570, 1950, 14, 136
        sl = (slice(y0, y1), slice(x0, x1))
        t = TextLayer(x1 - x0, y1 - y0, self.fonts)
        t.text("logo", 60, "Orvalis", 192, 44)
        t.text("label", 24, "NVX30D", 192, 96, tracking=9)
        m = t.mask()
        # Raised lettering: a soft height with a crisp edge.
        h = blur(m, 1.3) * 2.2
        nx, ny, nz = normals_from_height(h)
        metal = shade_metal(nx, ny, nz, rgb((218, 212, 196)), rough=0.45)
        sx, sy = SHADOW_DIR
        sh = blur(shift(m, sx * 2, sy * 2), 1.5)
        c = col[sl] * (1 - 0.7 * sh[..., None])
        c = c * (1 - m[..., None]) + metal * m[..., None]
        col[sl] = c
        return col

    def meter_bezel(self, col, sd, mask):
        x, y = self.x, self.y
        mx0, my0, mw, mh = METER_RECT
        pad = 40
        sl = (slice(my0 - pad, my0 + mh + pad), slice(mx0 - pad, mx0 + mw + pad))
        xs, ys, sds = x[sl], y[sl], sd[sl]
        opening = sd_round_rect(xs, ys, mx0, my0, mx0 + mw, my0 + mh, 2)
        # Moulded black bezel: rounded outer edge, flat face, a step down to the window.
        h = 10.0 * smoothstep(0.0, -9.0, sds) + 2.0 * smoothstep(-14.0, -20.0, sds) \
            - 7.0 * smoothstep(6.0, -0.5, opening)
        nx, ny, nz = normals_from_height(blur(h, 1.0))
        bc = shade_dielectric(nx, ny, nz, np.broadcast_to(rgb((20, 20, 21)), h.shape + (3,)), ambient=0.3,
                              spec_gain=0.7)
        m = mask[sl]
        c = col[sl] * (1 - m[..., None]) + bc * m[..., None]
        # Four small screws in the bezel corners.
        for ex, ey in ((mx0 - 16, my0 - 16), (mx0 + mw + 16, my0 - 16),
                       (mx0 - 16, my0 + mh + 16), (mx0 + mw + 16, my0 + mh + 16)):
            c = self.screw(c, xs, ys, ex, ey, 7.0, rotation=(ex * 7 + ey * 3) % 90, tint=rgb((190, 190, 186)))
        col[sl] = c
        return col

    def power_lamp(self, col, cx, cy):
        x, y = self.x, self.y
        pad = 170
        sl = (slice(int(cy) - pad, int(cy) + pad), slice(int(cx) - pad, int(cx) + pad))
        xs, ys = x[sl], y[sl]
        dx, dy = xs - cx, ys - cy
        r = np.hypot(dx, dy)
        c = col[sl]
        # Warm glow spilling onto the plate around the lens.
        glow = np.exp(-(r / 34.0) ** 2) * 0.9 + np.exp(-(r / 70.0) ** 2) * 0.25
        c = c + rgb((255, 70, 30)) * glow[..., None] * 0.25 * (r > 26)[..., None]
        sx, sy = SHADOW_DIR
        sh = blur(coverage(np.hypot(dx - sx * 6, dy - sy * 6) - 30.0), 4.0)
        c = c * (1 - 0.5 * sh[..., None])
        # Chrome bezel ring, knurled.
        ring = coverage(r - 30.0) * (1 - coverage(r - 21.0))
        ang = np.arctan2(dy, dx)
        hr = 5.0 * np.sin(np.clip((r - 21.0) / 9.0, 0, 1) * math.pi) + 0.35 * np.cos(ang * 48) * smoothstep(25, 28, r)
        nx, ny, nz = normals_from_height(hr)
        rc = shade_metal(nx, ny, nz, rgb((215, 215, 210)), rough=0.3)
        c = c * (1 - ring[..., None]) + rc * ring[..., None]
        # Faceted red jewel, lit from inside.
        lens = coverage(r - 21.0)
        facets = 12
        seg = (np.round(ang / (2 * math.pi / facets)) * (2 * math.pi / facets))
        t = np.clip(r / 21.0, 0, 1)
        hd = 8.0 * np.sqrt(np.clip(1 - t * t, 0, 1))
        nx, ny, nz = normals_from_height(hd)
        # Facet tilt: pointing outward by facet direction in the outer zone.
        zone = smoothstep(0.45, 0.55, t)
        fx, fy = np.cos(seg), np.sin(seg)
        nx = nx * (1 - zone) + 0.55 * fx * zone
        ny = ny * (1 - zone) + 0.55 * fy * zone
        nn = np.sqrt(nx * nx + ny * ny + nz * nz)
        nx, ny, nz = nx / nn, ny / nn, nz / nn
        inner_glow = 1.6 * np.exp(-(r / 11.0) ** 2) + 0.55
        facet_var = 0.75 + 0.25 * np.cos(seg * 3.0 + 0.7)
        jewel = rgb((255, 40, 20)) * (inner_glow * (1 - 0.3 * zone * (1 - facet_var)))[..., None]
        jewel = jewel + rgb((255, 190, 120)) * (1.2 * np.exp(-(r / 5.0) ** 2))[..., None]
        rx, ry, rz = reflect_view(nx, ny, nz)
        jewel = jewel + (0.5 * environment(rx, ry, rz) * 0.35)[..., None]
        c = c * (1 - lens[..., None]) + jewel * lens[..., None]
        col[sl] = c
        return col


# ---------------------------------------------------------------------------
# Meter


class Meter:
    """VU-style gain-reduction meter behind glass, one frame per needle angle."""

    SS = 2
    # The face is laid out in display units (what the user sees); the stored
    # frame is squeezed horizontally so the 531-column stretch restores it.
    DISPLAY_W = int(round(METER_FRAME[0] * METER_FRAME[0] / METER_SHOWN_COLUMNS))
    PIVOT = (269.5, 408.0)
    SCALE_R = 280.0

    def __init__(self, fonts, rng):
        self.fonts = fonts
        self.rng = rng
        self.fw, self.fh = METER_FRAME
        self.sx = self.DISPLAY_W / self.fw
        # Display-space coordinates of every stored pixel.
        xs = (np.arange(self.fw, dtype=np.float32) + 0.5) * self.sx
        ys = np.arange(self.fh, dtype=np.float32) + 0.5
        self.x, self.y = np.meshgrid(xs, ys)
        self.face = self.render_face()
        self.glass_add, self.glass_mul = self.render_glass()

    def render_face(self):
        ss = self.SS
        dw = self.DISPLAY_W
        x, y = grid(dw, self.fh, ss)
        px, py = self.PIVOT
        dx, dy = x - px, y - py
        r = np.hypot(dx, dy)
        ang = np.degrees(np.arctan2(dx, -dy))
        # Warm cream card, lit from behind by the meter lamp: brighter low centre.
        card = rgb((236, 224, 190))
        lamp = 0.82 + 0.26 * np.exp(-(((x - 270) / 260.0) ** 2 + ((y - 240) / 190.0) ** 2))
        col = card[None, None, :] * lamp[..., None]
        ink = np.zeros(x.shape, dtype=np.float32)

        def seg_cov(a, r0, r1, width):
            vx, vy = clock_to_vec(a)
            along = dx * vx + dy * vy
            across = dx * vy - dy * vx
            ca = np.clip(along, r0, r1)
            d = np.hypot(along - ca, across) - width / 2.0
            return np.clip(0.5 - d * ss, 0.0, 1.0)

        R = self.SCALE_R
        a0, a1 = meter_angle_for_db(20), meter_angle_for_db(0)
        band = (np.abs(r - R) - 1.5)
        inside = (ang >= a0) & (ang <= a1)
        ink = np.maximum(ink, np.where(inside, np.clip(0.5 - band * ss, 0, 1), 0))
        for db in range(0, 21):
            a = meter_angle_for_db(db)
            if db % 5 == 0:
                ink = np.maximum(ink, seg_cov(a, R - 2, R + 20, 3.2))
            else:
                ink = np.maximum(ink, seg_cov(a, R - 2, R + 11, 2.0))
        for half in range(0, 10):
            a = meter_angle_for_db(half + 0.5)
            ink = np.maximum(ink, seg_cov(a, R - 2, R + 6, 1.4))

        text = TextLayer(dw * ss, self.fh * ss, self.fonts)
        for db in (0, 5, 10, 15, 20):
            a = meter_angle_for_db(db)
            vx, vy = clock_to_vec(a)
            text.text("numbers", 22 * ss, str(db), (px + vx * (R + 38)) * ss, (py + vy * (R + 38)) * ss)
        text.text("meter", 15 * ss, "GAIN REDUCTION", px * ss, 196 * ss, tracking=3 * ss)
        text.text("numbers", 17 * ss, "dB", px * ss, 168 * ss)
        text.text("logo", 15 * ss, "Orvalis", 78 * ss, 232 * ss)
        tm = text.mask()
        ink = np.maximum(ink, tm)
        ink_col = rgb((22, 20, 18))
        col = col * (1 - ink[..., None]) + ink_col * ink[..., None]

        # Movement cover: a dark arched hood over the pivot.
        hood_r = 182.0
        hood = np.clip(0.5 - (r - hood_r) * ss, 0, 1)
        hn = np.clip((r - 0) / hood_r, 0, 1)
        hood_h = 8.0 * smoothstep(1.0, 0.93, hn)
        nx, ny, nz = normals_from_height(hood_h, 1.0 / ss)
        hood_col = shade_dielectric(nx, ny, nz, np.broadcast_to(rgb((26, 25, 24)), x.shape + (3,)), ambient=0.45,
                                    spec_gain=0.5)
        col = col * (1 - hood[..., None]) + hood_col * hood[..., None]
        self.hood_r = hood_r

        # Zero-adjust screw in the hood: a small slotted nickel head.
        zx, zy, zr = px, py - hood_r + 21.0, 6.5
        zd = np.hypot(x - zx, y - zy)
        zm = np.clip(0.5 - (zd - zr) * ss, 0, 1)
        slot = np.clip(0.5 - (np.abs((x - zx) * 0.94 + (y - zy) * 0.34) - 0.9) * ss, 0, 1) * zm
        zh = 2.2 * np.sqrt(np.clip(1 - (zd / zr) ** 2, 0, 1)) - 1.2 * slot
        nx, ny, nz = normals_from_height(blur(zh, 0.6 * ss), 1.0 / ss)
        zc = shade_metal(nx, ny, nz, rgb((190, 188, 182)), rough=0.4) * (1 - 0.7 * slot)[..., None]
        col = col * (1 - zm[..., None]) + zc * zm[..., None]

        # Paper grain, very faint.
        grain = blur(self.rng.standard_normal(x.shape).astype(np.float32), 0.7 * ss)
        col = col * (1.0 + 0.012 * grain / grain.std())[..., None]

        face = downsample(col, ss)
        # Squeeze the display-space face into the stored column grid.
        chans = []
        for c in range(3):
            im = Image.fromarray(face[..., c].astype(np.float32), mode="F")
            chans.append(np.asarray(im.resize((self.fw, self.fh), Image.BICUBIC), dtype=np.float32))
        return np.stack(chans, axis=2)

    def render_glass(self):
        x, y = self.x, self.y
        W, H = self.DISPLAY_W, self.fh
        # Recess: the face sits behind the bezel lip, which shades its edges
        # (more along the top and left, where the light comes from).
        lip = sd_round_rect(x, y, 0, 0, 531.0 * self.sx, H, 10.0)
        inner = np.clip(-lip, 0, None)
        mul = 1.0 - 0.55 * np.exp(-inner / 5.0) - 0.18 * np.exp(-inner / 24.0)
        top_shadow = 0.28 * np.exp(-y / 16.0) + 0.12 * np.exp(-x / 16.0)
        mul = mul * (1.0 - top_shadow)
        # Rounded corners of the window: outside them the bezel lip shows.
        lip_mask = np.clip(0.5 - lip, 0, 1)
        self.lip_mask = lip_mask
        # Glass reflections. The studio's soft box, up to the left, mirrors in
        # the flat cover glass as a large, faint patch of light: brightest in
        # the upper left corner and fading out over a wide curved edge, so it
        # reads as a gradient rather than a drawn shape.
        d = np.hypot(x - 0.0 * W, y + 1.3 * H) - 1.85 * H
        patch = (1.0 - smoothstep(-0.6 * H, 0.4 * H, d)) ** 1.5
        # A dimmer sheen low on the right: the broad curved edge of the room
        # light, caught where the glass is seen at a flatter angle.
        e = np.hypot(x - 1.15 * W, y - 2.2 * H) - 1.75 * H
        sheen = np.exp(-(e / (0.22 * H)) ** 2) * smoothstep(0.30 * W, 0.85 * W, x)
        # A whisper of haze everywhere, a little more toward the top (the ceiling).
        haze = 0.005 + 0.005 * (1.0 - y / H)
        # The reflected light is a cooler white than the lamp-lit card.
        add = (0.100 * patch + 0.032 * sheen + haze)[..., None] * np.array([0.93, 0.98, 1.06], dtype=np.float32)
        return add.astype(np.float32), mul.astype(np.float32)

    def render_frame(self, frame):
        x, y = self.x, self.y
        px, py = self.PIVOT
        a = meter_angle(frame)
        vx, vy = clock_to_vec(a)
        dx, dy = x - px, y - py
        along = dx * vx + dy * vy
        across = dx * vy - dy * vx
        length = self.SCALE_R + 16.0
        start = self.hood_r - 30.0
        ca = np.clip(along, start, length)
        # Tapered needle: 2.4 units at the hood, 1.1 at the tip.
        t = np.clip((ca - start) / (length - start), 0, 1)
        half = (1.6 - 0.9 * t)
        d = np.hypot(along - ca, across) - half
        needle = np.clip(0.5 - d / 0.9, 0, 1)
        # Needle shadow on the card (it floats a few millimetres above it).
        sxo, syo = SHADOW_DIR
        off = 6.0
        along_s = (dx - sxo * off) * vx + (dy - syo * off) * vy
        across_s = (dx - sxo * off) * vy - (dy - syo * off) * vx
        cs = np.clip(along_s, start, length)
        ds = np.hypot(along_s - cs, across_s) - half
        shadow = np.clip(1.0 - np.clip(ds, 0, None) / 3.0, 0, 1) ** 2 * 0.35
        r = np.hypot(dx, dy)
        on_card = np.clip(0.5 + (r - self.hood_r) * 1.0, 0, 1)
        col = self.face * (1 - (shadow * on_card)[..., None])
        needle = needle * on_card
        needle_col = rgb((16, 14, 13))
        col = col * (1 - needle[..., None]) + needle_col * needle[..., None]
        col = col * self.glass_mul[..., None] + self.glass_add
        lip = rgb((20, 20, 21))
        col = col * self.lip_mask[..., None] + lip * (1 - self.lip_mask[..., None])
        return to_uint8(linear_to_srgb(col))

    def strip(self):
        return np.concatenate([self.render_frame(f) for f in range(METER_FRAMES)], axis=0)


# ---------------------------------------------------------------------------
# Preset buttons


def icon_paths(kind, s):
    """Line drawings on a 60 x 60 icon (scaled by s); returns a draw function."""

    def floppy(d, w):
        d.rounded_rectangle([15 * s, 14 * s, 45 * s, 44 * s], radius=3 * s, outline=255, width=w)
        d.rectangle([21 * s, 14 * s, 37 * s, 23 * s], outline=255, width=w)
        d.rectangle([32 * s, 16 * s, 35 * s, 21 * s], fill=255)
        d.rectangle([20 * s, 30 * s, 40 * s, 44 * s], outline=255, width=w)

    def bin_(d, w):
        d.line([14 * s, 19 * s, 46 * s, 19 * s], fill=255, width=w)
        d.rectangle([25 * s, 14 * s, 35 * s, 19 * s], outline=255, width=w)
        d.polygon([(18 * s, 22 * s), (42 * s, 22 * s), (39.5 * s, 46 * s), (20.5 * s, 46 * s)], outline=255, width=w)
        for xx in (25, 30, 35):
            d.line([xx * s, 27 * s, xx * s, 41 * s], fill=255, width=max(1, w - s // 2))

    def chevron(d, w, left):
        tip, arm = (24, 35) if left else (36, 25)
        pts = [(arm * s, 17 * s), (tip * s, 30 * s), (arm * s, 43 * s)]
        d.line(pts, fill=255, width=w, joint="curve")
        for p in (pts[0], pts[2]):
            d.ellipse([p[0] - w / 2, p[1] - w / 2, p[0] + w / 2, p[1] + w / 2], fill=255)

    return {
        "save": floppy,
        "delete": bin_,
        "previous": lambda d, w: chevron(d, w, True),
        "next": lambda d, w: chevron(d, w, False),
    }[kind]


def render_button(kind):
    s = 8
    img = Image.new("L", (BUTTON_SIZE * s, BUTTON_SIZE * s), 0)
    d = ImageDraw.Draw(img)
    icon_paths(kind, s)(d, int(3.2 * s))
    m = np.asarray(img.resize((BUTTON_SIZE, BUTTON_SIZE), Image.BOX), dtype=np.float32) / 255.0
    out = np.zeros((BUTTON_SIZE * 2, BUTTON_SIZE, 4), dtype=np.uint8)
    for row, grey in ((0, 128), (1, 255)):
        part = out[row * BUTTON_SIZE:(row + 1) * BUTTON_SIZE]
        part[..., :3] = grey
        part[..., 3] = to_uint8(m)
        part[part[..., 3] == 0] = 0
    return out


# ---------------------------------------------------------------------------
# Output


# Pixel size (width, height) and channel count of every output file.
OUTPUT_SHAPES = {
    "backgroundImage.png": ((PANEL_W, PANEL_H), 3),
    "driveKnobStrip.png": ((DRIVE_FRAME[0], DRIVE_FRAME[1] * DRIVE_FRAMES), 4),
    "smallKnobStrip.png": ((SMALL_FRAME[0], SMALL_FRAME[1] * SMALL_FRAMES), 4),
    "recoveryKnobStrip.png": ((RECOVERY_FRAME[0], RECOVERY_FRAME[1] * RECOVERY_FRAMES), 4),
    "meterStrip.png": ((METER_FRAME[0], METER_FRAME[1] * METER_FRAMES), 3),
    "saveButtonImage.png": ((BUTTON_SIZE, 2 * BUTTON_SIZE), 4),
    "deleteButtonImage.png": ((BUTTON_SIZE, 2 * BUTTON_SIZE), 4),
    "previousButtonImage.png": ((BUTTON_SIZE, 2 * BUTTON_SIZE), 4),
    "nextButtonImage.png": ((BUTTON_SIZE, 2 * BUTTON_SIZE), 4),
}


def save_png(array, folder, name):
    """Writes one output picture, refusing any array whose size or channel
    count differs from what the plug-in expects of that file."""
    (w, h), channels = OUTPUT_SHAPES[name]
    if array.shape != (h, w, channels) or array.dtype != np.uint8:
        sys.exit(f"make_artwork: {name} came out {array.shape} {array.dtype}, expected ({h}, {w}, {channels}) uint8")
    mode = "RGB" if channels == 3 else "RGBA"
    # Small files get the slowest compression; for the big strips it gains little.
    level = 9 if array.size < 2_000_000 else 6
    Image.fromarray(array, mode=mode).save(os.path.join(folder, name), format="PNG", compress_level=level)


def composite(bg, frame_rgba, x0, y0):
    """Draws a straight-alpha RGBA frame over an RGB image (uint8)."""
    h, w = frame_rgba.shape[:2]
    dst = bg[y0:y0 + h, x0:x0 + w].astype(np.float32)
    a = frame_rgba[..., 3:4].astype(np.float32) / 255.0
    dst = dst * (1 - a) + frame_rgba[..., :3].astype(np.float32) * a
    bg[y0:y0 + h, x0:x0 + w] = np.clip(dst + 0.5, 0, 255).astype(np.uint8)


def make_preview(path, bg, drive, small, recovery, meter, buttons):
    img = bg.copy()
    fh = DRIVE_FRAME[1]
    composite(img, drive[12 * fh:13 * fh], DRIVE_RECT[0], DRIVE_RECT[1])
    rh = RECOVERY_FRAME[1]
    composite(img, recovery[2 * rh:3 * rh], RECOVERY_RECT[0], RECOVERY_RECT[1])
    sh = SMALL_FRAME[1]
    composite(img, small[37 * sh:38 * sh], OUTPUT_RECT[0], OUTPUT_RECT[1])
    composite(img, small[73 * sh:74 * sh], MIX_RECT[0], MIX_RECT[1])
    mh = METER_FRAME[1]
    k = 18  # about 6 dB of gain reduction
    frame = meter[(76 - k) * mh:(77 - k) * mh, :METER_SHOWN_COLUMNS]
    shown = np.asarray(Image.fromarray(frame).resize(METER_FRAME, Image.BILINEAR))
    mx, my = METER_RECT[:2]
    img[my:my + mh, mx:mx + METER_FRAME[0]] = shown
    for name, rect in (("save", SAVE_RECT), ("delete", DELETE_RECT), ("previous", PREVIOUS_RECT),
                       ("next", NEXT_RECT)):
        composite(img, buttons[name][:BUTTON_SIZE], rect[0], rect[1])
    Image.fromarray(img, mode="RGB").save(path, format="PNG")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--out", required=True, help="folder that receives the nine PNG files")
    parser.add_argument("--preview", help="also write a composite of the whole panel to this PNG file")
    parser.add_argument("--verbose", action="store_true", help="print the time each part takes")
    args = parser.parse_args(argv)

    os.makedirs(args.out, exist_ok=True)
    fonts = Fonts()
    t0 = time.time()

    def step(name):
        if args.verbose:
            print(f"{name}: {time.time() - t0:.2f} s", file=sys.stderr)

    bg = to_uint8(linear_to_srgb(Panel(fonts, np.random.default_rng(SEED)).render()))
    save_png(bg, args.out, "backgroundImage.png")
    step("background")

    drive = render_strip(make_drive_knob(), DRIVE_FRAMES, drive_angle)
    save_png(drive, args.out, "driveKnobStrip.png")
    step("drive knob")

    small = render_strip(make_small_knob(), SMALL_FRAMES, small_angle)
    save_png(small, args.out, "smallKnobStrip.png")
    step("small knob")

    pointer = PointerKnob()
    recovery = np.concatenate([premul_to_rgba8(pointer.render(recovery_angle(f)))
                               for f in range(RECOVERY_FRAMES)], axis=0)
    save_png(recovery, args.out, "recoveryKnobStrip.png")
    step("recovery knob")

    meter = Meter(fonts, np.random.default_rng(SEED + 1)).strip()
    save_png(meter, args.out, "meterStrip.png")
    step("meter")

    buttons = {}
    for name in ("save", "delete", "previous", "next"):
        buttons[name] = render_button(name)
        save_png(buttons[name], args.out, f"{name}ButtonImage.png")
    step("buttons")

    if args.preview:
        make_preview(args.preview, bg, drive, small, recovery, meter, buttons)
        step("preview")
    return 0


if __name__ == "__main__":
    sys.exit(main())
