// Characteristics files: the impulse response and the magnitude response of one configured
// filter as text, for plotting. The FIR, IIR and resampler files are written instead of a run;
// the adaptive filter's after it, from its final weights.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "stage/settings.h"

class AdaptiveFilter;

// Lines of a magnitude file: a logarithmic grid of 0.5 dB steps from 1/1000 of `nyquist` up to
// just below it.
constexpr int kChrLines = 120;

// Frequency of magnitude line k: 10^(lv / 20) x nyquist with lv = -60 + 0.5 k.
double chr_frequency(int k, uint32_t nyquist);

// 20 log10 |H(f)| of the coefficients h[0 .. count) running at `rate`: the magnitude of their
// discrete-time Fourier transform at f Hz, summed directly (-inf for a zero).
double chr_magnitude_db(const double* h, size_t count, double f, double rate);

// Writes h[0 .. count) to `imp_path` ("%4d %lf" per value) and the magnitude of its DTFT at the
// grid frequencies to `chr_path` ("%5d %lf": whole hertz, dB; a zero magnitude is "-inf"), rate
// being the rate h runs at. An empty path skips that file. Each written file's path is printed;
// a file that cannot be opened, written or closed is reported by name and the other one is still
// tried, except that a magnitude file that cannot be opened ends the writer. False after any
// such failure.
bool chr_write(const std::string& imp_path, const std::string& chr_path, const double* h, size_t count, double rate,
               uint32_t nyquist);

// The FIR filters in chain order, and the IIR filters.
enum ChrFir : int { kChrFirNone = -1, kChrFirNosound, kChrFirBand, kChrFirEq };
enum ChrIir : int {
    kChrIirNone = -1,
    kChrIirButterworth,
    kChrIirEmphasis,
    kChrIirLowShelf,
    kChrIirHighShelf,
    kChrIirPeak,
    kChrIirCount
};
// The FIR filter that -firchr shows: the filter in front of the silence detector, else the
// band filter, else the equaliser; kChrFirNone when none of them is on.
int chr_fir_use(const FilterSettings& s);
// The IIR filter that -iirchr shows: the first of the Butterworth filter, the emphasis, the low
// and the high shelf and the peaking equaliser that is on; kChrIirNone when none is.
int chr_iir_use(const FilterSettings& s);

// One filter stage as its characteristics show it: the coefficients (for an IIR stage the first
// samples of its impulse response) and the rate they run at.
struct ChrFilter {
    std::string name;
    std::vector<double> h;
    double rate = 0.0;
};

// True when any filter stage is on: the filter in front of the silence detector, the adaptive
// filter, the FIR band filter and equaliser, the IIR filter, emphasis, shelving and peaking
// equalisers, the resampler.
bool chr_any_filter_on(const FilterSettings& s);
// Every filter stage that is on, in chain order, as channel 0 runs it (the adaptive filter `adp`,
// null when it did not run, with its current weights). The FIR and IIR filters are designed
// from the settings as their stages design them; the IIR impulse responses start from cleared
// histories.
std::vector<ChrFilter> chr_active_filters(const Config& c, const AdaptiveFilter* adp);

// True when -firchr, -iirchr or -rsmpchr asks for files instead of a run.
bool chr_mode_requested(const RunOptions& r);
// After the stage chain is initialised: writes the files of the first requested of -firchr,
// -iirchr, -rsmpchr into the folder `prefix` (ending in "/"). A request without its filter is
// refused with a message. False after any failure.
bool chr_write_mode(const Config& c, const std::string& prefix);
// After a run with the adaptive filter: its final weights per channel into `prefix`.
bool chr_write_adp(const Config& c, const std::string& prefix, const AdaptiveFilter& filter);
