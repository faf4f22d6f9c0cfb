#!/usr/bin/env python3
"""Makes the constant tables of the colour-managed CMYK to RGB road.

    make_cmyk_tables.py OUTPUT.cpp
    make_cmyk_tables.py --check COMMITTED.cpp

writes transformer/transforms/CmykTables.cpp (the file is committed; run this
again only to change the characterisation), or checks that the committed
file is exactly what this script makes. Standard library only.

The characterisation is a model of a four-ink press on white paper:
  - input curves: monotone cubic (Fritsch-Carlson) through a few knots, one
    curve for cyan and one shared by magenta, yellow and black;
  - CMY part of the grid: the Yule-Nielsen modified Neugebauer model (n = 1.5)
    over eight primaries given in L*a*b*, with the ink coverage of node i
    being (i / 5) ^ 0.7;
  - black: the CMY colour scaled toward L*a*b* (0, 0, 0), linearly in L*, a*
    and b*, reaching it at full black;
  - a few nodes that stored renderings pin are set to their exact values.
Every rule the tables must keep is checked before the file is written; the
script fails rather than write a table that breaks one.
"""

import io
import math
import sys

N = 6                   # grid nodes per axis with values of their own
STEP = 65536 // (N - 1)  # 13107
GRID_AXIS = N + 1       # index 6 repeats index 5
MAX_NEIGHBOUR_DIFF = 13056

# Knots (entry, value) of the input curves. Entries 0-5, 125 and 250-255 of
# both curves and entry 128 of the shared curve are pinned; the others set
# the shape.
CYAN_KNOTS = [(0, 0), (1, 194), (2, 390), (3, 584), (4, 780), (5, 974), (60, 12250), (125, 26870),
              (160, 36300), (195, 47300), (225, 58300), (240, 62900), (250, 65283), (251, 65373),
              (252, 65427), (253, 65481), (254, 65517), (255, 65535)]
SHARED_KNOTS = [(0, 0), (1, 170), (2, 340), (3, 512), (4, 682), (5, 856), (60, 10756), (90, 17056),
                (125, 24556), (128, 25300), (160, 34600), (195, 46500), (225, 58400), (240, 62700),
                (250, 64777), (251, 64957), (252, 65119), (253, 65283), (254, 65409), (255, 65535)]

# Neugebauer primaries as 8-bit L*a*b* codes (L8, a8, b8), keyed by which of
# cyan, magenta and yellow are printed.
PRIMARIES = {
    (0, 0, 0): (255, 128, 128),  # paper
    (1, 0, 0): (159, 97, 80),    # cyan
    (0, 1, 0): (122, 211, 125),  # magenta
    (0, 0, 1): (240, 114, 228),  # yellow
    (0, 1, 1): (120, 193, 176),  # red
    (1, 0, 1): (128, 49, 160),   # green
    (1, 1, 0): (66, 150, 75),    # blue
    (1, 1, 1): (45, 137, 123),   # three-colour black
}
YULE_NIELSEN = 1.5
COVERAGE_EXPONENT = 0.7

# Nodes (c, m, y, k) -> (L, a, b) that stored renderings pin.
PINNED_NODES = {
    (0, 0, 0, 0): (65280, 32768, 32768),
    (0, 0, 0, 1): (52224, 32768, 32768),
    (0, 0, 0, 5): (0, 32768, 32768),
    (1, 0, 0, 0): (58624, 30976, 29440),
    (5, 0, 0, 0): (40704, 24832, 20480),
    (0, 5, 0, 0): (31232, 54016, 32000),
    (0, 0, 5, 0): (61440, 29184, 58368),
    (5, 5, 5, 0): (11520, 35072, 31488),
}
A_RANGE = (12544, 54016)  # the a channel spans exactly this
PINNED_CURVE_ENTRIES = {
    0: {0: 0, 1: 194, 2: 390, 3: 584, 4: 780, 5: 974, 125: 26870,
        250: 65283, 251: 65373, 252: 65427, 253: 65481, 254: 65517, 255: 65535},
    1: {0: 0, 1: 170, 2: 340, 3: 512, 4: 682, 5: 856, 125: 24556,
        250: 64777, 251: 64957, 252: 65119, 253: 65283, 254: 65409, 255: 65535},
}


def monotone_cubic(knots):
    """Values at every integer entry between the first and last knot."""
    xs = [float(x) for x, _ in knots]
    ys = [float(y) for _, y in knots]
    n = len(xs)
    d = [(ys[i + 1] - ys[i]) / (xs[i + 1] - xs[i]) for i in range(n - 1)]
    m = [0.0] * n
    m[0], m[-1] = d[0], d[-1]
    for i in range(1, n - 1):
        if d[i - 1] * d[i] <= 0:
            m[i] = 0.0
        else:
            h0, h1 = xs[i] - xs[i - 1], xs[i + 1] - xs[i]
            w1, w2 = 2 * h1 + h0, h1 + 2 * h0
            m[i] = (w1 + w2) / (w1 / d[i - 1] + w2 / d[i])
    out = []
    seg = 0
    for x in range(int(xs[0]), int(xs[-1]) + 1):
        while seg < n - 2 and x > xs[seg + 1]:
            seg += 1
        h = xs[seg + 1] - xs[seg]
        t = (x - xs[seg]) / h
        h00 = (1 + 2 * t) * (1 - t) ** 2
        h10 = t * (1 - t) ** 2
        h01 = t * t * (3 - 2 * t)
        h11 = t * t * (t - 1)
        out.append(h00 * ys[seg] + h10 * h * m[seg] + h01 * ys[seg + 1] + h11 * h * m[seg + 1])
    return out


def make_curve(knots):
    values = [int(math.floor(v + 0.5)) for v in monotone_cubic(knots)]
    for x, y in knots:
        values[x] = y
    return values


def lab_to_xyz(lab):
    L, a, b = lab
    fy = (L + 16) / 116
    fx = fy + a / 500
    fz = fy - b / 200
    return (0.9505 * fx ** 3, fy ** 3, 1.0891 * fz ** 3)


def cube_root(v):
    return math.copysign(abs(v) ** (1.0 / 3.0), v)


def xyz_to_lab(xyz):
    fx = cube_root(xyz[0] / 0.9505)
    fy = cube_root(xyz[1])
    fz = cube_root(xyz[2] / 1.0891)
    return (116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz))


def code_to_lab(code):
    return (code[0] * 100.0 / 255.0, code[1] - 128.0, code[2] - 128.0)


def model_node(c, m, y, k):
    """(L8, a8, b8) codes of a node from the press model."""
    cover = [(i / (N - 1)) ** COVERAGE_EXPONENT for i in (c, m, y)]
    acc = [0.0, 0.0, 0.0]
    for inks, code in PRIMARIES.items():
        w = 1.0
        for j in range(3):
            w *= cover[j] if inks[j] else 1.0 - cover[j]
        xyz = lab_to_xyz(code_to_lab(code))
        for ch in range(3):
            acc[ch] += w * max(xyz[ch], 0.0) ** (1.0 / YULE_NIELSEN)
    L, a, b = xyz_to_lab([v ** YULE_NIELSEN for v in acc])
    s = 1.0 - k / (N - 1)
    L8 = int(math.floor(L * s * 255.0 / 100.0 + 0.5))
    a8 = int(math.floor(a * s + 128.0 + 0.5))
    b8 = int(math.floor(b * s + 128.0 + 0.5))
    return (min(max(L8, 0), 255), min(max(a8, A_RANGE[0] // 256), A_RANGE[1] // 256), min(max(b8, 0), 255))


def grid_index(c, m, y, k):
    return ((c * GRID_AXIS + m) * GRID_AXIS + y) * GRID_AXIS + k


def make_grid():
    grid = [None] * GRID_AXIS ** 4
    for c in range(GRID_AXIS):
        for m in range(GRID_AXIS):
            for y in range(GRID_AXIS):
                for k in range(GRID_AXIS):
                    node = (min(c, N - 1), min(m, N - 1), min(y, N - 1), min(k, N - 1))
                    if node in PINNED_NODES:
                        value = PINNED_NODES[node]
                    else:
                        value = tuple(256 * v for v in model_node(*node))
                    grid[grid_index(c, m, y, k)] = value
    return grid


def check(curves, grid):
    """Every rule the tables keep; raises AssertionError on a break."""
    cyan, shared = curves
    for curve in curves:
        assert len(curve) == 256 and curve[0] == 0 and curve[255] == 65535
        assert all(curve[i] <= curve[i + 1] for i in range(255)), "curve not monotone"
    assert cyan != shared
    for which, pins in PINNED_CURVE_ENTRIES.items():
        for entry, value in pins.items():
            assert curves[which][entry] == value, (which, entry)
    for node, value in PINNED_NODES.items():
        assert grid[grid_index(*node)] == value, node
    values = [v for node in grid for v in node]
    assert all(v % 256 == 0 and 0 <= v <= 65535 for v in values)
    assert min(n[0] for n in grid) == 0 and max(n[0] for n in grid) == 65280
    assert (min(n[1] for n in grid), max(n[1] for n in grid)) == A_RANGE
    largest = 0
    for c in range(GRID_AXIS):
        for m in range(GRID_AXIS):
            for y in range(GRID_AXIS):
                for k in range(GRID_AXIS):
                    here = grid[grid_index(c, m, y, k)]
                    for axis in range(4):
                        idx = [c, m, y, k]
                        if idx[axis] == N:
                            low = list(idx)
                            low[axis] = N - 1
                            assert grid[grid_index(*low)] == here, "index 6 must repeat index 5"
                            continue
                        idx[axis] += 1
                        there = grid[grid_index(*idx)]
                        largest = max(largest, max(abs(here[j] - there[j]) for j in range(3)))
    assert largest == MAX_NEIGHBOUR_DIFF, largest
    # (0, 0, 0, 128): the black curve and node (0, 0, 0, 2) must give L8 156.
    kk = shared[128]
    q, r = kk // STEP, kk % STEP
    base = grid[grid_index(0, 0, 0, q)][0]
    up = grid[grid_index(0, 0, 0, q + 1)][0]
    value = int(min(max((up - base) * r / STEP + base, 0.0), 65535.0))
    level = min(range(256), key=lambda i: (abs(257 * i - value), i))
    assert level == 156, level


def emit(out, curves, grid):
    cyan, shared = curves
    w = out.write
    w("// Generated by tools/cmyktables/make_cmyk_tables.py; do not edit.\n")
    w("// The characterisation behind the colour-managed CMYK to RGB road\n")
    w("// (CmykColorManagement.h): input curves, L*a*b* grid and 8-bit levels.\n")
    w('#include "transformer/transforms/CmykColorManagement.h"\n\n')
    w("namespace Corvane {\n\n")
    w("static_assert(cmykGridSize == %d, \"the grid below has %d nodes per axis and a repeated one\");\n\n" % (N, N))
    w("// Entry i: C, M, Y and K curves.\n")
    w("const uint16_t cmykCurves[256 * 4] = {\n")
    for i in range(0, 256, 4):
        w("   " + "".join(" %d, %d, %d, %d," % (cyan[j], shared[j], shared[j], shared[j]) for j in range(i, i + 4)) + "\n")
    w("};\n\n")
    w("// Node (c, m, y, k): L, a, b; one line per (c, m, y), k = 0 to 6.\n")
    w("const uint16_t cmykLabGrid[7 * 7 * 7 * 7 * 3] = {\n")
    for line in range(0, len(grid), GRID_AXIS):
        w("   " + "".join(" %d, %d, %d," % grid[j] for j in range(line, line + GRID_AXIS)) + "\n")
    w("};\n\n")
    w("const uint16_t labLevels[256] = {\n")
    for i in range(0, 256, 16):
        w("   " + "".join(" %d," % (257 * j) for j in range(i, i + 16)) + "\n")
    w("};\n\n")
    w("}  // namespace Corvane\n")


def main(argv):
    if len(argv) == 2 and not argv[1].startswith("-"):
        target, checking = argv[1], False
    elif len(argv) == 3 and argv[1] == "--check":
        target, checking = argv[2], True
    else:
        sys.stderr.write("usage: make_cmyk_tables.py OUTPUT.cpp | --check COMMITTED.cpp\n")
        return 2
    curves = (make_curve(CYAN_KNOTS), make_curve(SHARED_KNOTS))
    grid = make_grid()
    check(curves, grid)
    text = io.StringIO()
    emit(text, curves, grid)
    if checking:
        with open(target, encoding="ascii") as f:
            if f.read() != text.getvalue():
                sys.stderr.write("%s is not what make_cmyk_tables.py makes\n" % target)
                return 1
        return 0
    with open(target, "w", encoding="ascii", newline="\n") as out:
        out.write(text.getvalue())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
