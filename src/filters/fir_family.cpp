#include "filters/fir_family.h"

#include <cstdio>

#include "filters/fir_design.h"
#include "filters/fir_eq.h"

namespace {

double attenuation(OptionCursor& cur)
{
    return clamp_value(cur.real(), -200.0, -20.0);
}

void read_levels(OptionCursor& cur, Config& c, uint32_t count)
{
    for (uint32_t i = 0; i < count && i < 10; ++i)
        c.settings.fir_eq_level[i] = clamp_value(cur.real(), -24.0, 24.0);
}

// tap db Q l1 ... lN
bool opt_fir_eq_detail(OptionCursor& cur, Config& c)
{
    c.settings.fir_eq = 1;
    c.settings.fir_eq_length = static_cast<uint32_t>(clamp_value(cur.integer(), 4, 8191));
    c.settings.fir_eq_db = attenuation(cur);
    const double q = cur.real();
    c.settings.fir_eq_q = q < 0.01 ? 0.01 : q;
    read_levels(cur, c, c.settings.fir_eq_bands);
    return true;
}

// One level per current band (10, or 3 after a 3-band option).
bool opt_fir_eq(OptionCursor& cur, Config& c)
{
    read_levels(cur, c, c.settings.fir_eq_bands);
    return true;
}

// The 3-band preset, then its three levels.
bool opt_fir_eq3(OptionCursor& cur, Config& c)
{
    c.settings.fir_eq = 1;
    c.settings.fir_eq_bands = 3;
    c.settings.fir_eq_length = 255;
    c.settings.fir_eq_db = -60.0;
    c.settings.fir_eq_q = 0.643;
    read_levels(cur, c, 3);
    return true;
}

using S = FilterSettings;

const OptionRow kRows[] = {
    // band filter
    {.word = "-fir_lpf", .sets = {set<&S::fir_type, kFilterLowPass>}, .args = {integer<&S::fir_freq1>(0)},
     .usage = "f : FIR low  pass filter"},
    {.word = "-fir_hpf", .sets = {set<&S::fir_type, kFilterHighPass>}, .args = {integer<&S::fir_freq1>(0)},
     .usage = "f : FIR high Pass filter"},
    {.word = "-fir_bpf",
     .sets = {set<&S::fir_type, kFilterBandPass>},
     .args = {integer<&S::fir_freq1>(0), integer<&S::fir_freq2>(0)},
     .usage = "f1 f2 : FIR band pass filter"},
    {.word = "-fir_bsf",
     .sets = {set<&S::fir_type, kFilterBandStop>},
     .args = {integer<&S::fir_freq1>(0), integer<&S::fir_freq2>(0)},
     .usage = "f1 f2 : FIR band stop filter"},
    {.word = "-firln", .args = {integer<&S::fir_length>(3, 8191).defaults_to(63)},
     .usage = "tap : length of FIR filter"},
    {.word = "-firdb", .args = {real<&S::fir_db>(-200.0, -20.0).defaults_to(-100.0)}, .usage = "db : loss"},
    // equaliser
    {.word = "-fir_eq", .sets = {set<&S::fir_eq, 1>}, .handler = opt_fir_eq, .handler_words = kListWords,
     .usage = "l1 l2 ... l10 : 10 bands FIR-EQ"},
    {.word = "-fir_eq_detail", .handler = opt_fir_eq_detail, .handler_words = kListWords,
     .usage = "tap db q l1 l2 ... l10 : 10 bands FIR-EQ"},
    {.word = "-fir_eq3", .handler = opt_fir_eq3, .handler_words = 3, .usage = "l1 l2 l3 : 3 bands FIR-EQ"},
    {.word = "-fir_eq3_detail",
     .sets = {set<&S::fir_eq_bands, 3u>},
     .handler = opt_fir_eq_detail,
     .handler_words = 6,
     .usage = "tap db q l1 l2 l3 : 3 bands FIR-EQ"},
};

Status make_fir(const StageSetup& setup, std::unique_ptr<Stage>& stage)
{
    return make_fir_stage(setup, stage, true);
}

}  // namespace

const StageFamily kFirFamily = {
    .name = "FIR band filter and equaliser",
    .options = kRows,
    .derive = derive_fir,
    .report = report_fir,
    .make = make_fir,
};

std::vector<double> fir_band_taps(const Config& c)
{
    const FilterSettings& s = c.settings;
    if (s.fir_type == kFilterOff)
        return {};
    return fir_design_taps(s.fir_type, s.fir_length, c.input.sample_rate, s.fir_db, s.fir_freq1, s.fir_freq2);
}

std::vector<double> fir_eq_taps(const Config& c)
{
    const FilterSettings& s = c.settings;
    if (!s.fir_eq)
        return {};
    return fir_eq_design(s.fir_eq_length, s.fir_eq_bands, c.input.sample_rate, s.fir_eq_db, s.fir_eq_level,
                         s.fir_eq_q);
}

Status make_fir_stage(const StageSetup& setup, std::unique_ptr<Stage>& stage, bool block_convolution)
{
    const Config& c = setup.config;
    const int channels = setup.in.channels;
    FirFilter band(fir_band_taps(c), channels, setup.block_frames, block_convolution);
    FirFilter eq(fir_eq_taps(c), channels, setup.block_frames, block_convolution);
    if (band.length() != 0 || eq.length() != 0)
        stage = std::make_unique<FirStage>(std::move(band), std::move(eq));
    return {};
}

void FirStage::reset()
{
    band_.reset();
    eq_.reset();
}

void FirStage::process(Block& b)
{
    // the band filter, then the equaliser
    for (FirFilter* f : {&band_, &eq_})
        f->run(b.buf, b.frames, b.channels, b.pool);
}

void derive_fir(Config& c)
{
    FilterSettings& s = c.settings;
    if (s.fir_type != kFilterOff && s.fir_freq1 > s.fir_freq2)
        s.fir_freq2 = s.fir_freq1;
}

Status report_fir(const Config& c)
{
    if (Status s = report_fir_filter(c); !s)
        return s;
    if (Status s = report_fir_eq(c); !s)
        return s;
    return check_fir_lengths(c);
}

Status report_fir_filter(const Config& c)
{
    const FilterSettings& settings = c.settings;
    if (settings.fir_type == kFilterOff)
        return {};
    std::fprintf(stderr, "\n");
    std::fprintf(stderr, "FIR filter: ");
    print_fir_design(settings.fir_type, settings.fir_length, settings.fir_db, settings.fir_freq1, settings.fir_freq2,
                     c.input.sample_rate);
    return {};
}

void print_fir_design(uint32_t type, uint32_t length, double atten_db, uint32_t f1, uint32_t f2, uint32_t rate)
{
    switch (type) {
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
    std::fprintf(stderr, "length = %d, ", static_cast<int>(length));
    std::fprintf(stderr, "delay = %d(%.2lf msec), ", static_cast<int>((length - 1) / 2), (length - 1) * 500.0 / rate);
    std::fprintf(stderr, "loss = %.2lf db, ", atten_db);
    if (type == kFilterBandPass || type == kFilterBandStop) {
        std::fprintf(stderr, "%d hz - ", static_cast<int>(f1));
        std::fprintf(stderr, "%d hz\n", static_cast<int>(f2));
    } else {
        std::fprintf(stderr, "%d hz\n", static_cast<int>(f1));
    }
}

Status report_fir_eq(const Config& c)
{
    const FilterSettings& settings = c.settings;
    if (!settings.fir_eq)
        return {};
    const uint32_t bands = settings.fir_eq_bands > 10 ? 10 : settings.fir_eq_bands;
    const double* centres = fir_eq_centres(bands);
    std::fprintf(stderr, "\n");
    std::fprintf(stderr, "FIR-EQ:\n");
    std::fprintf(stderr, "length = %d, ", static_cast<int>(settings.fir_eq_length));
    std::fprintf(stderr, "delay = %d(%.2lf msec), ", static_cast<int>((settings.fir_eq_length - 1) / 2),
                 (settings.fir_eq_length - 1) * 500.0 / c.input.sample_rate);
    std::fprintf(stderr, "loss = %.2lf db, ", settings.fir_eq_db);
    std::fprintf(stderr, "Q = %.2lf\n", settings.fir_eq_q);
    std::fprintf(stderr, "freq.: ");
    for (uint32_t i = 0; i < bands; ++i)
        std::fprintf(stderr, "%6.0lf ", centres[i]);
    std::fprintf(stderr, "\nlevel: ");
    for (uint32_t i = 0; i < bands; ++i)
        std::fprintf(stderr, "%6.0lf ", settings.fir_eq_level[i]);
    std::fprintf(stderr, "\n");
    return {};
}

Status check_fir_lengths(const Config& c)
{
    if (c.settings.fir_length % 2 == 0 || c.settings.fir_eq_length % 2 == 0)
        return Status::failure("\nLength of FIR filter must be odd number.\n");
    return {};
}
