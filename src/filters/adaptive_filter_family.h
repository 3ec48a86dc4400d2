// The adaptive filter family: the options -adp and -adp_detail, the report section with the
// odd-length check, and the life cycle of the predictor (adaptive_filter).
#pragma once

#include "stage/channel_buffers.h"
#include "stage/stage_family.h"

extern const StageFamily kAdpFamily;

// Report section; an even length prints its message and fails (only when the filter is on).
Status report_adp(const Config& c);

// Per block, on each output channel, when the filter is on.
void adp_process(const FilterSettings& settings, ChannelBuffers& buf, size_t frames, int channels);
