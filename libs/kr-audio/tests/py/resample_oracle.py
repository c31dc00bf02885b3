# An independent resampler for one mono signal: scipy's windowed-sinc design, the history primed
# with the first sample, numpy's convolution and linear interpolation.
# Input: "from to" on the first line, then one float per line. Output: the taps on one line
# (empty when the rate goes up), then the resampled samples, one per line.
import sys

import numpy
import scipy.signal

lines = sys.stdin.read().split("\n")
rate_from, rate_to = (int(v) for v in lines[0].split())
x = numpy.array([float(v) for v in lines[1:] if v], dtype=numpy.float64)
ratio = rate_from / rate_to
taps = numpy.array([])
if rate_from > rate_to:
    t = int(numpy.ceil(21 * ratio)) | 1
    fc = 0.5 / ratio
    taps = scipy.signal.firwin(t, 2 * fc, window="hamming")
    primed = numpy.concatenate([numpy.full(t - 1, x[0]), x])
    x = numpy.convolve(primed, taps, mode="valid")
n = len(x)
positions = []
p = 0.0
while int(numpy.floor(p)) + 1 < n:
    positions.append(p)
    p += ratio
out = numpy.interp(positions, numpy.arange(n), x)
print(" ".join(repr(float(v)) for v in taps))
for v in out:
    print(repr(float(v)))
