#include "filters/characteristics.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <vector>

#include "filters/adaptive_filter.h"
#include "dynamics/nosound_family.h"
#include "filters/fir_family.h"
#include "filters/iir.h"
#include "filters/iir_family.h"
#include "filters/resampler.h"
#include "io/message_filter.h"

namespace {

// An IIR response has no end, so it is cut here; at 48000 Hz this keeps about 42.7 msec.
constexpr size_t kIirImpulseLength = 2048;

// A text file written line by line; the first failure is kept and reported once, by name.
struct TextFile {
    // A reference, so the string must outlive the TextFile.
    const std::string& path;
    FILE* f = nullptr;
    int error = 0;
};

bool open_text(TextFile& t)
{
    t.f = std::fopen(t.path.c_str(), "we");
    if (!t.f) {
        std::fprintf(stderr, "Could not open '%s': %s\n", t.path.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

void note_write(TextFile& t, int printed)
{
    // Later errors do not replace the first. A failure that leaves errno at 0 is stored as EIO,
    // because 0 in error means that nothing has failed.
    if (printed < 0 && t.error == 0)
        t.error = errno != 0 ? errno : EIO;
}

// Closes the file and prints its path, or why it could not be written.
bool close_text(TextFile& t)
{
    if (std::fflush(t.f) != 0 && t.error == 0)
        t.error = errno != 0 ? errno : EIO;
    if (std::fclose(t.f) != 0 && t.error == 0)
        t.error = errno != 0 ? errno : EIO;
    t.f = nullptr;
    if (t.error != 0) {
        std::fprintf(stderr, "Could not write to '%s': %s\n", t.path.c_str(), std::strerror(t.error));
        return false;
    }
    const ReportText report;
    std::fprintf(stderr, "%s\n", t.path.c_str());
    return true;
}

void print_header(const char* family)
{
    const ReportText report;
    std::fprintf(stderr, "\n");
    std::fprintf(stderr, "Write characteristics of %s to:\n", family);
}

// The taps of one FIR filter as its stage designs them.
std::vector<double> fir_taps(const Config& c, int which)
{
    switch (which) {
    case kChrFirNosound:
        return nosound_fir_taps(c);
    case kChrFirBand:
        return fir_band_taps(c);
    case kChrFirEq:
        return fir_eq_taps(c);
    default:
        return {};
    }
}

// The IIR filters: what -iirchr prints above the coefficients, the name in a picture's legend,
// the design as the stage makes it.
struct IirPart {
    const char* title;
    IirDesign (*design)(const Config& c);
};
// Indexed by the values chr_iir_use() returns, so the rows must stay in the order of those
// constants.
const IirPart kIirParts[kChrIirCount] = {
    {"coefficients of IIR filter:\n", iir_butterworth_design},
    {"coefficients of (de)emphasys:\n", iir_emphasis_design},
    {"coefficients of shelving EQ low:\n", iir_low_shelf_design},
    {"coefficients of shelving EQ high:\n", iir_high_shelf_design},
    {"coefficients of pieaking EQ:\n", iir_peak_design},
};

bool write_fir(const Config& c, const std::string& prefix)
{
    const std::vector<double> h = fir_taps(c, chr_fir_use(c.settings));
    if (h.empty()) {
        std::fprintf(stderr, "\n-firchr: no FIR filter is on.\n");
        return false;
    }
    print_header("FIR filter");
    const uint32_t rate = c.input.sample_rate;
    return chr_write(prefix + "/fir_imp.txt", prefix + "/fir_chr.txt", h.data(), h.size(), rate, rate / 2);
}

// The first samples of the impulse response of a design, from cleared histories.
std::vector<double> iir_impulse(const IirDesign& design)
{
    std::vector<double> impulse(kIirImpulseLength, 0.0);
    impulse[0] = 1.0;
    // Runs in place on channel 0 of a temporary one-channel filter, so no state is left over from
    // one design to the next.
    IirFilter(design, 1).run(impulse.data(), impulse.size(), 0);
    return impulse;
}

// The resampler's prototype and its up-sampling factor; false when the resampler is off.
bool resampler_prototype(const FilterSettings& s, std::vector<double>& h, uint32_t& up)
{
    // The design call comes last: h and up are not touched when the resampler is off or its
    // up-sampling factor is 0.
    return s.rsmp && s.rsmp_up != 0 &&
           rsmp_design_chr(s.rsmp_in_rate, s.rsmp_out_rate, s.rsmp_freq, s.rsmp_db, s.rsmp_tap, h, up);
}

void print_iir_coefficients(const char* title, const IirDesign& d)
{
    const uint32_t order = d.order;
    const double* ff = d.ff;
    const double* fb = d.fb;
    const ReportText report;
    std::fprintf(stderr, "\n");
    std::fprintf(stderr, "%s", title);
    for (uint32_t i = 0; i <= order; ++i)
        std::fprintf(stderr, "b%d = %lf ", static_cast<int>(i), ff[i]);
    std::fprintf(stderr, "\n");
    for (uint32_t i = 0; i <= order; ++i)
        std::fprintf(stderr, "a%d = %lf ", static_cast<int>(i), i == 0 ? 1.0 : fb[i]);
    std::fprintf(stderr, "\n");
}

bool write_iir(const Config& c, const std::string& prefix)
{
    const int use = chr_iir_use(c.settings);
    // Without a filter, use is negative and must not index the table. The empty design has order
    // 0, so the check below returns before the title is looked up.
    const IirDesign d = use < 0 ? IirDesign{} : kIirParts[use].design(c);
    if (d.order == 0) {
        std::fprintf(stderr, "\n-iirchr: no IIR filter is on.\n");
        return false;
    }
    print_iir_coefficients(kIirParts[use].title, d);
    const std::vector<double> impulse = iir_impulse(d);
    print_header("IIR filter");
    const uint32_t rate = c.input.sample_rate;
    return chr_write(prefix + "/iir_imp.txt", prefix + "/iir_chr.txt", impulse.data(), impulse.size(), rate,
                     rate / 2);
}

bool write_resampler(const Config& c, const std::string& prefix)
{
    const FilterSettings& s = c.settings;
    std::vector<double> h;
    uint32_t up = 0;
    if (!resampler_prototype(s, h, up)) {
        std::fprintf(stderr, "\n-rsmpchr: the re-sampler is off.\n");
        return false;
    }
    print_header("re-sampling");
    // the prototype runs at the up-sampled rate; the grid spans the input's band
    return chr_write("", prefix + "/rsmp_chr.txt", h.data(), h.size(), static_cast<double>(s.rsmp_in_rate) * up,
                     s.rsmp_in_rate / 2);
}

}  // namespace

double chr_magnitude_db(const double* h, size_t count, double f, double rate)
{
    const double w = 2.0 * std::numbers::pi * f / rate;
    double a = 0.0, b = 0.0;
    for (size_t i = 0; i < count; ++i) {
        const double phase = static_cast<double>(i) * w;
        a += h[i] * std::cos(phase);
        b -= h[i] * std::sin(phase);
    }
    return 20.0 * std::log10(std::sqrt(a * a + b * b));
}

// Steps of 0.5 dB in frequency, 40 lines per decade, starting at a thousandth of nyquist. With
// nyquist = 22050, k = 0 gives 22.05 Hz, k = 40 gives 220.5 Hz and k = 120 gives 22050 Hz.
double chr_frequency(int k, uint32_t nyquist)
{
    const double lv = -60.0 + 0.5 * k;
    return std::pow(10.0, lv * 0.05) * nyquist;
}

// An empty path skips that file. A failure in the impulse file does not keep the response file
// from being written, but the result is false if either one fails.
bool chr_write(const std::string& imp_path, const std::string& chr_path, const double* h, size_t count, double rate,
               uint32_t nyquist)
{
    bool ok = true;
    if (!imp_path.empty()) {
        TextFile t{imp_path};
        if (open_text(t)) {
            for (size_t i = 0; i < count && t.error == 0; ++i)
                note_write(t, std::fprintf(t.f, "%4d %lf\n", static_cast<int>(i), h[i]));
            ok = close_text(t);
        } else {
            ok = false;
        }
    }
    if (chr_path.empty())
        return ok;
    TextFile t{chr_path};
    if (!open_text(t))
        return false;
    for (int k = 0; k < kChrLines && t.error == 0; ++k) {
        const double f = chr_frequency(k, nyquist);
        const double db = chr_magnitude_db(h, count, f, rate);
        // The frequency is cut to whole hertz only for printing; the level belongs to the exact
        // value.
        note_write(t, std::fprintf(t.f, "%5d %lf\n", static_cast<int>(f), db));
    }
    return close_text(t) && ok;
}

// The order of the tests is the priority: with the detector's filter and the band filter both on,
// the text mode writes the detector's.
int chr_fir_use(const FilterSettings& s)
{
    if (s.nosound_fir_type != 0)
        return kChrFirNosound;
    if (s.fir_type != 0)
        return kChrFirBand;
    if (s.fir_eq != 0)
        return kChrFirEq;
    return kChrFirNone;
}

// The same rule for the IIR filters: the first one that is on wins.
int chr_iir_use(const FilterSettings& s)
{
    if (s.iir_type != 0)
        return kChrIirButterworth;
    if (s.emp != 0)
        return kChrIirEmphasis;
    if (s.sveq_l != 0)
        return kChrIirLowShelf;
    if (s.sveq_h != 0)
        return kChrIirHighShelf;
    if (s.pkeq != 0)
        return kChrIirPeak;
    return kChrIirNone;
}

bool chr_mode_requested(const RunOptions& r)
{
    return r.firchr || r.iirchr || r.rsmpchr;
}

// One mode per call, FIR before IIR before resampler. With none requested nothing is written and
// the result is true.
bool chr_write_mode(const Config& c, const std::string& prefix)
{
    if (c.run.firchr)
        return write_fir(c, prefix);
    if (c.run.iirchr)
        return write_iir(c, prefix);
    if (c.run.rsmpchr)
        return write_resampler(c, prefix);
    return true;
}

bool chr_write_adp(const Config& c, const std::string& prefix, const AdaptiveFilter& filter)
{
    static const char* const kStereoNames[2][2] = {{"adp_imp_l.txt", "adp_chr_l.txt"},
                                                   {"adp_imp-r.txt", "adp_chr-r.txt"}};
    // the weights act before the resampler, at the input's rate
    const uint32_t rate = c.input.sample_rate;
    const uint32_t length = filter.length();
    const int channels = c.output.channels;
    bool ok = true;
    print_header("ADP filter");
    if (channels == 1) {
        const double* w = filter.weights(0);
        ok = !w || chr_write(prefix + "adp_imp.txt", prefix + "adp_chr.txt", w, length, rate, rate / 2);
    } else {
        // left and right, or beyond two channels the channels by number (adp_imp_1.txt and on)
        for (int ch = 0; ch < channels; ++ch) {
            const double* w = filter.weights(ch);
            const std::string imp = channels == 2 ? kStereoNames[ch][0] : format_text("adp_imp_%d.txt", ch + 1);
            const std::string chr = channels == 2 ? kStereoNames[ch][1] : format_text("adp_chr_%d.txt", ch + 1);
            if (w && !chr_write(prefix + imp, prefix + chr, w, length, rate, rate / 2))
                ok = false;
        }
    }
    std::fprintf(stderr, "\n");
    return ok;
}

// Looks at the switches alone; a filter counted here can still be absent from chr_active_filters()
// when its design yields no taps or order 0.
bool chr_any_filter_on(const FilterSettings& s)
{
    return s.nosound_fir_type != 0 || s.adp != 0 || s.fir_type != 0 || s.fir_eq != 0 || s.iir_type != 0 ||
           s.emp != 0 || s.sveq_l != 0 || s.sveq_h != 0 || s.pkeq != 0 || s.rsmp != 0;
}

std::vector<ChrFilter> chr_active_filters(const Config& c, const AdaptiveFilter* adp)
{
    const FilterSettings& s = c.settings;
    // every stage before the resampler runs at the input's rate
    const double rate = c.input.sample_rate;
    std::vector<ChrFilter> filters;
    auto add_fir = [&](int which, const char* name) {
        std::vector<double> h = fir_taps(c, which);
        if (!h.empty())
            filters.push_back({name, std::move(h), rate});
    };
    if (s.nosound_fir_type != 0)
        add_fir(kChrFirNosound, "filter of the silence detector");
    // The weights exist only after a run, so adp may be null; the filter is then left out.
    if (s.adp != 0 && adp && adp->weights(0)) {
        const double* w = adp->weights(0);
        // Only the first channel is taken, and its weights are copied, so the result does not
        // depend on how long adp lives.
        filters.push_back({c.output.channels > 1 ? "adaptive filter (left)" : "adaptive filter",
                           std::vector<double>(w, w + adp->length()), rate});
    }
    if (s.fir_type != 0)
        add_fir(kChrFirBand, "FIR filter");
    if (s.fir_eq != 0)
        add_fir(kChrFirEq, "FIR equaliser");
    const struct {
        bool on;
        int use;
        const char* name;
    } iirs[] = {
        {s.iir_type != 0, kChrIirButterworth, "IIR filter"},
        {s.emp != 0, kChrIirEmphasis, s.emp_sign > 0 ? "de-emphasis" : "emphasis"},
        {s.sveq_l != 0, kChrIirLowShelf, "low shelf"},
        {s.sveq_h != 0, kChrIirHighShelf, "high shelf"},
        {s.pkeq != 0, kChrIirPeak, "peaking equaliser"},
    };
    for (const auto& i : iirs) {
        // The design function is called only for a filter that is on; the others get the empty
        // design and are dropped by the order test.
        const IirDesign d = i.on ? kIirParts[i.use].design(c) : IirDesign{};
        if (d.order != 0)
            filters.push_back({i.name, iir_impulse(d), rate});
    }
    std::vector<double> h;
    uint32_t up = 0;
    // The prototype's taps are spaced at the up-sampled rate, so its rate is multiplied by the
    // factor this call has just filled in.
    if (resampler_prototype(s, h, up))
        filters.push_back({"resampler prototype", std::move(h), rate * up});
    return filters;
}
