// The peak, average and RMS normalisers: options, the per-block measuring and applying step,
// and the lines the block loop prints around the measuring pass. Their meters are cleared by
// chain_reset together with the peak meter.
#pragma once

#include <cstddef>
#include <cstdint>

#include "stage/channel_buffers.h"
#include "stage/stage_family.h"

extern const StageFamily kNormaliserFamily;

// Per block, by pass type: 3 and 4 add the channels to the average or RMS meter; 1 multiplies
// each channel by its gain and then runs the limiter when it is on; 0 and 2 do nothing here.
void normaliser_process(const FilterSettings& settings, ChannelBuffers& buf, size_t frames, int channels,
                        uint32_t rate, int pass_type, const double gain[2]);
// A setup rule that rules out two passes switches the normaliser off; `reason` (a lasting
// text) is kept for the report when a normaliser was on and no earlier rule switched it off.
void normaliser_switch_off(FilterSettings& settings, const char* reason);
// Before the first pass of a normalised run: an empty line and the normaliser's target; an
// empty line and the reason when a setup rule switched it off.
void normaliser_report(const FilterSettings& settings);
// After the measuring pass over `consumed` input bytes: the gains and their lines, then the
// limiter after the average and RMS normalisers, with its lines.
void normaliser_measured(FilterSettings& settings, double gain[2], uint64_t consumed, const WaveFormat& in);
