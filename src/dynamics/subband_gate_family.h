// The subband noise gate family: the -ngate_sb option, its report section and life cycle.
#pragma once

#include <cstddef>

#include "stage/channel_buffers.h"
#include "stage/stage_family.h"

extern const StageFamily kSubbandGateFamily;

Status report_subband_gate(const Config& c);

// Per block, over the output channels, when the gate is on.
void subband_gate_process(const FilterSettings& settings, ChannelBuffers& buf, size_t frames, int channels);
