// The level and mixing stages: volume, balance, manual and automatic DC offset, phase
// inversion, output shift, head and tail space, LR mixing, sine synthesis and fades. One
// family record per place in the settings report; the per-sample cores live in dc_offset,
// auto_dc_offset, sine and fade, the one-line gain and mixing loops here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "stage/channel_buffers.h"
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

// Per block, each only when its stage is on. `channels` is the input channel count for the
// stages before the LR mix and the output channel count after it.
// Manual offset, in input sample units (before the entry scaling).
void dc_offset_process(const FilterSettings& settings, ChannelBuffers& buf, size_t frames, int channels);
void auto_dc_offset_process(const FilterSettings& settings, ChannelBuffers& buf, size_t frames, const WaveFormat& in);
// Channel 0 times balance_left, channel 1 times balance_right.
void balance_process(const FilterSettings& settings, ChannelBuffers& buf, size_t frames, int channels);
// Channel 0 becomes mix_level x left + (1 - mix_level) x right; channel 1 is no longer output.
void lr_mix_process(const FilterSettings& settings, ChannelBuffers& buf, size_t frames, int channels);
void sine_process(const FilterSettings& settings, ChannelBuffers& buf, size_t frames, int channels, uint32_t rate);
void phase_inversion_process(const FilterSettings& settings, ChannelBuffers& buf, size_t frames, int channels);
// Nothing at all when vol is exactly 1.0.
void volume_process(const FilterSettings& settings, ChannelBuffers& buf, size_t frames, int channels);
// Every block: the fade decides by the position what to change. `position` is the input bytes
// consumed since the start of the output file, `remaining` the input bytes from that start to
// the end of the input.
void fade_process(const FilterSettings& settings, ChannelBuffers& buf, size_t frames, int channels,
                  const WaveFormat& in, uint64_t position, uint64_t remaining);
