// The sample format at both ends of the chain: the entry scaling (input units to the range
// -1 .. 1) and the exit scaling (to output units), whose family says the output's sample
// format: -bit8 .. -bit64, 16-bit integers for G.711 and lossy sources, integer tags for 24
// bits and less, at most 24-bit integers for FLAC files, and 32-bit floats for lossy codecs.
#pragma once

#include "io/sound_container.h"
#include "stage/stage_family.h"

extern const StageFamily kEntryScalingFamily;
extern const StageFamily kExitScalingFamily;

// Whether an output file of the run is a FLAC file (stream outputs stay WAVE).
bool writes_flac(const Config& c);

// FLAC holds at most 24-bit integer samples: a deeper or float output that no -bit option
// asked for becomes 24-bit, as -bit24 makes it. True when it does in this run.
bool output_narrowed_for_flac(const Config& c);

// The container the current output file is written in: its row by the name, WAVE for outputs
// that are no sound file (standard output, pipes, raw samples, text lines, null).
const ContainerRow& output_container(const Config& c);

// The lossy encoder's settings that -quality and -bitrate give.
EncoderSettings encoder_settings(const Config& c);
