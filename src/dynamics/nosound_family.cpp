#include "dynamics/nosound_family.h"

#include <cstdio>

#include "dynamics/normaliser_family.h"
#include "filters/fir_design.h"
#include "filters/fir_family.h"
#include "io/channel_layout.h"

namespace {

using S = FilterSettings;

constexpr int kMaxMsec = 14400000;  // four hours

// The no-sound level follows the sound level.
bool same_levels(OptionCursor&, Config& c)
{
    c.settings.nosound_quiet_db = c.settings.nosound_sound_db;
    return true;
}

// mode msec db1 db2
void read_detail(OptionCursor& cur, Config& c)
{
    FilterSettings& s = c.settings;
    s.nosound_mode = clamp_value(cur.integer(), 0, 2) + 1;
    s.nosound_msec = clamp_value(cur.integer(), 1, 10000);
    s.nosound_sound_db = clamp_value(cur.real(), -192.0, 0.0);
    s.nosound_quiet_db = clamp_value(cur.real(), -192.0, 0.0);
}

bool opt_nosound_detail(OptionCursor& cur, Config& c)
{
    read_detail(cur, c);
    return true;
}

// mode msec db1 db2 tt1 tt2 tt3
bool opt_nosound_detail2(OptionCursor& cur, Config& c)
{
    read_detail(cur, c);
    FilterSettings& s = c.settings;
    s.nosound_suspend_msec = clamp_value(cur.integer(), 0, kMaxMsec);
    s.nosound_mode2_msec = clamp_value(cur.integer(), 0, kMaxMsec);
    s.nosound_stop_msec = clamp_value(cur.integer(), 0, kMaxMsec);
    return true;
}

const OptionRow kRows[] = {
    {.word = "-headcutting",
     .sets = {set<&S::nosound_mode, kNosoundHeadcut>},
     .args = {real<&S::nosound_sound_db>(-192.0, 0.0)},
     .usage = "db : remove no sound part from head"},
    {.word = "-nosound",
     .sets = {set<&S::nosound_mode, kNosoundWait>},
     .args = {integer<&S::nosound_msec>(1, 10000), real<&S::nosound_sound_db>(-192.0, 0.0)},
     .handler = same_levels,
     .usage = "msec db : split at no sound part"},
    {.word = "-nosound_detail", .handler = opt_nosound_detail, .handler_words = 4,
     .usage = "mode msec db1 db2 : split at no sound part"},
    {.word = "-nosound_detail2", .handler = opt_nosound_detail2, .handler_words = 7,
     .usage = "mode msec db1 db2 tt1 tt2 tt3 : split at no sound part"},
    {.word = "-nosound_stop",
     .sets = {set<&S::nosound_mode, kNosoundWatch>},
     .args = {integer<&S::nosound_stop_msec>(0, kMaxMsec).defaults_to(kMaxMsec),
              real<&S::nosound_sound_db>(-192.0, 0.0)},
     .handler = same_levels,
     .usage = "msec db : stop recording at no sound part"},
    {.word = "-nosound_fir",
     .args = {integer<&S::nosound_fir_type>(0), integer<&S::nosound_fir_freq1>(0), integer<&S::nosound_fir_freq2>(0),
              integer<&S::nosound_fir_length>(4, 8191).defaults_to(63),
              real<&S::nosound_fir_db>(-200.0, -20.0).defaults_to(-100.0)},
     .usage = "type low high tap db : FIR filter before -nosound*"},
};

Status make_nosound(const StageSetup& setup, std::unique_ptr<Stage>& stage)
{
    const Config& c = setup.config;
    const FilterSettings& s = c.settings;
    if (s.nosound_mode == 0 && s.nosound_fir_type == kFilterOff)
        return {};
    FirFilter fir(nosound_fir_taps(c), setup.in.channels, setup.block_frames);
    SilenceDetector detector;
    if (s.nosound_mode != 0)
        detector = SilenceDetector(nosound_params(s.nosound_mode, s.nosound_msec, s.nosound_suspend_msec,
                                                  s.nosound_mode2_msec, s.nosound_stop_msec, s.nosound_sound_db,
                                                  s.nosound_quiet_db, c.input.sample_rate));
    detector.set_follower(link_follower(setup.in.channels, setup.in.layout));
    stage = std::make_unique<NosoundStage>(std::move(fir), detector, c.run.recmate_hwnd);
    return {};
}

}  // namespace

const StageFamily kNosoundFamily = {
    .name = "detection of silence",
    .options = kRows,
    .derive = derive_nosound,
    .report = report_nosound,
    .make = make_nosound,
};

std::vector<double> nosound_fir_taps(const Config& c)
{
    const FilterSettings& s = c.settings;
    if (s.nosound_fir_type == kFilterOff)
        return {};
    return fir_design_taps(s.nosound_fir_type, s.nosound_fir_length, c.input.sample_rate, s.nosound_fir_db,
                           s.nosound_fir_freq1, s.nosound_fir_freq2);
}

void NosoundStage::reset()
{
    fir_.reset();
    detector_.reset();
}

void NosoundStage::process(Block& b)
{
    fir_.run(b.buf, b.frames, b.channels, b.pool);
    bool stop_recorder = false;
    b.cut = detector_.detect(b.buf, b.channels, b.frames, b.split, stop_recorder);
    if (stop_recorder)
        b.stop_recorder = recorder_;
}

void NosoundStage::rewind(size_t carried)
{
    if (carried != 0)
        fir_.rewind(static_cast<uint32_t>(carried));
    detector_.reset();
}

void derive_nosound(Config& c)
{
    FilterSettings& s = c.settings;
    // a type above the band-stop designs no filter: all-zero taps would silence the output
    if (s.nosound_mode == 0 || s.nosound_fir_type > kFilterBandStop)
        s.nosound_fir_type = kFilterOff;
    if (s.nosound_fir_type != kFilterOff && s.nosound_fir_freq1 > s.nosound_fir_freq2)
        s.nosound_fir_freq2 = s.nosound_fir_freq1;
    // no two passes with the detector (the fade-out's own rule switches it off too)
    if (s.nosound_mode != 0)
        normaliser_switch_off(s, "silence detection");
}

Status report_nosound(const Config& c)
{
    const FilterSettings& s = c.settings;
    if (s.nosound_mode == 0)
        return {};
    std::fprintf(stderr, "\n");
    if (s.nosound_mode == kNosoundHeadcut) {
        std::fprintf(stderr, "headcutting: level = %6.2lf dB\n", s.nosound_sound_db);
    } else if (s.nosound_mode == kNosoundWatch && c.run.recmate_hwnd != 0) {
        std::fprintf(stderr, "nosound_stop: level = %6.2lf dB, stop recording = %d msec\n", s.nosound_sound_db,
                     s.nosound_stop_msec);
    } else {
        std::fprintf(stderr, "nosound: mode %d\n", s.nosound_mode - 1);
        std::fprintf(stderr, "%d msec, sound level = %6.2lf dB, nosound leve = %6.2lf dB\n", s.nosound_msec,
                     s.nosound_sound_db, s.nosound_quiet_db);
        std::fprintf(stderr, "suspend time = %d msec, ", s.nosound_suspend_msec);
        std::fprintf(stderr, "mode 1 to 2 = %d msec\n", s.nosound_mode2_msec);
        std::fprintf(stderr, "stop recording = %d msec\n", s.nosound_stop_msec);
    }
    if (s.nosound_fir_type != kFilterOff) {
        std::fprintf(stderr, "FIR filter before nosound: ");
        print_fir_design(s.nosound_fir_type, s.nosound_fir_length, s.nosound_fir_db, s.nosound_fir_freq1,
                         s.nosound_fir_freq2, c.input.sample_rate);
    }
    return {};
}
