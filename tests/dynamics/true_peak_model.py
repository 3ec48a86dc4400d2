"""The ideal band-limited reconstruction's peak, worked out with numpy's FFT.

    true_peak_model.py IN.raw CHANNELS FACTOR

IN.raw holds interleaved little-endian doubles. Each channel, with silence of 8192 samples on
both sides, is interpolated FACTOR times by zero-padding its spectrum (the Nyquist bin split
evenly over both ends); the largest magnitude over the points from half a frame before the first
sample to half a frame after the last is printed per channel, one line each, in dB.
"""
import sys

import numpy as np


def ideal_peak(x, factor):
    pad = 8192
    n = len(x) + 2 * pad
    n += n % 2
    y = np.zeros(n)
    y[pad:pad + len(x)] = x
    spectrum = np.fft.rfft(y)
    wide = np.zeros(n * factor // 2 + 1, dtype=complex)
    wide[:n // 2 + 1] = spectrum
    wide[n // 2] *= 0.5
    z = np.fft.irfft(wide, n * factor) * factor
    start = pad * factor - factor // 2
    stop = (pad + len(x)) * factor - factor // 2
    return np.max(np.abs(z[start:stop]))


def main():
    data = np.fromfile(sys.argv[1], dtype="<f8")
    channels, factor = int(sys.argv[2]), int(sys.argv[3])
    for c in range(channels):
        print("%.6f" % (20.0 * np.log10(ideal_peak(data[c::channels], factor))))


main()
