# The frequency of a tone in a recording: raw 16-bit little-endian samples at 48 kHz, one channel
# or the first of `channels`, the first 0.2 s left out. Each cycle's length is taken between two
# rising zero crossings (placed between samples by linear interpolation) where the wave is loud;
# the answer is 48,000 over the median length. A loaded machine's dropped or late frames (a jump
# in the wave, a gap of silence) spoil the few cycles they touch, never the whole, as they would
# a Fourier transform of the piece holding them. Prints the frequency in Hz, or "silent".
import sys

import numpy

path, channels = sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 1
x = numpy.fromfile(path, dtype="<i2").astype(numpy.float64)
x = x[: len(x) - len(x) % channels].reshape(-1, channels)[:, 0]
x = x[9600:]

# Rising crossings: a sample below zero followed by one at or above it.
i = numpy.nonzero((x[:-1] < 0) & (x[1:] >= 0))[0]
at = i + (-x[i]) / (x[i + 1] - x[i])
lengths = numpy.diff(at)
# A cycle counts where the wave is loud on both sides of it: silence and its noise are left out.
loud = numpy.array([numpy.max(numpy.abs(x[int(a) : int(b) + 1])) >= 1000 for a, b in zip(at[:-1], at[1:])],
                   dtype=bool)
lengths = lengths[loud] if len(lengths) else lengths
if len(lengths) < 100:
    print("silent")
    sys.exit(0)
print("%.3f" % (48000.0 / float(numpy.median(lengths))))
