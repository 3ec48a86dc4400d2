// Vorbis comments written into a finished FLAC file with libFLAC's metadata interface.
#pragma once

#include <functional>
#include <vector>

#include "io/sound_tags.h"

struct FLAC__Metadata_Chain;
struct FLAC__Metadata_Iterator;
struct FLAC__StreamMetadata;

// Sets `tags` in the VORBIS_COMMENT block of the FLAC file open for reading and writing in
// `fd`, each replacing the comments of its name. The metadata keeps its size: the tags take
// the room of the PADDING block behind it (FlacWriter's tag room), so that the samples stay
// where they are. 0, or the errno of the failure: ENOSPC when the padding is too small, EIO
// when the file holds no valid FLAC metadata, ENOMEM when libFLAC finds no memory.
int write_flac_tags(int fd, const std::vector<SoundTag>& tags);

// Sets `tags` in the VORBIS_COMMENT block `comments`, each replacing the comments of its name:
// 0, or ENOMEM when libFLAC finds no memory.
int set_block_comments(FLAC__StreamMetadata* comments, const std::vector<SoundTag>& tags);

// Reads the metadata of that file, lets `edit` change the chain of its blocks (0, or the errno
// of its failure) and writes it back in the same room: 0, or the errno of the failure as above.
int edit_flac_metadata(int fd, const std::function<int(FLAC__Metadata_Chain*)>& edit);

// The chain's VORBIS_COMMENT block, at which `it` then stands; one is made behind STREAMINFO when
// there is none. Null when libFLAC finds no memory.
FLAC__StreamMetadata* comment_block(FLAC__Metadata_Chain* chain, FLAC__Metadata_Iterator* it);
