#!/usr/bin/env python3
"""Generates editor/images/*.png, the five pictures the player surface falls back on.

Every instrument without a skin of its own is drawn with them, on the default layout document:
  * defaultBackgroundImage.png, 593 x 242: the default skin. A title bar, a recessed display
    behind the instrument-name and group-name labels (with seats for the all-notes-off button
    and the two level meters), two knob panels with scale ticks and captions under the six
    knobs, and the slot the on-screen keyboard lies in. Every position matches the default
    layout document (DEFAULT_* below).
  * defaultButtonImage.png, 34 x 17: two 17 x 17 faces side by side, normal (left, raised,
    indicator dark) and pressed (right, sunken, indicator lit).
  * defaultFaderThumbImage.png, 31 x 34: a fader cap with grip grooves and a centre line.
  * defaultMeterImage.png, 2 x 14: five light grey segments two pixels high with almost
    transparent one-pixel gaps between them; the meter reveals it from the bottom row up.
  * defaultVuStripImage.png, 100 x 6000: sixty 100 x 100 frames of a needle VU meter stacked
    top to bottom; frame k shows the needle at k / 59 of the scale (-20 dB to 0 dB, the VU
    meter's default range), so the first frame is the needle at rest and the last one full
    deflection.

How: shapes are described by signed distance functions and drawn with one sample per pixel,
the coverage taken from the distance (a one-pixel anti-aliasing ramp, wider for soft shadows
and glows); colours are composed premultiplied in floating point and rounded to 8 bits with a
fixed dither, so gradients do not band. Text uses the stroke font below (capitals, digits,
a few signs on a 4 x 6 grid), drawn with strokes centred on pixel centres so that small
captions stay crisp. The output is deterministic: the same script gives the same pixels.

Standard library only. Usage: tools/generate_default_images.py [--check] [output folder]
  (default folder: the repository's editor/images; --check compares the pixels of the files
  in the folder with freshly generated ones, writes nothing and fails when they differ)
"""

import math
import os
import struct
import sys
import zlib

# The default layout document's geometry (what the background must leave room for).
SURFACE_SIZE = (593, 242)
DEFAULT_NAME_LABELS = [(173, 62, 286, 21), (149, 82, 317, 23)]
DEFAULT_KEYBOARD = (9, 180, 574, 60)
DEFAULT_KNOBS = [(75, 123), (148, 124), (222, 123), (309, 124), (393, 124), (477, 124)]
KNOB_SIZE = 40
KNOB_CAPTIONS = ['ATTACK', 'DECAY', 'SUSTAIN', 'RELEASE', 'VOLUME', 'PAN']
ENVELOPE_KNOBS = 4                    # the first four knobs form the envelope panel
DEFAULT_BUTTON = (471, 82, 24, 22)
DEFAULT_METERS = [(479, 67), (485, 67)]
TITLE = ('TOLVANE', 'SAMPLER PLAYER')

BUTTON_FACE = 17
METER_SIZE = (2, 14)
METER_SEGMENTS = 5
THUMB_SIZE = (31, 34)
VU_SIDE = 100
VU_FRAMES = 60
VU_RANGE_DB = (-20.0, 0.0)
VU_NUMBERS = [-20, -10, -6, -3, 0]
VU_RED_FROM_DB = -3.0

IMAGE_NAMES = ['defaultBackgroundImage', 'defaultButtonImage', 'defaultFaderThumbImage',
               'defaultMeterImage', 'defaultVuStripImage']


# ---------------------------------------------------------------------------------------------
# Colours: (r, g, b, a) with components from 0 to 1, not premultiplied.

def rgb(hex_text, alpha=1.0):
    value = int(hex_text.lstrip('#'), 16)
    return ((value >> 16 & 255) / 255.0, (value >> 8 & 255) / 255.0, (value & 255) / 255.0,
            alpha)


def with_alpha(colour, alpha):
    return colour[0], colour[1], colour[2], alpha


def mix(a, b, t):
    return tuple(x + (y - x) * t for x, y in zip(a, b))


def clamp(value, low=0.0, high=1.0):
    return low if value < low else high if value > high else value


def smoothstep(t):
    t = clamp(t)
    return t * t * (3.0 - 2.0 * t)


def gradient(stops):
    """A function of t in 0..1 through (t, colour) stops, linear between them."""
    def colour_at(t):
        if t <= stops[0][0]:
            return stops[0][1]
        for (t0, c0), (t1, c1) in zip(stops, stops[1:]):
            if t <= t1:
                return mix(c0, c1, (t - t0) / (t1 - t0) if t1 > t0 else 1.0)
        return stops[-1][1]
    return colour_at


def vertical(y0, y1, stops):
    """A paint that changes from top (y0) to bottom (y1)."""
    colour_at = gradient(stops)
    return lambda x, y: colour_at((y - y0) / (y1 - y0))


def radial(cx, cy, radius, stops):
    colour_at = gradient(stops)
    return lambda x, y: colour_at(math.hypot(x - cx, y - cy) / radius)


# ---------------------------------------------------------------------------------------------
# Signed distance functions: negative inside, in pixels.

def circle(cx, cy, r):
    return lambda x, y: math.hypot(x - cx, y - cy) - r


def rounded_rect(x0, y0, x1, y1, r):
    cx, cy = (x0 + x1) * 0.5, (y0 + y1) * 0.5
    hx, hy = (x1 - x0) * 0.5 - r, (y1 - y0) * 0.5 - r

    def sdf(x, y):
        qx, qy = abs(x - cx) - hx, abs(y - cy) - hy
        outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
        return outside + min(max(qx, qy), 0.0) - r
    return sdf


def segment_distance(x, y, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    length2 = dx * dx + dy * dy
    t = 0.0 if length2 == 0 else clamp(((x - ax) * dx + (y - ay) * dy) / length2)
    return math.hypot(x - ax - t * dx, y - ay - t * dy)


def strokes(polylines, width):
    """Round-capped strokes along polylines (lists of points)."""
    segments = []
    for line in polylines:
        if len(line) == 1:
            segments.append(line[0] + line[0])
        segments.extend(a + b for a, b in zip(line, line[1:]))
    half = width * 0.5

    def sdf(x, y):
        return min(segment_distance(x, y, *s) for s in segments) - half
    return sdf


def tapered_line(ax, ay, bx, by, width_a, width_b):
    dx, dy = bx - ax, by - ay
    length2 = dx * dx + dy * dy

    def sdf(x, y):
        t = clamp(((x - ax) * dx + (y - ay) * dy) / length2)
        half = (width_a + (width_b - width_a) * t) * 0.5
        return math.hypot(x - ax - t * dx, y - ay - t * dy) - half
    return sdf


def intersection(*sdfs):
    return lambda x, y: max(f(x, y) for f in sdfs)


def subtraction(a, b):
    return lambda x, y: max(a(x, y), -b(x, y))


def ring(sdf, width):
    return lambda x, y: abs(sdf(x, y)) - width * 0.5


def half_plane(px, py, nx, ny):
    """Inside where (point - p) . n < 0."""
    return lambda x, y: (x - px) * nx + (y - py) * ny


def dial_point(cx, cy, radius, degrees):
    """A point at an angle measured clockwise from straight up."""
    a = math.radians(degrees)
    return cx + radius * math.sin(a), cy - radius * math.cos(a)


def annular_sector(cx, cy, r_inner, r_outer, from_degrees, to_degrees):
    """The band between two radii and two angles (clockwise from up, less than 180 apart)."""
    middle = (r_inner + r_outer) * 0.5
    a0, a1 = math.radians(from_degrees), math.radians(to_degrees)
    # Beyond the start ray (anticlockwise of it) and beyond the end ray are outside.
    start = half_plane(cx, cy, -math.cos(a0), -math.sin(a0))
    end = half_plane(cx, cy, math.cos(a1), math.sin(a1))
    band = ring(circle(cx, cy, middle), r_outer - r_inner)
    return intersection(band, start, end)


# ---------------------------------------------------------------------------------------------
# The canvas: premultiplied floating-point RGBA.

class Canvas:
    def __init__(self, width, height):
        self.width, self.height = width, height
        self.data = [0.0] * (width * height * 4)

    def copy(self):
        other = Canvas(self.width, self.height)
        other.data = self.data[:]
        return other

    def blend(self, x, y, colour, coverage):
        a = colour[3] * coverage
        if a <= 0.0:
            return
        i = (y * self.width + x) * 4
        d = self.data
        keep = 1.0 - a
        d[i] = colour[0] * a + d[i] * keep
        d[i + 1] = colour[1] * a + d[i + 1] * keep
        d[i + 2] = colour[2] * a + d[i + 2] * keep
        d[i + 3] = a + d[i + 3] * keep

    def fill(self, sdf, paint, bounds=None, softness=0.0, clip=None):
        """Draws where sdf < 0. paint: a colour or a function of (x, y) giving one.
        softness widens the edge ramp to that many pixels on each side (shadows, glows).
        clip: another sdf limiting the drawing (hard anti-aliased edge)."""
        x0, y0, x1, y1 = bounds if bounds else (0, 0, self.width, self.height)
        x0, y0 = max(0, int(math.floor(x0))), max(0, int(math.floor(y0)))
        x1, y1 = min(self.width, int(math.ceil(x1))), min(self.height, int(math.ceil(y1)))
        flat = not callable(paint)
        for y in range(y0, y1):
            py = y + 0.5
            for x in range(x0, x1):
                px = x + 0.5
                d = sdf(px, py)
                if softness > 0.0:
                    coverage = smoothstep((softness - d) / (2.0 * softness))
                else:
                    coverage = clamp(0.5 - d)
                if clip is not None and coverage > 0.0:
                    coverage *= clamp(0.5 - clip(px, py))
                if coverage > 0.0:
                    self.blend(x, y, paint if flat else paint(px, py), coverage)

    def draw(self, other, dx, dy):
        """Composes another canvas over this one with its top-left corner at (dx, dy)."""
        for y in range(other.height):
            ty = y + dy
            if not 0 <= ty < self.height:
                continue
            for x in range(other.width):
                tx = x + dx
                i = (y * other.width + x) * 4
                a = other.data[i + 3]
                if a <= 0.0 or not 0 <= tx < self.width:
                    continue
                j = (ty * self.width + tx) * 4
                keep = 1.0 - a
                d = self.data
                for c in range(3):
                    d[j + c] = other.data[i + c] + d[j + c] * keep
                d[j + 3] = a + d[j + 3] * keep

    def to_rgba_bytes(self):
        """Straight 8-bit RGBA, dithered with a fixed pattern (fully transparent is 0,0,0,0)."""
        out = bytearray(self.width * self.height * 4)
        d = self.data
        for y in range(self.height):
            for x in range(self.width):
                i = (y * self.width + x) * 4
                a = clamp(d[i + 3])
                alpha = int(math.floor(a * 255.0 + 0.5 + dither(x, y, 1)))
                alpha = max(0, min(255, alpha))
                if alpha == 0:
                    continue
                noise = dither(x, y, 0)
                for c in range(3):
                    value = clamp(d[i + c] / a) * 255.0 + 0.5 + noise
                    out[i + c] = max(0, min(255, int(math.floor(value))))
                out[i + 3] = alpha
        return bytes(out)


def dither(x, y, salt):
    """A fixed noise in -0.45 .. 0.45: values that fall on an 8-bit step are left alone."""
    h = (x * 374761393 + y * 668265263 + salt * 2246822519) & 0xFFFFFFFF
    h = ((h ^ (h >> 13)) * 1274126177) & 0xFFFFFFFF
    h ^= h >> 16
    return ((h & 0xFFFF) / 65535.0 - 0.5) * 0.9


# ---------------------------------------------------------------------------------------------
# The stroke font: capitals, digits and a few signs on a grid 6 units high (y down from the
# cap line). Each glyph is its width in units and its polylines.

def _glyphs():
    o = [(1, 0), (3, 0), (4, 1), (4, 5), (3, 6), (1, 6), (0, 5), (0, 1), (1, 0)]
    return {
        'A': (4, [[(0, 6), (0, 1), (1, 0), (3, 0), (4, 1), (4, 6)], [(0, 3), (4, 3)]]),
        'B': (4, [[(0, 0), (3, 0), (4, 1), (4, 2), (3, 3), (0, 3)],
                  [(3, 3), (4, 4), (4, 5), (3, 6), (0, 6), (0, 0)]]),
        'C': (4, [[(4, 1), (3, 0), (1, 0), (0, 1), (0, 5), (1, 6), (3, 6), (4, 5)]]),
        'D': (4, [[(0, 0), (3, 0), (4, 1), (4, 5), (3, 6), (0, 6), (0, 0)]]),
        'E': (4, [[(4, 0), (0, 0), (0, 6), (4, 6)], [(0, 3), (3, 3)]]),
        'F': (4, [[(4, 0), (0, 0), (0, 6)], [(0, 3), (3, 3)]]),
        'G': (4, [[(4, 1), (3, 0), (1, 0), (0, 1), (0, 5), (1, 6), (3, 6), (4, 5), (4, 3),
                   (2, 3)]]),
        'H': (4, [[(0, 0), (0, 6)], [(4, 0), (4, 6)], [(0, 3), (4, 3)]]),
        'I': (2, [[(0, 0), (2, 0)], [(1, 0), (1, 6)], [(0, 6), (2, 6)]]),
        'J': (4, [[(4, 0), (4, 5), (3, 6), (1, 6), (0, 5)]]),
        'K': (4, [[(0, 0), (0, 6)], [(0, 3), (1, 3), (4, 0)], [(1, 3), (4, 6)]]),
        'L': (4, [[(0, 0), (0, 6), (4, 6)]]),
        'M': (4, [[(0, 6), (0, 0), (2, 2), (4, 0), (4, 6)], [(2, 2), (2, 3)]]),
        'N': (4, [[(0, 6), (0, 0)], [(0, 1), (4, 5)], [(4, 0), (4, 6)]]),
        'O': (4, [o]),
        'P': (4, [[(0, 6), (0, 0), (3, 0), (4, 1), (4, 2), (3, 3), (0, 3)]]),
        'Q': (4, [o, [(2, 4), (4, 6)]]),
        'R': (4, [[(0, 6), (0, 0), (3, 0), (4, 1), (4, 2), (3, 3), (0, 3)],
                  [(2, 3), (4, 5), (4, 6)]]),
        'S': (4, [[(4, 1), (3, 0), (1, 0), (0, 1), (0, 2), (1, 3), (3, 3), (4, 4), (4, 5),
                   (3, 6), (1, 6), (0, 5)]]),
        'T': (4, [[(0, 0), (4, 0)], [(2, 0), (2, 6)]]),
        'U': (4, [[(0, 0), (0, 5), (1, 6), (3, 6), (4, 5), (4, 0)]]),
        'V': (4, [[(0, 0), (0, 2), (2, 6), (4, 2), (4, 0)]]),
        'W': (4, [[(0, 0), (0, 6), (2, 4), (4, 6), (4, 0)], [(2, 4), (2, 2)]]),
        'X': (4, [[(0, 0), (0, 1), (4, 5), (4, 6)], [(4, 0), (4, 1), (0, 5), (0, 6)]]),
        'Y': (4, [[(0, 0), (0, 1), (2, 3), (4, 1), (4, 0)], [(2, 3), (2, 6)]]),
        'Z': (4, [[(0, 0), (4, 0), (4, 1), (0, 5), (0, 6), (4, 6)]]),
        '0': (4, [o]),
        '1': (2, [[(0, 1), (1, 0), (1, 6)], [(0, 6), (2, 6)]]),
        '2': (4, [[(0, 1), (1, 0), (3, 0), (4, 1), (4, 2), (0, 6), (4, 6)]]),
        '3': (4, [[(0, 1), (1, 0), (3, 0), (4, 1), (4, 2), (3, 3), (1, 3)],
                  [(3, 3), (4, 4), (4, 5), (3, 6), (1, 6), (0, 5)]]),
        '4': (4, [[(3, 6), (3, 0), (0, 3), (0, 4), (4, 4)]]),
        '5': (4, [[(4, 0), (0, 0), (0, 2), (3, 2), (4, 3), (4, 5), (3, 6), (1, 6), (0, 5)]]),
        '6': (4, [[(3, 0), (1, 0), (0, 1), (0, 5), (1, 6), (3, 6), (4, 5), (4, 4), (3, 3),
                   (0, 3)]]),
        '7': (4, [[(0, 0), (4, 0), (4, 1), (2, 3), (2, 6)]]),
        '8': (4, [[(1, 3), (0, 2), (0, 1), (1, 0), (3, 0), (4, 1), (4, 2), (3, 3), (1, 3),
                   (0, 4), (0, 5), (1, 6), (3, 6), (4, 5), (4, 4), (3, 3)]]),
        '9': (4, [[(4, 3), (1, 3), (0, 2), (0, 1), (1, 0), (3, 0), (4, 1), (4, 5), (3, 6),
                   (1, 6)]]),
        '-': (3, [[(0, 3), (3, 3)]]),
        '+': (4, [[(0, 3), (4, 3)], [(2, 1), (2, 5)]]),
        '.': (0, [[(0, 6)]]),
        ' ': (2, []),
    }


GLYPHS = _glyphs()
GLYPH_GAP = 2                         # units between glyphs: one clear pixel at scale 1


def text_width(text, scale=1, tracking=0, stroke=1.0):
    """Width of the ink in pixels."""
    units = sum(GLYPHS[c][0] for c in text) + GLYPH_GAP * (len(text) - 1)
    return units * scale + tracking * (len(text) - 1) + stroke


def draw_text(canvas, text, x, y, paint, scale=1, tracking=0, stroke=1.0, align='left'):
    """Draws text whose ink starts at x (or is centred on x) with the cap line's ink at y.
    Whole-pixel positions and odd widths at scale 1 keep strokes on pixel centres."""
    width = text_width(text, scale, tracking, stroke)
    left = x - width * 0.5 if align == 'centre' else x
    left = math.floor(left + 0.5)
    ox, oy = left + stroke * 0.5, y + stroke * 0.5
    pen = 0.0
    for c in text:
        units, lines = GLYPHS[c]
        placed = [[(ox + pen + gx * scale, oy + gy * scale) for gx, gy in line]
                  for line in lines]
        if placed:
            xs = [p[0] for line in placed for p in line]
            bounds = (min(xs) - stroke - 1, oy - stroke - 1, max(xs) + stroke + 1,
                      oy + 6 * scale + stroke + 1)
            canvas.fill(strokes(placed, stroke), paint, bounds)
        pen += (units + GLYPH_GAP) * scale + tracking


# ---------------------------------------------------------------------------------------------
# The palette of the default skin.

PANEL_TOP = rgb('2e3136')
PANEL_BOTTOM = rgb('1e2024')
TITLE_TOP = rgb('3c4046')
TITLE_BOTTOM = rgb('2b2e33')
RECESS = rgb('121417')
RECESS_EDGE = rgb('08090a')
HIGHLIGHT = rgb('ffffff', 0.07)
ACCENT = rgb('f0a04b')
CAPTION = rgb('a9afb7')
TITLE_TEXT = rgb('e9ebee')
TITLE_SUBTEXT = rgb('8c939c')
TICK = rgb('5d636b')
SHADOW = rgb('000000')


def recessed_box(canvas, x0, y0, x1, y1, radius, fill=RECESS, depth=3.0):
    """A box sunk into the panel: a light lower lip, a dark edge and a shadow inside the top."""
    canvas.fill(rounded_rect(x0, y0 + 1, x1, y1 + 1, radius), HIGHLIGHT,
                (x0 - 1, y0, x1 + 1, y1 + 2))
    canvas.fill(rounded_rect(x0, y0, x1, y1, radius), RECESS_EDGE,
                (x0 - 1, y0 - 1, x1 + 1, y1 + 1))
    inner = rounded_rect(x0 + 1, y0 + 1, x1 - 1, y1 - 1, max(radius - 1, 0.5))
    canvas.fill(inner, fill, (x0, y0, x1, y1))
    # The shadow of the upper edge, falling inwards.
    shade = lambda x, y: with_alpha(SHADOW, 0.45 * (1.0 - clamp((y - y0 - 1) / depth)))
    canvas.fill(inner, shade, (x0, y0, x1, y0 + depth + 2))


def raised_panel(canvas, x0, y0, x1, y1, radius):
    """A plate standing slightly out of the panel."""
    canvas.fill(rounded_rect(x0, y0 + 1.5, x1, y1 + 1.5, radius), with_alpha(SHADOW, 0.35),
                (x0 - 3, y0 - 3, x1 + 3, y1 + 5), softness=1.5)
    canvas.fill(rounded_rect(x0, y0, x1, y1, radius), rgb('131417'),
                (x0 - 1, y0 - 1, x1 + 1, y1 + 1))
    plate = rounded_rect(x0 + 1, y0 + 1, x1 - 1, y1 - 1, radius - 1)
    canvas.fill(plate, vertical(y0, y1, [(0, rgb('33373c')), (1, rgb('27292e'))]),
                (x0, y0, x1, y1))
    canvas.fill(subtraction(plate, rounded_rect(x0 + 1, y0 + 2, x1 - 1, y1 - 1, radius - 1)),
                rgb('ffffff', 0.10), (x0, y0, x1, y0 + 4))


# ---------------------------------------------------------------------------------------------
# defaultBackgroundImage

def draw_background():
    width, height = SURFACE_SIZE
    c = Canvas(width, height)
    c.fill(lambda x, y: -1.0, vertical(0, height, [(0, PANEL_TOP), (1, PANEL_BOTTOM)]))
    draw_title_bar(c, width)
    draw_display(c)
    draw_knob_panels(c)
    draw_keyboard_slot(c)
    return c


def draw_title_bar(c, width):
    bar = 34
    c.fill(lambda x, y: y - bar, vertical(0, bar, [(0, TITLE_TOP), (1, TITLE_BOTTOM)]),
           (0, 0, width, bar))
    c.fill(lambda x, y: abs(y - 0.5) - 0.5, rgb('ffffff', 0.12), (0, 0, width, 1))
    c.fill(lambda x, y: abs(y - bar - 0.5) - 0.5, rgb('0e0f11'), (0, bar, width, bar + 1))
    c.fill(lambda x, y: abs(y - bar - 1.5) - 0.5, rgb('ffffff', 0.05),
           (0, bar + 1, width, bar + 2))
    # An accent mark, then the name: bold, and the rest lighter.
    c.fill(rounded_rect(16, 11, 20, 24, 1.0), vertical(11, 24, [(0, rgb('f6b463')),
                                                               (1, rgb('d9862f'))]),
           (15, 10, 21, 25))
    first, rest = TITLE
    draw_text(c, first, 28, 11, TITLE_TEXT, scale=2, stroke=2.0, tracking=1)
    x = 28 + text_width(first, 2, 1, 2.0) + 9
    draw_text(c, rest, x, 11, TITLE_SUBTEXT, scale=2, stroke=1.4, tracking=1)


def draw_display(c):
    # The recess holds both name labels, then a divider, the meters and the button seat.
    labels = DEFAULT_NAME_LABELS
    bx, _, bw, _ = DEFAULT_BUTTON
    x0, x1 = min(x for x, _, _, _ in labels) - 9, bx + bw + 9
    y0, y1 = labels[0][1] - 6, max(y + h for _, y, _, h in labels) + 3
    recessed_box(c, x0, y0, x1, y1, 5.0,
                 fill=vertical(y0, y1, [(0, rgb('0f1113')), (1, rgb('171a1d'))]))
    divider = max(x + w for x, _, w, _ in labels) + 3.5
    c.fill(lambda x, y: abs(x - divider) - 0.5, rgb('000000', 0.55), (divider - 1, y0 + 6,
                                                                     divider + 1, y1 - 6))
    c.fill(lambda x, y: abs(x - divider - 1) - 0.5, rgb('ffffff', 0.05),
           (divider, y0 + 6, divider + 2, y1 - 6))
    draw_meter_wells(c)
    draw_button_seat(c)
    # The instrument's label starts further in than the group's: an icon fills the space.
    draw_sample_icon(c, labels[0][0] - 20, labels[0][1] + 8)
    # Grilles fill the panel beside the display.
    draw_grille(c, 18, x0 - 16, y0 + 4, y1 - 2)
    draw_grille(c, x1 + 16, SURFACE_SIZE[0] - 18, y0 + 4, y1 - 2)


def draw_sample_icon(c, left, middle):
    """A waveform overview in front of the instrument's name."""
    for k, height in enumerate([3, 7, 12, 9, 11, 6, 8, 4, 2]):
        x = left + 2 * k + 0.5
        c.fill(strokes([[(x, middle - height / 2.0), (x, middle + height / 2.0)]], 1.0),
               with_alpha(ACCENT, 0.85), (x - 2, middle - 8, x + 2, middle + 8))


def draw_grille(c, x0, x1, y0, y1):
    """Horizontal slots cut into the panel."""
    for y in range(y0, y1 - 2, 7):
        c.fill(rounded_rect(x0, y + 1, x1, y + 3.5, 1.25), HIGHLIGHT, (x0 - 1, y, x1 + 1, y + 5))
        c.fill(rounded_rect(x0, y, x1, y + 2.5, 1.25), rgb('0a0b0d'),
               (x0 - 1, y - 1, x1 + 1, y + 4))


def draw_meter_wells(c):
    """Dark segments where the meters light theirs, so an idle meter still shows its scale."""
    mw, mh = METER_SIZE
    for mx, my in DEFAULT_METERS:
        c.fill(rounded_rect(mx - 1, my - 1, mx + mw + 1, my + mh + 1, 0.8), rgb('050607'),
               (mx - 2, my - 2, mx + mw + 2, my + mh + 2))
        for top in meter_segment_rows():
            c.fill(lambda x, y: -1.0, rgb('2a2e33'), (mx, my + top, mx + mw, my + top + 2))


def draw_button_seat(c):
    bx, by, bw, bh = DEFAULT_BUTTON
    fx, fy = bx + (bw - BUTTON_FACE) // 2, by + (bh - BUTTON_FACE) // 2
    c.fill(rounded_rect(fx - 1.5, fy - 1.5, fx + BUTTON_FACE + 1.5, fy + BUTTON_FACE + 1.5, 4.5),
           rgb('050607', 0.8), (fx - 3, fy - 3, fx + BUTTON_FACE + 3, fy + BUTTON_FACE + 3))


def knob_centre(index):
    x, y = DEFAULT_KNOBS[index]
    return x + KNOB_SIZE * 0.5, y + KNOB_SIZE * 0.5


def draw_knob_panels(c):
    top = min(y for _, y in DEFAULT_KNOBS) - 10
    bottom = DEFAULT_KEYBOARD[1] - 4
    caption_top = max(y for _, y in DEFAULT_KNOBS) + KNOB_SIZE + 3
    groups = [(0, ENVELOPE_KNOBS, 'ENVELOPE'), (ENVELOPE_KNOBS, len(DEFAULT_KNOBS), 'OUTPUT')]
    for first, last, name in groups:
        left = DEFAULT_KNOBS[first][0] - 19
        right = DEFAULT_KNOBS[last - 1][0] + KNOB_SIZE + 17
        raised_panel(c, left, top, right, bottom, 5.0)
        draw_vertical_heading(c, name, left + 5, (top + bottom) // 2)
    for index, caption in enumerate(KNOB_CAPTIONS):
        draw_knob_seat(c, index)
        cx, _ = knob_centre(index)
        draw_text(c, caption, cx, caption_top, CAPTION, tracking=1, align='centre')


def draw_vertical_heading(c, text, left, middle):
    """A heading written upwards along a panel's left edge (a rotated scratch canvas)."""
    length = int(math.ceil(text_width(text, tracking=1)))
    scratch = Canvas(length, 7)
    draw_text(scratch, text, 0, 0, with_alpha(ACCENT, 0.8), tracking=1)
    rotated = Canvas(7, length)
    for row in range(7):
        for column in range(length):
            i = (row * length + column) * 4
            j = ((length - 1 - column) * 7 + row) * 4
            rotated.data[j:j + 4] = scratch.data[i:i + 4]
    c.draw(rotated, left, middle - length // 2)


def draw_knob_seat(c, index):
    """The ring the plain rotary knob sits in, and eleven scale ticks around it."""
    cx, cy = knob_centre(index)
    c.fill(circle(cx, cy + 1, 20.5), rgb('ffffff', 0.06), (cx - 22, cy - 21, cx + 22, cy + 23))
    c.fill(circle(cx, cy, 20.5), rgb('0d0e10'), (cx - 22, cy - 22, cx + 22, cy + 22))
    c.fill(circle(cx, cy, 19.5), radial(cx, cy - 6, 26, [(0, rgb('1d2024')), (1, rgb('141619'))]),
           (cx - 21, cy - 21, cx + 21, cy + 21))
    sweep = 144.0                     # the look-and-feel's rotary range: 1.2 pi to 2.8 pi
    for k in range(11):
        angle = -sweep + 2 * sweep * k / 10
        major = k in (0, 5, 10)
        inner = 23.0
        outer = 25.5 if major else 24.5
        ax, ay = dial_point(cx, cy, inner, angle)
        bx, by = dial_point(cx, cy, outer, angle)
        colour = rgb('8d939b') if major else TICK
        c.fill(strokes([[(ax, ay), (bx, by)]], 1.1), colour,
               (min(ax, bx) - 2, min(ay, by) - 2, max(ax, bx) + 2, max(ay, by) + 2))


def draw_keyboard_slot(c):
    kx, ky, kw, kh = DEFAULT_KEYBOARD
    recessed_box(c, kx - 3, ky - 3, kx + kw + 3, ky + kh + 4, 3.0, fill=rgb('08090a'))


def meter_segment_rows():
    """The top rows of the meter's segments: two rows lit, one row gap, from the top down."""
    return [k * 3 for k in range(METER_SEGMENTS)]


# ---------------------------------------------------------------------------------------------
# defaultButtonImage

def draw_button():
    c = Canvas(2 * BUTTON_FACE, BUTTON_FACE)
    draw_button_face(c, 0, pressed=False)
    draw_button_face(c, BUTTON_FACE, pressed=True)
    return c


def draw_button_face(c, left, pressed):
    s = BUTTON_FACE
    x0, y0, x1, y1 = left + 0.5, 0.5, left + s - 0.5, s - 0.5
    bounds = (left, 0, left + s, s)
    c.fill(rounded_rect(x0, y0, x1, y1, 3.5), rgb('0a0b0c'), bounds)
    body = rounded_rect(x0 + 1, y0 + 1, x1 - 1, y1 - 1, 2.5)
    if pressed:
        c.fill(body, vertical(1, s - 1, [(0, rgb('1f2125')), (1, rgb('2e3136'))]), bounds)
        c.fill(subtraction(body, rounded_rect(x0 + 1, y0 + 2.2, x1 - 1, y1 - 1, 2.5)),
               rgb('000000', 0.5), bounds)
    else:
        c.fill(body, vertical(1, s - 1, [(0, rgb('575c64')), (0.5, rgb('42464d')),
                                        (1, rgb('33363c'))]), bounds)
        c.fill(subtraction(body, rounded_rect(x0 + 1, y0 + 2, x1 - 1, y1 - 1, 2.5)),
               rgb('ffffff', 0.28), bounds)
        c.fill(subtraction(body, rounded_rect(x0 + 1, y0 + 1, x1 - 1, y1 - 2, 2.5)),
               rgb('000000', 0.35), bounds)
    cx, cy = left + s * 0.5, s * 0.5 + (0.5 if pressed else 0.0)
    if pressed:
        c.fill(circle(cx, cy, 2.0), rgb('ff9a2e', 0.45), bounds, softness=3.0)
        c.fill(circle(cx, cy, 2.6), rgb('3b2410'), bounds)
        c.fill(circle(cx, cy, 2.0), radial(cx - 0.6, cy - 0.6, 2.4, [(0, rgb('fff1c9')),
                                                                    (0.5, rgb('ffc064')),
                                                                    (1, rgb('f08a24'))]), bounds)
    else:
        c.fill(circle(cx, cy + 0.5, 2.6), rgb('ffffff', 0.12), bounds)
        c.fill(circle(cx, cy, 2.6), rgb('15161a'), bounds)
        c.fill(circle(cx, cy, 2.0), radial(cx - 0.5, cy - 0.7, 2.4, [(0, rgb('6b4a28')),
                                                                    (1, rgb('3a2814'))]), bounds)


# ---------------------------------------------------------------------------------------------
# defaultFaderThumbImage

def draw_fader_thumb():
    w, h = THUMB_SIZE
    c = Canvas(w, h)
    x0, y0, x1, y1 = 1.5, 0.5, w - 1.5, h - 2.5
    c.fill(rounded_rect(x0, y0 + 1.5, x1, y1 + 1.5, 3.5), with_alpha(SHADOW, 0.55),
           softness=1.2)
    c.fill(rounded_rect(x0, y0, x1, y1, 3.5), rgb('0b0c0e'))
    body = rounded_rect(x0 + 1, y0 + 1, x1 - 1, y1 - 1, 2.5)
    middle = (y0 + y1) * 0.5
    # Two concave halves that fall towards the centre line, as on a console fader cap.
    c.fill(body, vertical(y0, y1, [(0, rgb('6e737b')), (0.45, rgb('34373d')),
                                   (0.55, rgb('34373d')), (1, rgb('575c63'))]))
    c.fill(subtraction(body, rounded_rect(x0 + 1, y0 + 2, x1 - 1, y1 - 1, 2.5)),
           rgb('ffffff', 0.3))
    for offset in (-12, -9, -6, 5, 8, 11):
        y = math.floor(middle) + offset
        c.fill(lambda px, py, y=y: abs(py - y - 0.5) - 0.5, rgb('000000', 0.45),
               (x0 + 3, y, x1 - 3, y + 1))
        c.fill(lambda px, py, y=y: abs(py - y - 1.5) - 0.5, rgb('ffffff', 0.14),
               (x0 + 3, y + 1, x1 - 3, y + 2))
    line_y = math.floor(middle)
    c.fill(lambda px, py: abs(py - line_y - 0.5) - 0.75, rgb('f2f3f5'), (x0 + 1, line_y - 1,
                                                                      x1 - 1, line_y + 2))
    return c


# ---------------------------------------------------------------------------------------------
# defaultMeterImage

def draw_meter():
    w, h = METER_SIZE
    c = Canvas(w, h)
    lit_rows = {top + k for top in meter_segment_rows() for k in (0, 1)}
    for y in range(h):
        for x in range(w):
            if y in lit_rows:
                # A hint of roundness: the left column catches more light.
                c.blend(x, y, rgb('e4e6e9') if x == 0 else rgb('c8ccd1'), 1.0)
            else:
                c.blend(x, y, rgb('d0d3d7', 12 / 255.0), 1.0)
    return c


# ---------------------------------------------------------------------------------------------
# defaultVuStripImage

VU_PIVOT = (50.0, 100.0)              # hidden under the cover at the bottom of the window
VU_SWEEP = 35.0                       # degrees either side of straight up
VU_ARC_RADIUS = 64.0
VU_INK = rgb('2b2219')
VU_RED = rgb('c4301f')


def vu_angle(fraction):
    return -VU_SWEEP + 2.0 * VU_SWEEP * fraction


def vu_fraction(db):
    low, high = VU_RANGE_DB
    return (db - low) / (high - low)


def draw_vu_strip():
    face = draw_vu_face()
    cover = draw_vu_cover()
    strip = Canvas(VU_SIDE, VU_SIDE * VU_FRAMES)
    for k in range(VU_FRAMES):
        frame = face.copy()
        draw_vu_needle(frame, vu_angle(k / (VU_FRAMES - 1)))
        frame.draw(cover, 0, 0)
        start = k * VU_SIDE * VU_SIDE * 4
        strip.data[start:start + len(frame.data)] = frame.data
    return strip


def vu_window():
    return rounded_rect(7, 7, VU_SIDE - 7, VU_SIDE - 7, 3.5)


def draw_vu_face():
    s = VU_SIDE
    c = Canvas(s, s)
    # The bezel.
    c.fill(rounded_rect(0.5, 0.5, s - 0.5, s - 0.5, 7.0), rgb('0b0c0e'))
    c.fill(rounded_rect(1.5, 1.5, s - 1.5, s - 1.5, 6.0),
           vertical(0, s, [(0, rgb('43474e')), (1, rgb('25282c'))]))
    c.fill(subtraction(rounded_rect(1.5, 1.5, s - 1.5, s - 1.5, 6.0),
                       rounded_rect(1.5, 2.5, s - 1.5, s - 1.5, 6.0)), rgb('ffffff', 0.2))
    c.fill(rounded_rect(6, 6, s - 6, s - 6, 4.5), rgb('0a0b0c'))
    c.fill(rounded_rect(6, 7, s - 6, s - 5, 4.5), rgb('ffffff', 0.08),
           clip=lambda x, y: -(vu_window()(x, y) + 1.0))
    # The backlit scale plate.
    c.fill(vu_window(), radial(50, 52, 64, [(0, rgb('f7ebcd')), (0.55, rgb('ecdab0')),
                                            (1, rgb('c9b284'))]))
    draw_vu_scale(c)
    draw_text(c, 'VU', 50, 64, rgb('3a2f22'), scale=2, stroke=1.6, tracking=1, align='centre')
    return c


def draw_vu_scale(c):
    px, py = VU_PIVOT
    r = VU_ARC_RADIUS
    red_from = vu_angle(vu_fraction(VU_RED_FROM_DB))
    # The arc: a thin line for the whole scale, a red band outside its top end.
    c.fill(annular_sector(px, py, r - 0.45, r + 0.45, -VU_SWEEP, VU_SWEEP), VU_INK,
           (0, 0, VU_SIDE, VU_SIDE))
    c.fill(annular_sector(px, py, r + 0.4, r + 3.4, red_from, VU_SWEEP), VU_RED,
           (0, 0, VU_SIDE, VU_SIDE))
    low, high = VU_RANGE_DB
    for step in range(int(high - low) + 1):
        db = low + step
        angle = vu_angle(vu_fraction(db))
        labelled = db in VU_NUMBERS
        length = 6.5 if labelled else 4.0
        colour = VU_RED if db > VU_RED_FROM_DB else VU_INK
        a = dial_point(px, py, r, angle)
        b = dial_point(px, py, r + length, angle)
        c.fill(strokes([[a, b]], 1.2 if labelled else 0.85), colour,
               (min(a[0], b[0]) - 2, min(a[1], b[1]) - 2, max(a[0], b[0]) + 2,
                max(a[1], b[1]) + 2))
        if labelled:
            # Numbers inside the arc, upright, without signs: the scale counts down to 0.
            tx, ty = dial_point(px, py, r - 7.5, angle)
            draw_text(c, str(abs(int(db))), tx, round(ty - 3.5), colour, align='centre')


def draw_vu_needle(c, angle):
    px, py = VU_PIVOT
    tip = dial_point(px, py, VU_ARC_RADIUS + 5.0, angle)
    base = dial_point(px, py, -4.0, angle)
    left, right = min(tip[0], base[0]) - 4, max(tip[0], base[0]) + 5
    top, bottom = min(tip[1], base[1]) - 4, max(tip[1], base[1]) + 5
    window = vu_window()
    shadow = tapered_line(base[0] + 1.6, base[1] + 1.8, tip[0] + 1.6, tip[1] + 1.8, 1.6, 0.9)
    c.fill(shadow, rgb('3a2a10', 0.22), (left, top, right, bottom), softness=1.0, clip=window)
    needle = tapered_line(base[0], base[1], tip[0], tip[1], 1.5, 0.8)
    c.fill(needle, rgb('17120d'), (left, top, right, bottom), clip=window)


def draw_vu_cover():
    """What lies over the needle: the pivot's cover, the window's inner shadow, the glass."""
    s = VU_SIDE
    c = Canvas(s, s)
    window = vu_window()
    px, py = VU_PIVOT
    inner = lambda x, y: with_alpha(SHADOW, 0.38 * (1.0 - clamp(-window(x, y) / 4.0)) ** 2)
    c.fill(window, inner)
    cover = circle(px, py + 4, 16.0)
    c.fill(circle(px, py + 5, 16.0), with_alpha(SHADOW, 0.35), softness=1.5, clip=window)
    c.fill(cover, vertical(py - 12, py - 6, [(0, rgb('3d4147')), (1, rgb('1b1d20'))]),
           clip=window)
    c.fill(subtraction(cover, circle(px, py + 5, 16.0)), rgb('ffffff', 0.22), clip=window)
    # A sheen over the upper part of the glass.
    glass = lambda x, y: with_alpha(rgb('ffffff'), 0.16 * (1.0 - clamp((y - 7) / 40.0)) ** 2)
    c.fill(intersection(window, circle(20, -60, 112)), glass)
    return c


# ---------------------------------------------------------------------------------------------
# PNG

def png_bytes(canvas):
    rgba = canvas.to_rgba_bytes()
    w, h = canvas.width, canvas.height
    stride = w * 4
    raw = bytearray()
    previous = bytes(stride)
    for y in range(h):
        row = rgba[y * stride:(y + 1) * stride]
        best = min((filtered(kind, row, previous) for kind in range(5)),
                   key=lambda f: sum(b if b < 128 else 256 - b for b in f[1:]))
        raw += best
        previous = row

    def chunk(kind, data):
        body = kind + data
        return struct.pack('>I', len(data)) + body + struct.pack('>I', zlib.crc32(body))
    header = struct.pack('>IIBBBBB', w, h, 8, 6, 0, 0, 0)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', header)
            + chunk(b'IDAT', zlib.compress(bytes(raw), 9)) + chunk(b'IEND', b''))


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else b if pb <= pc else c


def filtered(kind, row, previous):
    out = bytearray([kind])
    for i, value in enumerate(row):
        a = row[i - 4] if i >= 4 else 0
        b = previous[i]
        c = previous[i - 4] if i >= 4 else 0
        predictor = (0, a, b, (a + b) // 2, paeth(a, b, c))[kind]
        out.append((value - predictor) & 255)
    return bytes(out)


def png_pixels(data):
    """(width, height, RGBA bytes) of an 8-bit RGBA PNG without interlacing, else None."""
    if data[:8] != b'\x89PNG\r\n\x1a\n':
        return None
    pos, idat, header = 8, b'', None
    while pos + 8 <= len(data):
        length, kind = struct.unpack('>I4s', data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b'IHDR':
            header = struct.unpack('>IIBBBBB', body)
        elif kind == b'IDAT':
            idat += body
        pos += 12 + length
    if header is None or header[2:] != (8, 6, 0, 0, 0):
        return None
    w, h = header[:2]
    raw = zlib.decompress(idat)
    stride = w * 4
    out = bytearray()
    previous = bytearray(stride)
    for y in range(h):
        kind = raw[y * (stride + 1)]
        row = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = row[i - 4] if i >= 4 else 0
            b = previous[i]
            c = previous[i - 4] if i >= 4 else 0
            row[i] = (row[i] + (0, a, b, (a + b) // 2, paeth(a, b, c))[kind]) & 255
        out += row
        previous = row
    return w, h, bytes(out)


# ---------------------------------------------------------------------------------------------

def render_all():
    return {
        'defaultBackgroundImage': draw_background(),
        'defaultButtonImage': draw_button(),
        'defaultFaderThumbImage': draw_fader_thumb(),
        'defaultMeterImage': draw_meter(),
        'defaultVuStripImage': draw_vu_strip(),
    }


def main(argv):
    check = '--check' in argv
    paths = [a for a in argv if not a.startswith('--')]
    here = os.path.dirname(os.path.abspath(__file__))
    folder = paths[0] if paths else os.path.join(here, '..', 'editor', 'images')
    images = render_all()
    failures = 0
    for name in IMAGE_NAMES:
        canvas = images[name]
        path = os.path.join(folder, name + '.png')
        if check:
            try:
                with open(path, 'rb') as f:
                    stored = png_pixels(f.read())
            except OSError:
                stored = None
            expected = (canvas.width, canvas.height, canvas.to_rgba_bytes())
            if stored != expected:
                print('%s differs from what the generator makes' % path, file=sys.stderr)
                failures += 1
        else:
            os.makedirs(folder, exist_ok=True)
            with open(path, 'wb') as f:
                f.write(png_bytes(canvas))
            print('%s: %d x %d' % (path, canvas.width, canvas.height))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
