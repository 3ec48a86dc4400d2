// The IIR families: the Butterworth filter (IIR instance 0), and the emphasis, low and high
// shelving and peaking equalisers (instances 1 to 4), with their options, setup rules, report
// sections and life cycle. The designs live in iir and iir_eq.
#pragma once

#include <cstddef>

#include "stage/channel_buffers.h"
#include "stage/stage_family.h"

extern const StageFamily kIirFamily;
extern const StageFamily kIirEqFamily;

// Report of the Butterworth filter; refuses a frequency at or above half the input rate. A
// band-pass given high edge first is the same band: the report and the design take the edges
// in rising order, and the report says that they were swapped.
Status report_iir(const Config& c);
// Report lines of emphasis, low and high shelving and the peaking equaliser; refuses a
// frequency at or above half the input rate (the given one, and a peaking band's shelf corner),
// and a peaking Q of 0 or less.
Status report_iir_eq(const Config& c);

// Per block, on each output channel: the Butterworth filter; then emphasis, low shelf, high
// shelf and peaking equaliser in this order (each only when it is on).
void iir_butterworth_process(const FilterSettings& settings, ChannelBuffers& buf, size_t frames, int channels);
void iir_eq_process(const FilterSettings& settings, ChannelBuffers& buf, size_t frames, int channels);
