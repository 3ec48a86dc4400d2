/*
 * Changes a FLAC file's metadata in place, with libFLAC working through callbacks on a plain file
 * descriptor. edit_flac_metadata carries the whole pass: it rewinds, reads the chain of blocks,
 * lets the edit change it in memory, and writes only when the result fits the room already there.
 * The callbacks share one Descriptor, which brings the system's errno out past libFLAC's own
 * status codes. write_flac_tags is that pass with the setting of comments as its edit.
 */
#include "io/flac_tags.h"

#include <FLAC/metadata.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "io/flac_handles.h"

namespace {

// The file's descriptor as libFLAC's I/O handle, keeping the errno of the first failure.
struct Descriptor {
    int fd;
    int error = 0;
    bool at_end = false;
};

Descriptor& of(FLAC__IOHandle handle) { return *static_cast<Descriptor*>(handle); }

// Follows fread: short reads are continued until the request is met, and the return counts whole
// records. With size 4, nmemb 3 and 10 bytes left, done ends at 10 and the result is 2. A size of
// 0 skips both the loop and the division.
size_t read_records(void* ptr, size_t size, size_t nmemb, FLAC__IOHandle handle)
{
    Descriptor& d = of(handle);
    const size_t want = size * nmemb;
    size_t done = 0;
    while (size > 0 && done < want) {
        const ssize_t n = ::read(d.fd, static_cast<char*>(ptr) + done, want - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && d.error == 0)
            d.error = errno;
        if (n <= 0) {
            d.at_end = n == 0;
            break;
        }
        done += static_cast<size_t>(n);
    }
    return size > 0 ? done / size : 0;
}

size_t write_records(const void* ptr, size_t size, size_t nmemb, FLAC__IOHandle handle)
{
    Descriptor& d = of(handle);
    const size_t want = size * nmemb;
    size_t done = 0;
    while (size > 0 && done < want) {
        const ssize_t n = ::write(d.fd, static_cast<const char*>(ptr) + done, want - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so EIO is kept for it.
            if (d.error == 0)
                d.error = n < 0 ? errno : EIO;
            break;
        }
        done += static_cast<size_t>(n);
    }
    return size > 0 ? done / size : 0;
}

int seek_to(FLAC__IOHandle handle, FLAC__int64 offset, int whence)
{
    Descriptor& d = of(handle);
    d.at_end = false;
    if (::lseek(d.fd, static_cast<off_t>(offset), whence) < 0) {
        if (d.error == 0)
            d.error = errno;
        return -1;
    }
    return 0;
}

FLAC__int64 tell(FLAC__IOHandle handle) { return ::lseek(of(handle).fd, 0, SEEK_CUR); }

int at_end(FLAC__IOHandle handle) { return of(handle).at_end ? 1 : 0; }

// The errno for a failure of the chain: the system's reason where a read or write failed.
int failure(FLAC__Metadata_Chain* chain, const Descriptor& d)
{
    if (FLAC__metadata_chain_status(chain) == FLAC__METADATA_CHAIN_STATUS_MEMORY_ALLOCATION_ERROR)
        return ENOMEM;
    // Without a failed system call it was libFLAC that refused the content, for instance a file
    // that is not FLAC.
    return d.error != 0 ? d.error : EIO;
}

// Sets the tags in the chain's VORBIS_COMMENT block (one is made when there is none).
int set_comments(FLAC__Metadata_Chain* chain, const std::vector<SoundTag>& tags)
{
    FlacIterator it(FLAC__metadata_iterator_new());
    FLAC__StreamMetadata* comments = it ? comment_block(chain, it.get()) : nullptr;
    return comments ? set_block_comments(comments, tags) : ENOMEM;
}

}  // namespace

int set_block_comments(FLAC__StreamMetadata* comments, const std::vector<SoundTag>& tags)
{
    // Tags go in one after another, so of two with the same name in `tags` the later one stays. A
    // failure stops here with the earlier tags already set.
    for (const SoundTag& tag : tags) {
        FLAC__StreamMetadata_VorbisComment_Entry entry;
        if (!FLAC__metadata_object_vorbiscomment_entry_from_name_value_pair(&entry, tag.name.c_str(),
                                                                            tag.value.c_str()))
            return ENOMEM;
        // the block keeps a copy; the entry's text is ours to free
        const bool set = FLAC__metadata_object_vorbiscomment_replace_comment(comments, entry, true, true);
        std::free(entry.entry);
        if (!set)
            return ENOMEM;
    }
    return 0;
}

FLAC__StreamMetadata* comment_block(FLAC__Metadata_Chain* chain, FLAC__Metadata_Iterator* it)
{
    FLAC__metadata_iterator_init(it, chain);
    do {
        if (FLAC__metadata_iterator_get_block_type(it) == FLAC__METADATA_TYPE_VORBIS_COMMENT)
            return FLAC__metadata_iterator_get_block(it);
    } while (FLAC__metadata_iterator_next(it));
    // behind STREAMINFO, the first block
    FLAC__metadata_iterator_init(it, chain);
    FLAC__StreamMetadata* block = FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT);
    // Once inserted, the block belongs to the chain and the iterator stands at it; if refused, it
    // is still ours to delete.
    if (block && !FLAC__metadata_iterator_insert_block_after(it, block)) {
        FLAC__metadata_object_delete(block);
        block = nullptr;
    }
    return block;
}

int write_flac_tags(int fd, const std::vector<SoundTag>& tags)
{
    return edit_flac_metadata(fd, [&](FLAC__Metadata_Chain* chain) { return set_comments(chain, tags); });
}

int edit_flac_metadata(int fd, const std::function<int(FLAC__Metadata_Chain*)>& edit)
{
    Descriptor d{fd};
    const FLAC__IOCallbacks io{read_records, write_records, seek_to, tell, at_end, nullptr};
    FlacChain chain(FLAC__metadata_chain_new());
    if (!chain)
        return ENOMEM;
    if (::lseek(fd, 0, SEEK_SET) < 0)
        return errno;
    if (!FLAC__metadata_chain_read_with_callbacks(chain.get(), &d, io))
        return failure(chain.get(), d);
    // Only memory has changed so far, so a failed edit leaves the file as it was.
    if (const int error = edit(chain.get()))
        return error;
    // the padding shrinks by what the comments grew; a rewrite of the whole file is not made
    FLAC__metadata_chain_sort_padding(chain.get());
    // The flag lets libFLAC resize the last padding block and must match the one given to the
    // write below. With 1000 bytes of padding, comments grown by 300 leave about 700; growth by
    // 1200 ends here, before anything is written.
    if (FLAC__metadata_chain_check_if_tempfile_needed(chain.get(), true))
        return ENOSPC;
    if (!FLAC__metadata_chain_write_with_callbacks(chain.get(), true, &d, io))
        return failure(chain.get(), d);
    return 0;
}
