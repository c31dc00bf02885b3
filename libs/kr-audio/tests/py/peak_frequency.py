# The frequency of a tone in a recording: raw 16-bit little-endian samples at 48 kHz, one channel
# or the first of `channels`, the first 0.2 s left out. Each 0.2 s piece gets a Hann window and
# numpy's FFT, its peak refined between the neighbouring bins; the median of the pieces is the
# answer, so that a frame a loaded machine dropped (a jump in the wave) spoils one piece, not the
# whole. Prints the frequency in Hz, or "silent".
import sys

import numpy

path, channels = sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 1
x = numpy.fromfile(path, dtype="<i2").astype(numpy.float64)
x = x[: len(x) - len(x) % channels].reshape(-1, channels)[:, 0]
x = x[9600:]
if len(x) < 4800 or numpy.max(numpy.abs(x)) < 100:
    print("silent")
    sys.exit(0)


def peak(piece):
    spectrum = numpy.abs(numpy.fft.rfft(piece * numpy.hanning(len(piece))))
    k = int(numpy.argmax(spectrum[1:-1])) + 1
    a, b, c = numpy.log(spectrum[k - 1 : k + 2] + 1e-12)
    shift = 0.5 * (a - c) / (a - 2 * b + c)
    return (k + shift) * 48000 / len(piece)


size = 9600
pieces = [x[i : i + size] for i in range(0, len(x) - size + 1, size)]
found = [peak(p) for p in pieces if numpy.max(numpy.abs(p)) >= 100]
if not found:
    print("silent")
    sys.exit(0)
print("%.3f" % float(numpy.median(found)))
