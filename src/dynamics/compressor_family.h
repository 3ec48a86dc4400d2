// The compressor (-comp, processor instance 0) and the limiter after the normaliser
// (-normal_comp, instance 1): options, report lines and life cycle of both instances.
#pragma once

#include <cstddef>
#include <cstdint>

#include "stage/channel_buffers.h"
#include "stage/stage_family.h"

extern const StageFamily kCompressorFamily;

// Report section of the compressor (when it is on).
Status report_compressor(const Config& c);
// "limiter after normalizer:" and the limiter's parameters, printed by the block loop.
void report_limiter(const FilterSettings& settings);

// Per block, when the compressor is on: instance 0 over the output channels.
void compressor_process(const FilterSettings& settings, ChannelBuffers& buf, size_t frames, int channels,
                        uint32_t rate);
// Per block, when the limiter is on: instance 1 over the output channels.
void limiter_process(const FilterSettings& settings, ChannelBuffers& buf, size_t frames, int channels, uint32_t rate);
