#include "io/channel_mask_tags.h"

#include <FLAC/metadata.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "io/channel_layout.h"
#include "io/flac_handles.h"

namespace {

// The metadata's bytes as libFLAC's chain reader takes them: read at a position of a file
// (pread, which leaves the descriptor's position to its reader) or of bytes in memory.
struct MetadataBytes {
    int fd = -1;
    const std::string* bytes = nullptr;
    FLAC__int64 at = 0;
    bool ended = false;

    static size_t read(void* dst, size_t size, size_t count, FLAC__IOHandle h)
    {
        auto* m = static_cast<MetadataBytes*>(h);
        const size_t want = size * count;
        if (size == 0 || want == 0)
            return 0;
        size_t got = 0;
        if (m->fd >= 0) {
            while (got < want) {
                const ssize_t n = ::pread(m->fd, static_cast<char*>(dst) + got, want - got,
                                          static_cast<off_t>(m->at) + static_cast<off_t>(got));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                got += static_cast<size_t>(n);
            }
        } else if (static_cast<uint64_t>(m->at) < m->bytes->size()) {
            got = std::min(want, m->bytes->size() - static_cast<size_t>(m->at));
            std::memcpy(dst, m->bytes->data() + m->at, got);
        }
        m->at += static_cast<FLAC__int64>(got);
        m->ended = got < want;
        return got / size;
    }
    static int seek(FLAC__IOHandle h, FLAC__int64 offset, int whence)
    {
        auto* m = static_cast<MetadataBytes*>(h);
        if (whence != SEEK_SET && whence != SEEK_CUR)
            return -1;  // the chain reader seeks from the start or from where it is
        const FLAC__int64 to = (whence == SEEK_SET ? 0 : m->at) + offset;
        if (to < 0)
            return -1;
        m->at = to;
        m->ended = false;
        return 0;
    }
    static FLAC__int64 tell(FLAC__IOHandle h) { return static_cast<MetadataBytes*>(h)->at; }
    static int eof(FLAC__IOHandle h) { return static_cast<MetadataBytes*>(h)->ended ? 1 : 0; }
};

// The value "0x..." (hex digits, as flac writes "0x0033" and ffmpeg "0x3f") as a mask.
bool parse_mask(const char* value, uint32_t& mask)
{
    if (value[0] != '0' || (value[1] != 'x' && value[1] != 'X') || value[2] == '\0')
        return false;
    for (const char* p = value + 2; *p != '\0'; ++p)
        if (std::strchr("0123456789abcdefABCDEF", *p) == nullptr)
            return false;
    errno = 0;
    const unsigned long long v = std::strtoull(value + 2, nullptr, 16);
    if (errno != 0 || v > UINT32_MAX)
        return false;
    mask = static_cast<uint32_t>(v);
    return true;
}

// The mask of the first valid channel-mask comment of `vc`, false when it has none.
bool comment_mask(const FLAC__StreamMetadata* vc, int channels, uint32_t& mask)
{
    for (int at = 0;; ++at) {
        at = FLAC__metadata_object_vorbiscomment_find_entry_from(vc, static_cast<unsigned>(at), kChannelMaskTag);
        if (at < 0)
            return false;
        char* name = nullptr;
        char* value = nullptr;
        if (!FLAC__metadata_object_vorbiscomment_entry_to_name_value_pair(vc->data.vorbis_comment.comments[at], &name,
                                                                          &value))
            return false;
        uint32_t m = 0;
        const bool valid = parse_mask(value, m) && speaker_count(m) <= channels;
        std::free(name);
        std::free(value);
        if (valid) {
            mask = m;
            return true;
        }
    }
}

// FLAC's own layout, as the run's format holds it: 0 for mono and stereo (their usual
// positions), the fixed layouts of 3 to 8 channels.
uint32_t default_mask(int channels) { return channels > 2 ? flac_channel_mask(channels) : 0; }

}  // namespace

bool is_channel_mask_tag(const std::string& name) { return ::strcasecmp(name.c_str(), kChannelMaskTag) == 0; }

std::vector<SoundTag> flac_layout_comments(int channels, uint32_t mask)
{
    if (channels <= 2 ? mask == 0 || mask == flac_channel_mask(channels) : mask == flac_channel_mask(channels))
        return {};
    char value[16];
    std::snprintf(value, sizeof value, "0x%04X", static_cast<unsigned>(mask));
    return {SoundTag{kChannelMaskTag, value}};
}

uint32_t read_flac_channel_mask(int channels, int fd, const std::string& bytes)
{
    MetadataBytes source;
    source.fd = fd;
    source.bytes = &bytes;
    const FLAC__IOCallbacks io = {MetadataBytes::read, nullptr, MetadataBytes::seek, MetadataBytes::tell,
                                  MetadataBytes::eof, nullptr};
    FlacChain chain(FLAC__metadata_chain_new());
    FlacIterator it(FLAC__metadata_iterator_new());
    if (!chain || !it || !FLAC__metadata_chain_read_with_callbacks(chain.get(), &source, io))
        return default_mask(channels);
    FLAC__metadata_iterator_init(it.get(), chain.get());
    uint32_t mask = 0;
    do {
        const FLAC__StreamMetadata* b = FLAC__metadata_iterator_get_block(it.get());
        if (b->type == FLAC__METADATA_TYPE_VORBIS_COMMENT && comment_mask(b, channels, mask))
            return channels <= 2 && mask == flac_channel_mask(channels) ? 0 : mask;
    } while (FLAC__metadata_iterator_next(it.get()));
    return default_mask(channels);
}
