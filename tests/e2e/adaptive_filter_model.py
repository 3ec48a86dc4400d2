"""The adaptive filter worked out independently, sample by sample, with numpy.

    adaptive_filter_model.py IN.wav OUT.raw LEVEL TAP DELAY_MS DB TRAIN_FRAMES [WEIGHTS.raw]

IN.wav is a 16-bit PCM file (one or two channels). OUT.raw receives the expected output as
interleaved little-endian doubles (full scale 1.0). TRAIN_FRAMES frames from the start are
used for training first (0: none); the weights then stay, the history starts empty, and the
whole input is filtered. WEIGHTS.raw, when given, receives the final weights of each channel
(channel 0 first, the weight of the newest sample of the window last), as little-endian doubles.
"""
import struct
import sys

import numpy as np


def bessel_i0(x):
    t = x * 0.5
    s, fact = 0.0, 1.0
    for k in range(1, 20):
        fact *= k
        term = t ** k / fact
        s += term * term
    return s + 1.0


def kaiser_beta(db):
    if db < -50.0:
        return 0.1102 * (-db - 8.7)
    if db < -21.0:
        return 0.5842 * (-db - 21.0) ** 0.4 + 0.0788 * (-db - 21.0)
    return 0.0


def read_pcm16(path):
    data = open(path, "rb").read()
    assert data[0:4] == b"RIFF" and data[8:12] == b"WAVE"
    pos, channels, rate, samples = 12, 0, 0, None
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if cid == b"fmt ":
            _, channels, rate = struct.unpack("<HHI", body[:8])
        elif cid == b"data":
            samples = np.frombuffer(body, dtype="<i2").astype(np.float64) / 32767.0
        pos += 8 + size + (size & 1)
    return samples.reshape(-1, channels), rate


class Predictor:
    def __init__(self, level, tap, delay, db):
        self.L, self.H = tap, tap + delay
        m, mu0, beta = tap // 2, 2.0 / tap * level, kaiser_beta(db)
        self.mu = np.empty(tap)
        for i in range(-m, m + 1):
            r = 2.0 * i / (tap - 1)
            self.mu[m + i] = bessel_i0(beta * np.sqrt(1.0 - r * r)) * mu0 / bessel_i0(beta)
        self.w = np.zeros(tap)
        self.clear_history()

    def clear_history(self):
        self.hist = np.zeros(self.H)
        self.p = 0

    def run(self, x):
        L, H, hist, w, mu = self.L, self.H, self.hist, self.w, self.mu
        p = self.p
        a = np.array([hist[(j + p) % H] for j in range(L)])
        y = np.empty(len(x))
        for i, v in enumerate(x):
            hist[p] = v
            e = v - float(np.dot(a, w))
            y[i] = e
            w += a * mu * e
            p = (p + 1) % H
            a[:-1] = a[1:]
            a[-1] = hist[(L + p - 1) % H]
        self.p = p
        return y


def main():
    src, dst = sys.argv[1], sys.argv[2]
    level, tap, delay_ms, db, train = (float(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]),
                                       float(sys.argv[6]), int(sys.argv[7]))
    x, rate = read_pcm16(src)
    delay = int(delay_ms * rate * 0.001)
    out = np.empty_like(x)
    weights = []
    for c in range(x.shape[1]):
        f = Predictor(level, tap, delay, db)
        if train > 0:
            f.run(x[:train, c])
            f.clear_history()
        out[:, c] = f.run(x[:, c])
        weights.append(f.w)
    out.astype("<f8").tofile(dst)
    if len(sys.argv) > 8:
        np.concatenate(weights).astype("<f8").tofile(sys.argv[8])


if __name__ == "__main__":
    main()
