"""Reads and writes PNGs with the pure-Python png module, as an independent PNG codec.

read PNG          prints "width height planes bitdepth", the chunk types in order, and the
                  pixels as hex, 8 bits per sample, one line each.
write FOLDER      writes PNGs of several colour types and depths, each NAME.png beside
                  NAME.want holding "layout width height" and the 8-bit pixels it must decode to.
"""

import binascii
import os
import sys

import png


def read(path):
    reader = png.Reader(filename=path)
    chunks = [t.decode() for t, _ in png.Reader(filename=path).chunks()]
    width, height, rows, info = reader.read_flat()
    if info["bitdepth"] != 8:
        raise SystemExit("not 8-bit: %d" % info["bitdepth"])
    print(width, height, info["planes"], info["bitdepth"])
    print(" ".join(chunks))
    print(binascii.hexlify(bytes(rows)).decode())


def sample(x, y, c, mod=256):
    return (x * 37 + y * 101 + c * 59 + x * y) % mod


def write(folder):
    cases = []
    w, h = 7, 5
    # 16-bit RGBA: each sample v * 257, so cutting to 8 bits gives v whichever way it is done.
    rows = [[sample(x, y, c) * 257 for x in range(w) for c in range(4)] for y in range(h)]
    want = bytes(sample(x, y, c) for y in range(h) for x in range(w) for c in range(4))
    cases.append(("rgba16", dict(greyscale=False, alpha=True, bitdepth=16), rows, "rgba", want))
    # 16-bit gray.
    rows = [[sample(x, y, 0) * 257 for x in range(w)] for y in range(h)]
    want = bytes(sample(x, y, 0) for y in range(h) for x in range(w))
    cases.append(("gray16", dict(greyscale=True, bitdepth=16), rows, "gray", want))
    # 2-bit gray expands to 8 bits: 0, 85, 170, 255.
    rows = [[sample(x, y, 0, 4) for x in range(w)] for y in range(h)]
    want = bytes(sample(x, y, 0, 4) * 85 for y in range(h) for x in range(w))
    cases.append(("gray2", dict(greyscale=True, bitdepth=2), rows, "gray", want))
    # 8-bit gray + alpha stays as it is.
    rows = [[sample(x, y, c) for x in range(w) for c in range(2)] for y in range(h)]
    want = bytes(sample(x, y, c) for y in range(h) for x in range(w) for c in range(2))
    cases.append(("ga8", dict(greyscale=True, alpha=True, bitdepth=8), rows, "gray_alpha", want))
    rows = [[sample(x, y, c) * 257 for x in range(w) for c in range(2)] for y in range(h)]
    cases.append(("ga16", dict(greyscale=True, alpha=True, bitdepth=16), rows, "gray_alpha", want))
    # A palette without transparency decodes to RGB; with it, to RGBA.
    palette = [(i * 16, 255 - i * 16, (i * 91) % 256) for i in range(16)]
    rows = [[sample(x, y, 0, 16) for x in range(w)] for y in range(h)]
    want = bytes(v for y in range(h) for x in range(w) for v in palette[sample(x, y, 0, 16)])
    cases.append(("palette", dict(palette=palette, bitdepth=4), rows, "rgb", want))
    palette_a = [p + ((i * 17) % 256,) for i, p in enumerate(palette)]
    want = bytes(v for y in range(h) for x in range(w) for v in palette_a[sample(x, y, 0, 16)])
    cases.append(("palette_alpha", dict(palette=palette_a, bitdepth=4), rows, "rgba", want))
    for name, opts, rows, layout, want in cases:
        with open(os.path.join(folder, name + ".png"), "wb") as f:
            png.Writer(w, h, **opts).write(f, rows)
        with open(os.path.join(folder, name + ".want"), "wb") as f:
            f.write(("%s %d %d\n" % (layout, w, h)).encode() + want)


if __name__ == "__main__":
    if sys.argv[1] == "read":
        read(sys.argv[2])
    else:
        write(sys.argv[2])
