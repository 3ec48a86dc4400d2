"""Test signals for the loudness normaliser and the true peak of a file by an ideal reconstruction.

    true_peak_model.py make KIND SECONDS OUT.wav   KIND: speech, music, noise or clicks (a tone
                                                   with two loud clicks, at 3 s and 11 s);
                                                   48 kHz stereo float
    true_peak_model.py peak IN.wav                 prints the true peak in dBTP
    true_peak_model.py frames IN.wav               prints the number of frames
    true_peak_model.py diff OUT.wav IN.wav         prints the runs of frames where OUT is not G x IN
                                                   to float rounding (2^-23 of the magnitude), as
                                                   "first last" lines (runs closer than 100 frames
                                                   joined); G from the first second

The true peak is the largest magnitude of the signal interpolated 16 times by zero-padding its
spectrum (band-limited reconstruction), taken in overlapping pieces whose edges are dropped.
"""
import struct
import sys

import numpy as np

RATE = 48000


def read_wav(path):
    data = open(path, "rb").read()
    pos = 12
    fmt = None
    while pos + 8 <= len(data):
        tag, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if tag == b"fmt ":
            fmt = struct.unpack("<HHIIHH", body[:16])
            if fmt[0] == 0xFFFE:  # extensible: the format code leads the sub-format
                fmt = (struct.unpack("<H", body[24:26])[0],) + fmt[1:]
        elif tag == b"data":
            code, channels, _, _, _, bits = fmt
            if code == 3:
                x = np.frombuffer(body, dtype="<f4" if bits == 32 else "<f8").astype(np.float64)
            elif bits == 16:
                x = np.frombuffer(body, dtype="<i2") / 32768.0
            elif bits == 24:
                b = np.frombuffer(body[: len(body) // 3 * 3], dtype=np.uint8).reshape(-1, 3).astype(np.int32)
                v = b[:, 0] | (b[:, 1] << 8) | (b[:, 2] << 16)
                v = np.where(v >= 1 << 23, v - (1 << 24), v)
                x = v / float(1 << 23)
            else:
                x = np.frombuffer(body, dtype="<i4") / float(1 << 31)
            return x.reshape(-1, channels)
        pos += 8 + size + (size & 1)
    raise SystemExit("no data in " + path)


def write_wav(path, x):
    frames, channels = x.shape
    body = x.astype("<f4").tobytes()
    fmt = struct.pack("<HHIIHH", 3, channels, RATE, RATE * 4 * channels, 4 * channels, 32)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(body)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt)
        f.write(b"data" + struct.pack("<I", len(body)) + body)


def true_peak(x, factor=16, piece=1 << 15, edge=1 << 11):
    peak = 0.0
    n = len(x)
    step = piece - 2 * edge
    for start in range(-edge, n, step):
        lo, hi = max(start, 0), min(start + piece, n)
        seg = np.zeros((piece, x.shape[1]))
        seg[lo - start:hi - start] = x[lo:hi]
        spectrum = np.fft.rfft(seg, axis=0)
        up = np.fft.irfft(spectrum, n=piece * factor, axis=0) * factor
        keep = up[edge * factor:(piece - edge) * factor]
        peak = max(peak, float(np.max(np.abs(keep))))
    return 20.0 * np.log10(peak) if peak > 0 else float("-inf")


def make(kind, seconds):
    rng = np.random.default_rng({"speech": 1, "music": 2, "noise": 3, "clicks": 4}[kind])
    n = int(seconds * RATE)
    t = np.arange(n) / RATE
    if kind == "clicks":
        x = 0.05 * np.sin(2 * np.pi * 997.0 * t)[:, None] * np.ones((1, 2))
        for at in (3, 11):
            s = at * RATE
            x[s:s + 240] += 0.2 * np.exp(-np.arange(240) / 40.0)[:, None] * rng.standard_normal((240, 2))
    elif kind == "noise":
        x = 0.1 * rng.standard_normal((n, 2))
    elif kind == "music":
        # chords of harmonic tones over a bass line and a noise bed, with drum hits
        x = np.zeros((n, 2))
        for k, f in enumerate([110.0, 164.8, 220.0, 277.2, 329.6, 440.0, 659.3]):
            for h in range(1, 6):
                phase = rng.uniform(0, 2 * np.pi, 2)
                x += 0.04 / h * np.sin(2 * np.pi * f * h * t[:, None] + phase) * (1 + 0.3 * np.sin(2 * np.pi * (0.1 + 0.07 * k) * t[:, None]))
        x += 0.02 * rng.standard_normal((n, 2))
        beat = int(0.5 * RATE)
        for s in range(0, n - 4800, beat):
            hit = np.exp(-np.arange(4800) / 600.0)[:, None] * rng.standard_normal((4800, 2)) * 0.3
            x[s:s + 4800] += hit
    else:
        # syllables: vowels of eight harmonics, in bursts with pauses, some led
        # by a plosive (a short loud click) that stands far above the voice
        x = np.zeros((n, 2))
        pos = 0
        while pos < n:
            length = min(int(rng.uniform(0.12, 0.35) * RATE), n - pos)
            f0 = rng.uniform(100, 220)
            tt = np.arange(length) / RATE
            pulses = sum(np.sin(2 * np.pi * f0 * h * tt + rng.uniform(0, 2 * np.pi)) / h for h in range(1, 9))
            env = np.sin(np.pi * tt / tt[-1]) ** 2 if length > 1 else np.ones(1)
            burst = rng.uniform(0.06, 0.12) * env * pulses
            if rng.uniform() < 0.3 and length > 240:
                click = np.exp(-np.arange(240) / 40.0) * rng.standard_normal(240)
                burst[:240] += rng.uniform(0.07, 0.14) * click
            x[pos:pos + length, 0] += burst
            x[pos:pos + length, 1] += 0.8 * burst
            pos += length + int(rng.uniform(0.05, 0.4) * RATE)
        x += 0.001 * rng.standard_normal((n, 2))
    return x


def main():
    if sys.argv[1] == "make":
        write_wav(sys.argv[4], make(sys.argv[2], float(sys.argv[3])))
    elif sys.argv[1] == "peak":
        print(repr(true_peak(read_wav(sys.argv[2]))))
    elif sys.argv[1] == "frames":
        print(len(read_wav(sys.argv[2])))
    elif sys.argv[1] == "diff":
        out, inp = read_wav(sys.argv[2]), read_wav(sys.argv[3])
        if out.shape != inp.shape:
            print("shapes", out.shape, inp.shape)
            return
        gain = np.sum(np.abs(out[:RATE])) / np.sum(np.abs(inp[:RATE]))
        want = gain * inp
        bad = np.nonzero(np.max(np.abs(out - want) - 2.0 ** -23 * np.abs(want), axis=1) > 1e-12)[0]
        start = None
        for k, f in enumerate(bad):
            if start is None:
                start = f
            if k + 1 == len(bad) or bad[k + 1] - f > 100:
                print(int(start), int(f))
                start = None

if __name__ == "__main__":
    main()
