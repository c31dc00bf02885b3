# The strongest frequency of a recording: raw 16-bit little-endian samples at 48 kHz, one channel
# or the first of `channels`, the first 0.2 s left out, a Hann window and numpy's FFT, the peak
# refined between its neighbouring bins. Prints the frequency in Hz, or "silent".
import sys

import numpy

path, channels = sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 1
x = numpy.fromfile(path, dtype="<i2").astype(numpy.float64)
x = x[: len(x) - len(x) % channels].reshape(-1, channels)[:, 0]
x = x[9600:]
if len(x) < 4800 or numpy.max(numpy.abs(x)) < 100:
    print("silent")
    sys.exit(0)
spectrum = numpy.abs(numpy.fft.rfft(x * numpy.hanning(len(x))))
k = int(numpy.argmax(spectrum[1:-1])) + 1
a, b, c = numpy.log(spectrum[k - 1 : k + 2] + 1e-12)
shift = 0.5 * (a - c) / (a - 2 * b + c)
print("%.3f" % ((k + shift) * 48000 / len(x)))
