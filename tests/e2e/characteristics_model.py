"""The magnitude lines of a characteristics file worked out independently with numpy.

    characteristics_model.py H.raw RATE NYQUIST OUT.txt

H.raw holds the filter's coefficients as little-endian doubles, RATE is the rate they run at.
OUT.txt receives one line "F DB" per frequency of the grid (0.5 dB steps from 1/1000 of
NYQUIST, 120 of them): F truncated to whole hertz, DB = 20 log10 |H(F)| in full precision.
"""
import sys

import numpy as np


def main():
    h = np.fromfile(sys.argv[1], dtype="<f8")
    rate, nyquist = float(sys.argv[2]), int(sys.argv[3])
    n = np.arange(len(h))
    with open(sys.argv[4], "w") as out:
        for k in range(120):
            f = 10.0 ** ((-60.0 + 0.5 * k) / 20.0) * nyquist
            response = np.sum(h * np.exp(-2j * np.pi * f / rate * n))
            with np.errstate(divide="ignore"):
                db = 20.0 * np.log10(np.abs(response))
            out.write(f"{int(f)} {db!r}\n")


if __name__ == "__main__":
    main()
