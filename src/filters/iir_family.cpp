#include "filters/iir_family.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "filters/fir_design.h"
#include "filters/iir.h"
#include "filters/iir_eq.h"

namespace {

using S = FilterSettings;

const OptionRow kButterworthRows[] = {
    {.word = "-iir_lpf", .sets = {set<&S::iir_type, kFilterLowPass>}, .args = {integer<&S::iir_freq1>(0)},
     .usage = "f : IIR low pass filter"},
    {.word = "-iir_hpf", .sets = {set<&S::iir_type, kFilterHighPass>}, .args = {integer<&S::iir_freq1>(0)},
     .usage = "f : IIR  high pass filter"},
    {.word = "-iir_bpf",
     .sets = {set<&S::iir_type, kFilterBandPass>},
     .args = {integer<&S::iir_freq1>(0), integer<&S::iir_freq2>(0)},
     .usage = "f1 f2 : IIR band pass filter"},
};

const OptionRow kEqRows[] = {
    // -demp and -emp share one stage: the later wins (whole-number signs: clang 14 takes no
    // floating-point template arguments)
    {.word = "-demp", .sets = {set<&S::emp, 1>, set<&S::emp_sign, 1>}, .usage = ": de-emphasis (50/15ms)"},
    {.word = "-emp", .sets = {set<&S::emp, 1>, set<&S::emp_sign, -1>}, .usage = ": emphasis (50/15ms)"},
    {.word = "-sveq_l",
     .sets = {set<&S::sveq_l, 1>},
     .args = {integer<&S::sveq_l_freq>(0), real<&S::sveq_l_db>(-20.0, 20.0)},
     .usage = "freq db : shelving EQ low"},
    {.word = "-sveq_h",
     .sets = {set<&S::sveq_h, 1>},
     .args = {integer<&S::sveq_h_freq>(0), real<&S::sveq_h_db>(-20.0, 20.0)},
     .usage = "freq db : shelving EQ high"},
    {.word = "-pkeq",
     .sets = {set<&S::pkeq, 1>},
     .args = {integer<&S::pkeq_freq>(0), real<&S::pkeq_db>(-20.0, 20.0), real<&S::pkeq_q>(0.0, 100.0)},
     .usage = "freq db Q : peaking EQ"},
};

// The designs warp their frequencies with tan(pi f / fs): at fs/2 and above the poles leave
// the unit circle (or the filter aliases), so such designs are refused.
bool below_half_rate(double f, const Config& c)
{
    return f < c.input.sample_rate * 0.5;
}

// The smallest whole frequency at or above half the rate.
int half_rate_limit(const Config& c)
{
    return static_cast<int>((c.input.sample_rate + 1) / 2);
}

const char* butterworth_option(uint32_t type)
{
    switch (type) {
    case kFilterLowPass:
        return "-iir_lpf";
    case kFilterHighPass:
        return "-iir_hpf";
    default:
        return "-iir_bpf";
    }
}

// The Butterworth band in rising order: a band-pass given high edge first is the same band.
struct Band {
    uint32_t lo, hi;
    bool swapped;
};

Band butterworth_band(const FilterSettings& s)
{
    if (s.iir_type == kFilterBandPass && s.iir_freq1 > s.iir_freq2)
        return {s.iir_freq2, s.iir_freq1, true};
    return {s.iir_freq1, s.iir_freq2, false};
}

// Refuses a frequency the user gave at or above half the input rate, where the design's
// frequency warping breaks down. `unit` is spelled as in the option's report lines.
Status check_frequency(const char* option, double f, const Config& c, const char* unit = "Hz")
{
    if (below_half_rate(f, c))
        return {};
    return Status::failure(format_text("\n%s: frequency must be below %d %s.\n", option, half_rate_limit(c), unit));
}

// The report's integer approximation of the band edges: d = floor(f / 2) / Q, saturated to
// the range of an int.
int64_t peak_report_half_width(uint32_t f, double q)
{
    const double d = (f / 2u) / q;
    return d >= 2147483647.0 ? 2147483647 : static_cast<int64_t>(d);
}

// Each channel of the block through `filter` (two channels in one pass).
void run_filter(IirFilter& filter, Block& b)
{
    filter.run_channels(b.buf.pointers(), b.channels, b.frames);
}

Status make_butterworth(const StageSetup& setup, std::unique_ptr<Stage>& stage)
{
    const Config& c = setup.config;
    if (c.settings.iir_type != kFilterOff)
        stage = std::make_unique<ButterworthStage>(IirFilter(iir_butterworth_design(c), setup.in.channels));
    return {};
}

Status make_eq(const StageSetup& setup, std::unique_ptr<Stage>& stage)
{
    const Config& c = setup.config;
    const FilterSettings& s = c.settings;
    if (!s.emp && !s.sveq_l && !s.sveq_h && !s.pkeq)
        return {};
    const int channels = setup.in.channels;
    stage = std::make_unique<IirEqStage>(std::array<IirFilter, IirEqStage::kParts>{
        IirFilter(iir_emphasis_design(c), channels), IirFilter(iir_low_shelf_design(c), channels),
        IirFilter(iir_high_shelf_design(c), channels), IirFilter(iir_peak_design(c), channels)});
    return {};
}

}  // namespace

const StageFamily kIirFamily = {
    .name = "IIR filter",
    .options = kButterworthRows,
    .report = report_iir,
    .make = make_butterworth,
};

const StageFamily kIirEqFamily = {
    .name = "emphasis, shelving and peaking equalisers",
    .options = kEqRows,
    .report = report_iir_eq,
    .make = make_eq,
};

IirDesign iir_butterworth_design(const Config& c)
{
    const FilterSettings& s = c.settings;
    if (s.iir_type == kFilterOff)
        return {};
    const Band band = butterworth_band(s);
    return butterworth(s.iir_type, band.lo, band.hi, c.input.sample_rate);
}

IirDesign iir_emphasis_design(const Config& c)
{
    const FilterSettings& s = c.settings;
    if (!s.emp)
        return {};
    return shelf(kShelfHigh, kEmphasisCorner, emphasis_gain_db(s.emp_sign), c.input.sample_rate);
}

IirDesign iir_low_shelf_design(const Config& c)
{
    const FilterSettings& s = c.settings;
    if (!s.sveq_l)
        return {};
    return shelf(kShelfLow, s.sveq_l_freq, s.sveq_l_db, c.input.sample_rate);
}

IirDesign iir_high_shelf_design(const Config& c)
{
    const FilterSettings& s = c.settings;
    if (!s.sveq_h)
        return {};
    return shelf(kShelfHigh, shelf_lower_corner(s.sveq_h_freq, s.sveq_h_db), s.sveq_h_db, c.input.sample_rate);
}

IirDesign iir_peak_design(const Config& c)
{
    const FilterSettings& s = c.settings;
    if (!s.pkeq)
        return {};
    return peak(s.pkeq_freq, s.pkeq_q, s.pkeq_db, c.input.sample_rate);
}

void ButterworthStage::process(Block& b)
{
    run_filter(filter_, b);
}

void IirEqStage::reset()
{
    for (IirFilter& f : parts_)
        f.reset();
}

void IirEqStage::process(Block& b)
{
    for (IirFilter& f : parts_)
        if (f.order() != 0)
            run_filter(f, b);
}

const IirFilter* IirEqStage::part(Part p) const
{
    return parts_[p].order() != 0 ? &parts_[p] : nullptr;
}

Status report_iir(const Config& c)
{
    const FilterSettings& s = c.settings;
    if (s.iir_type == kFilterOff)
        return {};
    std::fprintf(stderr, "\n");
    std::fprintf(stderr, "IIR filter: ");
    switch (s.iir_type) {
    case kFilterLowPass:
        std::fprintf(stderr, "LPF  ");
        break;
    case kFilterHighPass:
        std::fprintf(stderr, "HPF  ");
        break;
    case kFilterBandPass:
        std::fprintf(stderr, "BPF  ");
        break;
    default:
        break;
    }
    const Band band = butterworth_band(s);
    if (s.iir_type == kFilterBandPass) {
        std::fprintf(stderr, "%d hz - ", static_cast<int>(band.lo));
        std::fprintf(stderr, "%d hz\n", static_cast<int>(band.hi));
        if (band.swapped)
            std::fprintf(stderr, "-iir_bpf: edges given high first, swapped.\n");
    } else {
        std::fprintf(stderr, "%d hz\n", static_cast<int>(band.lo));
    }
    return check_frequency(butterworth_option(s.iir_type), s.iir_type == kFilterBandPass ? band.hi : band.lo, c, "hz");
}

Status report_iir_eq(const Config& c)
{
    const FilterSettings& s = c.settings;
    const double half_rate = c.input.sample_rate * 0.5;
    if (s.emp) {
        std::fprintf(stderr, s.emp_sign == 1.0 ? "de-emphasis:\n" : "emphasis:\n");
        if (!below_half_rate(kEmphasisCorner, c)) {
            return Status::failure(format_text("\n%s: sampling rate must be above %d Hz.\n",
                                               s.emp_sign == 1.0 ? "-demp" : "-emp",
                                               static_cast<int>(2 * kEmphasisCorner)));
        }
    }
    if (s.sveq_l) {
        std::fprintf(stderr, "shelving EQ: low, ");
        std::fprintf(stderr, "%d Hz, ", static_cast<int>(s.sveq_l_freq));
        std::fprintf(stderr, "%.3lf dB\n", s.sveq_l_db);
        if (Status checked = check_frequency("-sveq_l", s.sveq_l_freq, c); !checked)
            return checked;
    }
    if (s.sveq_h) {
        std::fprintf(stderr, "shelving EQ: high, ");
        std::fprintf(stderr, "%d Hz, ", static_cast<int>(s.sveq_h_freq));
        std::fprintf(stderr, "%.3lf dB\n", s.sveq_h_db);
        // the lower corner of the transition lies below the frequency given
        if (Status checked = check_frequency("-sveq_h", s.sveq_h_freq, c); !checked)
            return checked;
    }
    if (s.pkeq) {
        if (!(s.pkeq_q > 0))
            return Status::failure("\n-pkeq: Q must be above 0.\n");
        const int64_t f = static_cast<int>(s.pkeq_freq);
        const int64_t d = peak_report_half_width(s.pkeq_freq, s.pkeq_q);
        std::fprintf(stderr, "peaking EQ: ");
        std::fprintf(stderr, "%d Hz(%d - %d Hz), ", static_cast<int>(f), static_cast<int>(f - d),
                     static_cast<int>(f + d));
        std::fprintf(stderr, "%.3lf dB, Q = %.3lf\n", s.pkeq_db, s.pkeq_q);
        if (Status checked = check_frequency("-pkeq", s.pkeq_freq, c); !checked)
            return checked;
        // a wide band becomes a low shelf whose corner, its upper edge, may still lie too high
        const PeakPlan p = peak_plan(s.pkeq_freq, s.pkeq_q, s.pkeq_db, c.input.sample_rate);
        if (p.kind != 0 && !below_half_rate(p.corner, c))
            return Status::failure(
                format_text("\n-pkeq: shelf corner %.1lf Hz must be below %.1lf Hz.\n", p.corner, half_rate));
    }
    return {};
}
