// The FIR family: the band filter (FIR instance 0) and the FIR equaliser (instance 1), with
// their options, setup rule, report section and life cycle.
#pragma once

#include <cstdint>

#include "stage/channel_buffers.h"
#include "stage/stage_family.h"

extern const StageFamily kFirFamily;

// Setup rule: band edges in the wrong order are repaired (fir_freq2 raised to fir_freq1).
void derive_fir(Config& c);
// Report of the band filter, then of the equaliser, then the check that both lengths are odd
// (made whether or not the filters are on).
Status report_fir(const Config& c);
Status report_fir_filter(const Config& c);
Status report_fir_eq(const Config& c);
Status check_fir_lengths(const Config& c);
// The lines of one FIR design, from its type name ("LPF", "HPF", "BPF", "BSF"; nothing for
// another type) to its band edges (two for the band types, else one), at input rate `rate`.
void print_fir_design(uint32_t type, uint32_t length, double atten_db, uint32_t f1, uint32_t f2, uint32_t rate);

// Per block, on each output channel: band filter, then equaliser (each only when it is on).
void fir_band_process(const FilterSettings& settings, ChannelBuffers& buf, size_t frames, int channels);
void fir_eq_process(const FilterSettings& settings, ChannelBuffers& buf, size_t frames, int channels);
