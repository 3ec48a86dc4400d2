// The silence detection family: -headcutting, -nosound, -nosound_detail, -nosound_detail2,
// -nosound_stop and -nosound_fir, their setup rule and report section, the detector's life
// cycle with the FIR filter in front of it (FIR instance 2), and its per-block calls.
#pragma once

#include <cstddef>
#include <cstdint>

#include "stage/channel_buffers.h"
#include "stage/stage_family.h"

extern const StageFamily kNosoundFamily;

// Setup rule: without a detector mode, or with a type that is no filter, the FIR in front is
// off; band edges in the wrong order are repaired; the normaliser is switched off.
void derive_nosound(Config& c);
Status report_nosound(const Config& c);

// Per block, on the input channels: the FIR in front of the detector, when it is on.
void nosound_fir_process(const FilterSettings& settings, ChannelBuffers& buf, size_t frames, int channels);
// The detector, when it is on (see nosound_detect): returns the frames dropped at the front.
size_t nosound_process(const FilterSettings& settings, ChannelBuffers& buf, size_t& frames, bool& split,
                       int channels, uint32_t recmate);
// After a split: the FIR in front forgets the last `frames` inputs, which come again in the
// next block.
void nosound_fir_rewind(const FilterSettings& settings, size_t frames, int channels);
