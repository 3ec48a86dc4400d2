// File mixing: a second WAVE file added into the signal from a start frame on, with one level
// on the input and one on the mixed file.
#pragma once

#include <cstddef>
#include <string>

#include "stage/settings.h"
#include "stage/channel_buffers.h"

// What mixfile_open needs besides the file's name.
struct MixfileRequest {
    std::string name;           // the file to mix in
    std::string output;         // the output path, which the mixed file must not be ("" when none)
    WaveFormat input;           // rate and channels the mixed file must have
    size_t block_frames = 0;    // largest block the chain is given
    double start = 0.0;         // seconds into the processed input at which mixing starts
    double skip = 0.0;          // seconds into the mixed file at which reading starts
};

// Reads the file's header, checks it against the input and opens it for reading; allocates the
// read buffers. On failure `error` holds the complete message and nothing stays open.
bool mixfile_open(const MixfileRequest& request, std::string& error);
// Start of a pass: the file goes back to its skip point and the frame count to 0.
void mixfile_seek();
// Mixes into the first `count` frames of `buf` (the input's channels): from the start frame on,
// x = x * level_in + m / full scale * level_mix while the mixed file has data. Frames are
// counted from the start of the pass, so block sizes and output splits do not move the mix.
// A read that fails prints "Could not read '<name>': <reason>" and gives false; a file that ends
// before its data chunk only ends the mixing.
bool mixfile_process(ChannelBuffers& buf, size_t count, double level_in, double level_mix);
// After the run: "Input is shorter than its header says: ..." when the mixed file ended before
// its data chunk did.
void mixfile_print_shortfall();
// Closes the file and frees the buffers.
void mixfile_close();
