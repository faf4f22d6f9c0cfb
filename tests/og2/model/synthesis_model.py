#!/usr/bin/env python3
"""An independent float32 model of the generation-2 wavelet reconstruction.

Reads the sub-bands of an image and the decoder's reconstruction of it from
a file written by the test, rebuilds the image with NumPy (inverse CDF 9/7
lifting, whole-sample symmetric extension, columns then rows, level by
level) and exits 0 only when every sample equals the decoder's bit for bit.

File (native byte order): int32 width, height, levels; per sub-band, in file
order: int32 w, h, then h x w float32; then int32 width, height and the
decoder's height x width float32 samples.
"""
import sys

import numpy as np

f32 = np.float32
DELTA = f32(0.4435068368911743)
GAMMA = f32(0.8829110860824585)
BETA = f32(0.05298011749982834)
ALPHA = f32(1.586134433746338)


def reflect(p, n):
    while p < 0 or p >= n:
        if p < 0:
            p = -p
        if p >= n:
            p = 2 * (n - 1) - p
    return p


def synth(s, d):
    """Signal along axis 0 from its low half s and high half d."""
    ls, hs = s.shape[0], d.shape[0]
    n = ls + hs
    e = 4
    ks = range(-e, max(ls, hs) + e)
    S = s[[reflect(2 * k, n) // 2 for k in ks]]
    D = d[[(reflect(2 * k + 1, n) - 1) // 2 for k in ks]]
    s1 = S.copy()
    s1[1:] = S[1:] - DELTA * (D[:-1] + D[1:])
    d1 = D.copy()
    d1[:-1] = D[:-1] - GAMMA * (s1[:-1] + s1[1:])
    s0 = s1.copy()
    s0[1:] = s1[1:] + BETA * (d1[:-1] + d1[1:])
    d0 = d1.copy()
    d0[:-1] = d1[:-1] + ALPHA * (s0[:-1] + s0[1:])
    x = np.empty((n,) + s.shape[1:], f32)
    x[0::2] = s0[e:e + ls]
    x[1::2] = d0[e:e + hs]
    return x


def main(path):
    raw = open(path, "rb").read()
    pos = 0

    def ints(k):
        nonlocal pos
        v = np.frombuffer(raw, np.int32, k, pos)
        pos += 4 * k
        return [int(x) for x in v]

    def plane(w, h):
        nonlocal pos
        v = np.frombuffer(raw, f32, w * h, pos).reshape(h, w)
        pos += 4 * w * h
        return v

    width, height, levels = ints(3)
    bands = []
    for _ in range(3 * levels + 1):
        w, h = ints(2)
        bands.append(plane(w, h))
    w, h = ints(2)
    ours = plane(w, h)

    image = bands[0]
    for k in range(levels):
        hl, lh, hh = bands[3 * k + 1:3 * k + 4]
        low = synth(image, lh)
        high = synth(hl, hh)
        image = synth(low.T.copy(), high.T.copy()).T
    if image.shape != ours.shape:
        print("shape", image.shape, "against", ours.shape)
        return 1
    differ = np.count_nonzero(image.view(np.uint32) != ours.view(np.uint32))
    if differ:
        print(differ, "of", image.size, "samples differ; largest",
              float(np.max(np.abs(image.astype(np.float64) - ours))))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
