/*
 * Parses the FIR options from the cursor into the shared Config and later prints those settings to
 * stderr. Numbers outside their range are clamped rather than refused, and the option functions
 * always return true, so only check_fir_lengths can fail here. Arguments are consumed strictly in
 * reading order. The reports belong after option parsing, and report_fir_filter also writes: it
 * puts the band edges in order.
 */
#include "filters/fir_options.h"

#include <cstdio>

#include "filters/fir_design.h"
#include "filters/fir_eq.h"

namespace {

// Negative input becomes 0 before the cast; otherwise -1 would turn into 4294967295.
uint32_t frequency(OptionCursor& cur)
{
    const int32_t f = cur.integer();
    return f < 0 ? 0u : static_cast<uint32_t>(f);
}

// The value is a negative gain, so the sign matters: -80 is kept, while 80 is clamped to -20.
double attenuation(OptionCursor& cur)
{
    return clamp_value(cur.real(), -200.0, -20.0);
}

// Stops after ten levels whatever `count` says, so further numbers stay unread on the cursor.
void read_levels(OptionCursor& cur, Config& c, uint32_t count)
{
    for (uint32_t i = 0; i < count && i < 10; ++i)
        c.fs.fir_eq_level[i] = clamp_value(cur.real(), -24.0, 24.0);
}

// tap db Q l1 ... lN
void read_eq_detail(OptionCursor& cur, Config& c)
{
    // fir_eq_bands must be set before this call, because it decides how many levels are taken from
    // the cursor.
    c.fs.fir_eq = 1;
    // Even lengths pass here, such as 256; check_fir_lengths refuses them later.
    c.fs.fir_eq_length = static_cast<uint32_t>(clamp_value(cur.integer(), 4, 8191));
    c.fs.fir_eq_db = attenuation(cur);
    const double q = cur.real();
    c.fs.fir_eq_q = q < 0.01 ? 0.01 : q;
    read_levels(cur, c, c.fs.fir_eq_bands);
}

void set_band(Config& c, uint32_t type, uint32_t f1, uint32_t f2)
{
    c.fs.fir_type = type;
    c.fs.fir_freq1 = f1;
    c.fs.fir_freq2 = f2;
}

}  // namespace

// fir_freq2 keeps its earlier value, since a low-pass uses one edge.
bool opt_fir_lpf(OptionCursor& cur, Config& c)
{
    c.fs.fir_type = kFilterLowPass;
    c.fs.fir_freq1 = frequency(cur);
    return true;
}

bool opt_fir_hpf(OptionCursor& cur, Config& c)
{
    c.fs.fir_type = kFilterHighPass;
    c.fs.fir_freq1 = frequency(cur);
    return true;
}

bool opt_fir_bpf(OptionCursor& cur, Config& c)
{
    // The first edge is read in its own statement because C++ leaves the evaluation order of call
    // arguments open; two reads inside the call could swap the edges.
    const uint32_t f1 = frequency(cur);
    set_band(c, kFilterBandPass, f1, frequency(cur));
    return true;
}

bool opt_fir_bsf(OptionCursor& cur, Config& c)
{
    const uint32_t f1 = frequency(cur);
    set_band(c, kFilterBandStop, f1, frequency(cur));
    return true;
}

bool opt_firdb(OptionCursor& cur, Config& c)
{
    c.fs.fir_db = attenuation(cur);
    return true;
}

bool opt_firln(OptionCursor& cur, Config& c)
{
    c.fs.fir_length = static_cast<uint32_t>(clamp_value(cur.integer(), 3, 8191));
    return true;
}

bool opt_firchr(OptionCursor&, Config& c)
{
    c.run.firchr = true;
    return true;
}

bool opt_fir_eq(OptionCursor& cur, Config& c)
{
    // Length, loss and Q keep whatever the configuration already holds, as does the band count.
    c.fs.fir_eq = 1;
    read_levels(cur, c, c.fs.fir_eq_bands);
    return true;
}

bool opt_fir_eq_detail(OptionCursor& cur, Config& c)
{
    read_eq_detail(cur, c);
    return true;
}

bool opt_fir_eq3(OptionCursor& cur, Config& c)
{
    // Replaces the whole equaliser setup, so a length, loss or Q given earlier is lost.
    c.fs.fir_eq = 1;
    c.fs.fir_eq_bands = 3;
    c.fs.fir_eq_length = 255;
    c.fs.fir_eq_db = -60.0;
    c.fs.fir_eq_q = 0.643;
    read_levels(cur, c, 3);
    return true;
}

bool opt_fir_eq3_detail(OptionCursor& cur, Config& c)
{
    // Must come before read_eq_detail, which reads as many levels as this says.
    c.fs.fir_eq_bands = 3;
    read_eq_detail(cur, c);
    return true;
}

bool report_fir_filter(Config& c)
{
    FilterSettings& fs = c.fs;
    if (fs.fir_type == kFilterOff)
        return true;
    std::fprintf(stderr, "\n");
    std::fprintf(stderr, "FIR filter: ");
    switch (fs.fir_type) {
    case kFilterLowPass:
        std::fprintf(stderr, "LPF\n");
        break;
    case kFilterHighPass:
        std::fprintf(stderr, "HPF\n");
        break;
    case kFilterBandPass:
        std::fprintf(stderr, "BPF\n");
        break;
    case kFilterBandStop:
        std::fprintf(stderr, "BSF\n");
        break;
    default:
        break;
    }
    std::fprintf(stderr, "length = %d, ", static_cast<int>(fs.fir_length));
    // Half of length - 1 samples, in milliseconds: 255 taps at 44100 Hz give 127 samples, and 254
    // * 500 / 44100 = 2.88 msec.
    std::fprintf(stderr, "delay = %d(%.2lf msec), ", static_cast<int>((fs.fir_length - 1) / 2),
                 (fs.fir_length - 1) * 500.0 / c.input.sample_rate);
    std::fprintf(stderr, "loss = %.2lf db, ", fs.fir_db);
    // Reversed edges are not swapped: 8000 and 200 become 8000 and 8000. This is skipped when the
    // filter is off, as the function has returned by then.
    if (fs.fir_freq1 > fs.fir_freq2)
        fs.fir_freq2 = fs.fir_freq1;
    if (fs.fir_type == kFilterLowPass || fs.fir_type == kFilterHighPass) {
        std::fprintf(stderr, "%d hz\n", static_cast<int>(fs.fir_freq1));
    } else {
        std::fprintf(stderr, "%d hz - ", static_cast<int>(fs.fir_freq1));
        std::fprintf(stderr, "%d hz\n", static_cast<int>(fs.fir_freq2));
    }
    return true;
}

bool report_fir_eq(Config& c)
{
    const FilterSettings& fs = c.fs;
    if (!fs.fir_eq)
        return true;
    // The same limit of ten as in read_levels, applied before the centres are looked up so that
    // both loops stay within it.
    const uint32_t bands = fs.fir_eq_bands > 10 ? 10 : fs.fir_eq_bands;
    const double* centres = fir_eq_centres(bands);
    std::fprintf(stderr, "\n");
    std::fprintf(stderr, "FIR-EQ:\n");
    std::fprintf(stderr, "length = %d, ", static_cast<int>(fs.fir_eq_length));
    std::fprintf(stderr, "delay = %d(%.2lf msec), ", static_cast<int>((fs.fir_eq_length - 1) / 2),
                 (fs.fir_eq_length - 1) * 500.0 / c.input.sample_rate);
    std::fprintf(stderr, "loss = %.2lf db, ", fs.fir_eq_db);
    std::fprintf(stderr, "Q = %.2lf\n", fs.fir_eq_q);
    std::fprintf(stderr, "freq.: ");
    for (uint32_t i = 0; i < bands; ++i)
        std::fprintf(stderr, "%6.0lf ", centres[i]);
    std::fprintf(stderr, "\nlevel: ");
    // Levels are printed without decimals, so 2.6 dB shows as 3.
    for (uint32_t i = 0; i < bands; ++i)
        std::fprintf(stderr, "%6.0lf ", fs.fir_eq_level[i]);
    std::fprintf(stderr, "\n");
    return true;
}

bool check_fir_lengths(Config& c)
{
    // An odd length has a middle tap and thus a whole-sample delay: 255 gives 127, where 256 would
    // give 127.5.
    if (c.fs.fir_length % 2 == 0 || c.fs.fir_eq_length % 2 == 0) {
        std::fprintf(stderr, "\nLength of FIR filter must be odd number.\n");
        return false;
    }
    return true;
}
