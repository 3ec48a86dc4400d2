// Characteristics files: the impulse response and the magnitude response of one configured
// filter as text, for plotting. The FIR, IIR and resampler files are written instead of a run;
// the adaptive filter's after it, from its final weights.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "config/settings.h"

// Lines of a magnitude file: a logarithmic grid of 0.5 dB steps from 1/1000 of `nyquist` up to
// just below it.
constexpr int kChrLines = 120;

// Frequency of magnitude line k: 10^(lv / 20) x nyquist with lv = -60 + 0.5 k.
double chr_frequency(int k, uint32_t nyquist);

// Writes h[0 .. count) to `imp_path` ("%4d %lf" per value) and the magnitude of its DTFT at the
// grid frequencies to `chr_path` ("%5d %lf": whole hertz, dB; a zero magnitude is "-inf"), rate
// being the rate h runs at. An empty path skips that file. Each written file's path is printed;
// a file that cannot be opened, written or closed is reported by name and the other one is still
// tried, except that a magnitude file that cannot be opened ends the writer. False after any
// such failure.
bool chr_write(const std::string& imp_path, const std::string& chr_path, const double* h, size_t count, double rate,
               uint32_t nyquist);

// The FIR instance that -firchr shows: the filter in front of the silence detector, else the
// band filter, else the equaliser; -1 when none of them is on.
int chr_fir_use(const FilterSettings& s);
// The IIR instance that -iirchr shows: the first of the Butterworth filter, the emphasis, the low
// and the high shelf and the peaking equaliser that is on; -1 when none is.
int chr_iir_use(const FilterSettings& s);

// True when -firchr, -iirchr or -rsmpchr asks for files instead of a run.
bool chr_mode_requested(const RunOptions& r);
// After the stage chain is initialised: writes the files of the first requested of -firchr,
// -iirchr, -rsmpchr into the folder `prefix` (ending in "/"). A request without its filter is
// refused with a message. False after any failure.
bool chr_write_mode(const Config& c, const std::string& prefix);
// After a run with the adaptive filter: its final weights per channel into `prefix`.
bool chr_write_adp(const Config& c, const std::string& prefix);
