#!/usr/bin/env python3
"""Generates effects/CabinetImpulseResponse.cpp, the built-in speaker-cabinet response.

The response is designed, not measured, to have these properties (tests/effects checks them):
  * 4,352 taps at 44.1 kHz, each an integer multiple of 1/32,768;
  * the largest tap is tap 16 at +32,364/32,768, the most negative tap 76 at -17,531/32,768;
  * taps 4,274 .. 4,351 are 0 and tap 4,273 is not, so 4,274 taps remain after trimming the
    taps below 1e-6; taps 4,096 .. 4,273 are at most 3/32,768 in magnitude;
  * 99 % of the energy lies in the first 448 taps (and not in the first 447);
  * the taps sum to 0.199 and their squares to 15.6;
  * magnitude response: +21 dB at 100 Hz, +27 dB at 200 Hz, +20 dB at 1 kHz, +2 dB at 5 kHz,
    0 dB at 8 kHz, -17 dB at 10 kHz, -53 dB at 20 kHz: a band-pass loudspeaker cabinet.

How:
  1. A smooth magnitude curve (dB, interpolated on a log-frequency axis) through the listed
     points and a few free points between them, made minimum phase by the real cepstrum,
     passed through two second-order all-pass sections (dispersion, which lowers the initial
     peak), cut to 4,274 taps with a short fade at the end.
  2. A Gauss-Newton fit that adds smooth corrections (narrow Gaussian bumps near taps 16 and
     76, windowed sinusoids at the listed frequencies, a slow bump for the sum, and scalings
     of the middle and the end) until every property holds exactly in real numbers.
  3. Rounding to 1/32,768, then +-1 steps on single taps, chosen greedily, until the rounded
     response again meets every property within the design tolerances.
The free curve points and the all-pass settings were found by a Nelder-Mead search over the
peak, trough, energy and 99 % point (run it again with --search; it takes a few minutes).

Standard library only. Usage: tools/generate_cabinet_ir.py [--search] [output.cpp]
"""

import cmath
import math
import os
import sys

FS = 44100.0
LENGTH = 4352
KEPT = 4274                 # taps that remain after the trim
QUIET_FROM = 4096           # taps from here on are at most QUIET_LIMIT LSB
QUIET_LIMIT = 3
SCALE = 32768
PEAK_TAP, PEAK_VALUE = 16, 32364
TROUGH_TAP, TROUGH_VALUE = 76, -17531
ENERGY_TAPS = 448           # 99 % of the energy lies in taps 0 .. 447
TARGET_SUM = 0.199
TARGET_ENERGY = 15.6
TARGET_DB = [(100, 21.0), (200, 27.0), (1000, 20.0), (5000, 2.0), (8000, 0.0),
             (10000, -17.0), (20000, -53.0)]

# The curve: fixed points (the listed ones and the shape outside them) and free points.
FIXED_POINTS = [(0, 20 * math.log10(TARGET_SUM)), (20, -6), (40, 6), (60, 13), (100, 21),
                (200, 27), (1000, 20), (5000, 2), (6000, 1.8), (7000, 1.5), (8000, 0),
                (9000, -7), (10000, -17), (12000, -28), (15000, -40), (20000, -53),
                (22050, -58)]
FREE_FREQUENCIES = [130, 155, 260, 370, 600, 1500, 2500, 3500]
# Found by --search: dB at FREE_FREQUENCIES, then (Hz, pole radius) of the two all-passes.
FOUND = [25.9248, 30.8282, 29.3004, 29.5723, 12.8323, 12.0765, 11.5868, 10.3172,
         2362.90, 0.60118, 3180.95, 0.78725]

FFT_SIZE = 16384


class Fft:
    """Radix-2 complex FFT of one size, exp(-i...) forward, 1/n on the inverse."""

    def __init__(self, n):
        self.n = n
        bits = n.bit_length() - 1
        self.reversed = [int(format(i, '0%db' % bits)[::-1], 2) for i in range(n)]
        self.twiddles = {}
        length = 2
        while length <= n:
            self.twiddles[length] = [cmath.exp(-2j * math.pi * k / length)
                                     for k in range(length // 2)]
            length <<= 1

    def run(self, values, inverse=False):
        n = self.n
        a = [values[self.reversed[i]] for i in range(n)]
        length = 2
        while length <= n:
            half = length // 2
            ws = self.twiddles[length]
            if inverse:
                ws = [w.conjugate() for w in ws]
            for start in range(0, n, length):
                for k in range(half):
                    u = a[start + k]
                    v = a[start + k + half] * ws[k]
                    a[start + k] = u + v
                    a[start + k + half] = u - v
            length <<= 1
        if inverse:
            a = [x / n for x in a]
        return a


FFT = Fft(FFT_SIZE)


def curve(free_db):
    points = sorted(FIXED_POINTS + list(zip(FREE_FREQUENCIES, free_db)))

    def db(f):
        for (f0, d0), (f1, d1) in zip(points, points[1:]):
            if f0 <= f <= f1:
                t = (f - f0) / (f1 - f0) if f0 == 0 else math.log(f / f0) / math.log(f1 / f0)
                t = (1 - math.cos(math.pi * t)) / 2
                return d0 + (d1 - d0) * t
        return points[-1][1]
    return db


def raw_design(params):
    """Minimum-phase response of the curve, dispersed by two all-passes, FFT_SIZE taps."""
    n = FFT_SIZE
    db = curve(params[:len(FREE_FREQUENCIES)])
    magnitude = [10 ** (db(k * FS / n) / 20) for k in range(n // 2 + 1)]
    full = magnitude + magnitude[-2:0:-1]
    cepstrum = [x.real for x in FFT.run([math.log(m) for m in full], inverse=True)]
    folded = [0.0] * n
    folded[0] = cepstrum[0]
    for i in range(1, n // 2):
        folded[i] = 2 * cepstrum[i]
    folded[n // 2] = cepstrum[n // 2]
    spectrum = [cmath.exp(x) for x in FFT.run(folded)]
    allpasses = params[len(FREE_FREQUENCIES):]
    for f, r in zip(allpasses[0::2], allpasses[1::2]):
        r = min(max(r, 0.0), 0.97)
        theta = 2 * math.pi * f / FS
        a1, a2 = -2 * r * math.cos(theta), r * r
        for k in range(n // 2 + 1):
            z1 = cmath.exp(-2j * math.pi * k / n)
            z2 = z1 * z1
            spectrum[k] *= (a2 + a1 * z1 + z2) / (1 + a1 * z1 + a2 * z2)
    for k in range(1, n // 2):
        spectrum[n - k] = spectrum[k].conjugate()
    return [x.real for x in FFT.run(spectrum, inverse=True)]


def align_and_cut(h):
    """Moves the largest early tap to PEAK_TAP, keeps KEPT taps, fades the last 400."""
    top = max(range(600), key=lambda i: h[i])
    shift = PEAK_TAP - top
    if shift >= 0:
        g = [0.0] * shift + h[:KEPT - shift]
        cut = 0.0
    else:
        g = h[-shift:KEPT - shift]
        cut = sum(x * x for x in h[:-shift])
    fade = 400
    for i in range(KEPT - fade, KEPT):
        g[i] *= 0.5 * (1 + math.cos(math.pi * (i - (KEPT - fade) + 1) / (fade + 1)))
    return g, shift, cut


def energy_point(h):
    total = sum(x * x for x in h)
    running = 0.0
    for i, x in enumerate(h):
        running += x * x
        if running >= 0.99 * total:
            return i + 1
    return len(h)


def search_cost(params):
    g, shift, cut = align_and_cut(raw_design(params))
    trough = min(range(len(g)), key=lambda i: g[i])
    energy = sum(x * x for x in g)
    return (((g[PEAK_TAP] - PEAK_VALUE / SCALE) / 0.03) ** 2
            + ((g[trough] - TROUGH_VALUE / SCALE) / 0.03) ** 2
            + ((trough - TROUGH_TAP) / 4) ** 2 + ((energy - TARGET_ENERGY) / 0.3) ** 2
            + ((energy_point(g) - ENERGY_TAPS) / 15) ** 2 + cut / 1e-4
            + ((sum(g) - TARGET_SUM) / 0.01) ** 2)


def nelder_mead(fun, start, steps, iterations):
    n = len(start)
    points = [list(start)] + [[s + (steps[i] if j == i else 0) for j, s in enumerate(start)]
                              for i in range(n)]
    values = [fun(p) for p in points]
    for iteration in range(iterations):
        order = sorted(range(n + 1), key=lambda i: values[i])
        points = [points[i] for i in order]
        values = [values[i] for i in order]
        print('search %d: cost %.4f' % (iteration, values[0]), file=sys.stderr)
        centre = [sum(p[j] for p in points[:-1]) / n for j in range(n)]
        worst = points[-1]
        reflected = [centre[j] + (centre[j] - worst[j]) for j in range(n)]
        fr = fun(reflected)
        if fr < values[0]:
            expanded = [centre[j] + 2 * (centre[j] - worst[j]) for j in range(n)]
            fe = fun(expanded)
            points[-1], values[-1] = (expanded, fe) if fe < fr else (reflected, fr)
        elif fr < values[-2]:
            points[-1], values[-1] = reflected, fr
        else:
            contracted = [centre[j] + 0.5 * (worst[j] - centre[j]) for j in range(n)]
            fc = fun(contracted)
            if fc < values[-1]:
                points[-1], values[-1] = contracted, fc
            else:
                for i in range(1, n + 1):
                    points[i] = [points[0][j] + 0.5 * (points[i][j] - points[0][j])
                                 for j in range(n)]
                    values[i] = fun(points[i])
    best = min(range(n + 1), key=lambda i: values[i])
    return points[best]


# ---------------------------------------------------------------------------------------------
# Properties as functions of the taps (real numbers), with their gradients.

def response(h, f):
    w = -2 * math.pi * f / FS
    return sum(x * cmath.exp(1j * w * n) for n, x in enumerate(h) if x != 0.0)


def properties(h):
    """The values that the fit drives to their targets, in a fixed order."""
    values = [20 * math.log10(abs(response(h, f))) for f, _ in TARGET_DB]
    energy = sum(x * x for x in h)
    head = sum(x * x for x in h[:ENERGY_TAPS])
    last = h[ENERGY_TAPS - 1] ** 2
    values += [sum(h), energy, h[PEAK_TAP], h[TROUGH_TAP],
               h[TROUGH_TAP + 1] - h[TROUGH_TAP - 1],
               # the 99 % point falls in the middle of tap 447's contribution
               head - 0.99 * energy - 0.5 * last]
    return values


def targets():
    return [db for _, db in TARGET_DB] + [TARGET_SUM, TARGET_ENERGY, PEAK_VALUE / SCALE,
                                          TROUGH_VALUE / SCALE, 0.0, 0.0]


def gaussian(centre, sigma):
    return [math.exp(-0.5 * ((n - centre) / sigma) ** 2) if abs(n - centre) < 6 * sigma
            else 0.0 for n in range(KEPT)]


def hann(start, stop):
    return [0.5 - 0.5 * math.cos(2 * math.pi * (n - start) / (stop - start))
            if start <= n < stop else 0.0 for n in range(KEPT)]


def basis(h):
    """Smooth corrections the fit may add, each a column of KEPT taps."""
    columns = []
    for centre in (10, 13, 16, 19, 22, 64, 68, 72, 76, 80, 84, 88):
        columns.append(gaussian(centre, 2.5))
    for f, _ in TARGET_DB:
        # windowed sinusoids at each listed frequency, a few periods long, after the peak
        periods = 3 if f < 1000 else 12
        stop = min(PEAK_TAP + 100 + int(periods * FS / f), 3000)
        window = hann(PEAK_TAP + 100, stop)
        for phase in (0.0, math.pi / 2):
            columns.append([window[n] * math.cos(2 * math.pi * f * n / FS + phase)
                            for n in range(KEPT)])
    columns.append(hann(500, 3500))                                  # the sum
    columns.append([x if 120 <= n < ENERGY_TAPS else 0.0 for n, x in enumerate(h)])
    columns.append([x if ENERGY_TAPS <= n else 0.0 for n, x in enumerate(h)])
    return columns


def solve(matrix, rhs):
    """Gaussian elimination with partial pivoting."""
    n = len(rhs)
    a = [row[:] + [rhs[i]] for i, row in enumerate(matrix)]
    for col in range(n):
        pivot = max(range(col, n), key=lambda r: abs(a[r][col]))
        a[col], a[pivot] = a[pivot], a[col]
        for r in range(n):
            if r != col and a[r][col] != 0.0:
                factor = a[r][col] / a[col][col]
                a[r] = [x - factor * y for x, y in zip(a[r], a[col])]
    return [a[i][n] / a[i][i] for i in range(n)]


def fit(h, rounds=12):
    """Gauss-Newton: the smallest combination of basis columns that meets every target."""
    goal = targets()
    for _ in range(rounds):
        current = properties(h)
        error = [g - c for g, c in zip(goal, current)]
        if max(abs(e) for e in error) < 1e-9:
            break
        columns = basis(h)
        # Jacobian of the properties along each column, by finite differences.
        jacobian = []
        for column in columns:
            step = 1e-4 / max(abs(x) for x in column)
            moved = [x + step * c for x, c in zip(h, column)]
            jacobian.append([(p - q) / step for p, q in zip(properties(moved), current)])
        m, k = len(goal), len(columns)
        # minimum-norm step: J^T (J J^T)^-1 e, J is m x k
        jjt = [[sum(jacobian[c][i] * jacobian[c][j] for c in range(k)) for j in range(m)]
               for i in range(m)]
        y = solve(jjt, error)
        coefficients = [sum(jacobian[c][i] * y[i] for i in range(m)) for c in range(k)]
        for c, column in zip(coefficients, columns):
            h = [x + c * v for x, v in zip(h, column)]
    return h


# ---------------------------------------------------------------------------------------------
# Rounding and integer corrections.

class Rounded:
    """Integer taps with the running sums that the greedy steps need."""

    def __init__(self, taps):
        self.q = taps
        self.sum = sum(taps)
        self.energy = sum(x * x for x in taps)
        self.head = sum(x * x for x in taps[:ENERGY_TAPS])
        self.bins = [sum(x * cmath.exp(-2j * math.pi * f * n / FS) for n, x in enumerate(taps))
                     for f, _ in TARGET_DB]
        self.rotations = [[cmath.exp(-2j * math.pi * f * n / FS) for n in range(KEPT)]
                          for f, _ in TARGET_DB]

    def cost(self, bins=None, total=None, energy=None, head=None):
        bins = self.bins if bins is None else bins
        total = self.sum if total is None else total
        energy = self.energy if energy is None else energy
        head = self.head if head is None else head
        c = 0.0
        for b, (_, db) in zip(bins, TARGET_DB):
            c += ((20 * math.log10(abs(b) / SCALE) - db) / 0.01) ** 2
        c += ((total / SCALE - TARGET_SUM) / 0.0001) ** 2
        c += ((energy / SCALE ** 2 - TARGET_ENERGY) / 0.002) ** 2
        # the 99 % point must stay at 448: tap 447 completes it, tap 446 does not
        last = self.q[ENERGY_TAPS - 1] ** 2
        if not (head >= 0.99 * energy and head - last < 0.99 * energy):
            c += 1e12
        return c

    def movable(self, n, d):
        v = self.q[n] + d
        if n in (PEAK_TAP, TROUGH_TAP, ENERGY_TAPS - 1, KEPT - 1) or n < 100:
            return False
        if n >= QUIET_FROM:
            return abs(v) <= QUIET_LIMIT
        return TROUGH_VALUE < v < PEAK_VALUE and -PEAK_VALUE < v

    def try_step(self, n, d):
        bins = [b + d * r[n] for b, r in zip(self.bins, self.rotations)]
        energy = self.energy + 2 * self.q[n] * d + d * d
        head = self.head + ((2 * self.q[n] * d + d * d) if n < ENERGY_TAPS else 0)
        return self.cost(bins, self.sum + d, energy, head), bins, energy, head

    def apply(self, n, d, bins, energy, head):
        self.q[n] += d
        self.sum += d
        self.bins, self.energy, self.head = bins, energy, head


def round_and_correct(h):
    q = [int(round(x * SCALE)) for x in h]
    q[PEAK_TAP] = PEAK_VALUE
    q[TROUGH_TAP] = TROUGH_VALUE
    for n in range(QUIET_FROM, KEPT):
        q[n] = max(-QUIET_LIMIT, min(QUIET_LIMIT, q[n]))
    if q[KEPT - 1] == 0:
        q[KEPT - 1] = 1 if h[KEPT - 1] >= 0 else -1
    state = Rounded(q)
    candidates = list(range(100, KEPT))
    for _ in range(2000):
        best = (state.cost(), None)
        for n in candidates:
            for d in (-1, 1):
                if state.movable(n, d):
                    trial = state.try_step(n, d)
                    if trial[0] < best[0]:
                        best = (trial[0], (n, d) + trial[1:])
        if best[1] is None or best[0] < 1.0:
            break
        n, d, bins, energy, head = best[1]
        state.apply(n, d, bins, energy, head)
    return state.q + [0] * (LENGTH - KEPT)


# ---------------------------------------------------------------------------------------------

def report(q):
    h = [x / SCALE for x in q]
    energy = sum(x * x for x in h)
    lines = ['largest tap %d = %d, most negative tap %d = %d' % (
        max(range(LENGTH), key=lambda i: q[i]), max(q),
        min(range(LENGTH), key=lambda i: q[i]), min(q))]
    lines.append('last nonzero tap %d, largest |tap| from %d on: %d' % (
        max(i for i in range(LENGTH) if q[i] != 0), QUIET_FROM,
        max(abs(x) for x in q[QUIET_FROM:])))
    lines.append('99%% energy point: %d taps; sum %.6f; energy %.6f' % (
        energy_point(h), sum(h), energy))
    for f, db in TARGET_DB:
        lines.append('%6d Hz: %+.3f dB (target %+.0f)' % (
            f, 20 * math.log10(abs(response(h, f))), db))
    return '\n'.join(lines)


def write_source(q, path):
    per_line = 10
    rows = []
    for start in range(0, LENGTH, per_line):
        rows.append('    ' + ', '.join('T(%d)' % x for x in q[start:start + per_line]) + ',')
    text = ('// Generated by tools/generate_cabinet_ir.py: do not edit by hand.\n'
            '#include "effects/CabinetImpulseResponse.h"\n\n'
            '// Taps are stored as integer multiples of 1/32,768, which float holds exactly.\n'
            '#define T(v) ((v) / 32768.0f)\n\n'
            'const float CabinetImpulseResponse[cabinetImpulseResponseLength] = {\n'
            + '\n'.join(rows) + '\n};\n\n#undef T\n')
    with open(path, 'w') as f:
        f.write(text)


def main(argv):
    search = '--search' in argv
    paths = [a for a in argv if not a.startswith('--')]
    here = os.path.dirname(os.path.abspath(__file__))
    path = paths[0] if paths else os.path.join(here, '..', 'effects',
                                               'CabinetImpulseResponse.cpp')
    params = FOUND
    if search:
        steps = [2] * len(FREE_FREQUENCIES) + [800, 0.1, 800, 0.1]
        params = nelder_mead(search_cost, FOUND, steps, 250)
        print('found:', ', '.join('%.5g' % p for p in params), file=sys.stderr)
    h, _, _ = align_and_cut(raw_design(params))
    h = fit(h)
    q = round_and_correct(h)
    write_source(q, path)
    print(report(q))


if __name__ == '__main__':
    main(sys.argv[1:])
