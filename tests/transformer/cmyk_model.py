#!/usr/bin/env python3
"""An independent model of the last two steps of the colour-managed CMYK road
(8-bit L*a*b* codes to RGB, and the nearest 16-bit level), compared byte for
byte with what the library computes, over every input:

    cmyk_model.py CMYKDUMP SCRATCHDIR

Standard library only; written from the rules, not from the library's code.
"""

import os
import sys
import subprocess

GAMMA = 0.45454545454545453  # the double nearest to 1 / 2.2
LEVEL_FIRST, LEVEL_LAST = -1024, 66559


def nearest_level(v, levels):
    lo, hi = 0, len(levels) - 1
    while hi - lo != 1:
        mid = (hi + lo) // 2
        if v > levels[mid]:
            lo = mid
        else:
            hi = mid
    return hi if levels[hi] - v < v - levels[lo] else lo


def encode(v):
    return 0 if v <= 0.0 else 255 if v >= 1.0 else int(255 * v ** GAMMA)


def lab_to_rgb_all():
    """R, G, B of every code, l slowest and b fastest."""
    out = bytearray(256 * 256 * 256 * 3)
    for l in range(256):
        fy = (l * 100 / 255 + 16) / 116
        Y = fy * fy * fy
        Xs = [0.9505 * (f * f * f) for f in [fy + (a - 128) / 500 for a in range(256)]]
        Zs = [1.0891 * (f * f * f) for f in [fy - (b - 128) / 200 for b in range(256)]]
        for a, X in enumerate(Xs):
            r0 = 3.5058 * X - 1.7397 * Y
            g0 = -1.069 * X + 1.9778 * Y
            b0 = 0.0563 * X - 0.197 * Y
            at = (l * 256 + a) * 768
            out[at:at + 768:3] = bytes([encode(v) for v in [r0 - 0.544 * Z for Z in Zs]])
            out[at + 1:at + 768:3] = bytes([encode(v) for v in [g0 + 0.0352 * Z for Z in Zs]])
            out[at + 2:at + 768:3] = bytes([encode(v) for v in [b0 + 1.0501 * Z for Z in Zs]])
    return out


def first_difference(ours, model):
    for i, (x, y) in enumerate(zip(ours, model)):
        if x != y:
            return i
    return min(len(ours), len(model))


def main(argv):
    dump, scratch = argv[1], argv[2]
    os.makedirs(scratch, exist_ok=True)
    failures = 0

    levels = [257 * i for i in range(256)]
    path = os.path.join(scratch, "nearest-level.bin")
    subprocess.run([dump, "nearest-level", path], check=True)
    ours = open(path, "rb").read()
    model = bytes(nearest_level(v, levels) for v in range(LEVEL_FIRST, LEVEL_LAST + 1))
    if ours != model:
        i = first_difference(ours, model)
        print("nearestLevel differs at value %d: ours %r, model %r" % (LEVEL_FIRST + i, ours[i:i + 1], model[i:i + 1]))
        failures += 1

    path = os.path.join(scratch, "lab-to-rgb.bin")
    subprocess.run([dump, "lab-to-rgb", path], check=True)
    ours = open(path, "rb").read()
    model = lab_to_rgb_all()
    if ours != model:
        i = first_difference(ours, model)
        code = i // 3
        print("labToRgb differs at L*a*b* code (%d, %d, %d), channel %d: ours %r, model %r" %
              (code >> 16, (code >> 8) & 255, code & 255, i % 3, ours[i:i + 1], model[i:i + 1]))
        failures += 1
    for name in ("nearest-level.bin", "lab-to-rgb.bin"):
        os.remove(os.path.join(scratch, name))
    if failures == 0:
        print("nearestLevel over %d values and labToRgb over 256^3 codes agree" % (LEVEL_LAST - LEVEL_FIRST + 1))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
