// The level and mixing stages: volume, balance, manual and automatic DC offset, phase
// inversion, output shift, head and tail space, LR mixing, sine synthesis and fades. One
// family record per place in the settings report; the per-sample cores live in dc_offset,
// auto_dc_offset, sine and fade, the one-line gain and mixing loops here. Each stage is made
// only when it changes something in the run.
#pragma once

#include <cstdint>

#include "dynamics/auto_dc_offset.h"
#include "stage/stage_family.h"

extern const StageFamily kVolumeFamily;
extern const StageFamily kBalanceFamily;
extern const StageFamily kDcOffsetFamily;
extern const StageFamily kPhaseInversionFamily;
extern const StageFamily kShiftFamily;
extern const StageFamily kAutoDcOffsetFamily;
extern const StageFamily kSpaceFamily;
extern const StageFamily kLrMixFamily;
extern const StageFamily kSineFamily;
extern const StageFamily kFadeFamily;

// Setup rules.
// The automatic offset switches the manual one off and zeroes its values.
void derive_auto_dc_offset(Config& c);
// A mono input switches the LR mix off.
void derive_lr_mix(Config& c);
// The LR mix makes one channel of a stereo stream.
Status lr_mix_format(const Config& c, StreamFormat& f);
// Head and tail space in whole output frames.
void derive_space(Config& c);
// Drops the fade-out when the end of an output file cannot be foreseen (silence detection,
// splitting) and derives the fade lengths in input bytes.
void derive_fades(Config& c);
// A setup rule that cannot foresee the end of the output switches the fade-out off; `reason`
// (a lasting text) is kept for the report when one was asked for and no earlier rule switched
// it off.
void fade_out_switch_off(FilterSettings& s, const char* reason);

// Report lines (general settings: volume, balance) and report sections.
void report_volume(const Config& c);
void report_balance(const Config& c);
Status report_dc_offset(const Config& c);
Status report_phase_inversion(const Config& c);
Status report_shift(const Config& c);
Status report_auto_dc_offset(const Config& c);
Status report_space(const Config& c);
Status report_lr_mix(const Config& c);
Status report_sine(const Config& c);
Status report_fades(const Config& c);

// The automatic DC offset's stage: the run prints its result after the last pass.
class AutoDcOffsetStage : public Stage {
public:
    AutoDcOffsetStage(const WaveFormat& in, int window_sec) : offset_(in, window_sec) {}
    void reset() override { offset_.reset(); }
    void process(Block& b) override { offset_.process(b.buf, b.frames); }
    const AutoDcOffset& offset() const { return offset_; }

private:
    AutoDcOffset offset_;
};
