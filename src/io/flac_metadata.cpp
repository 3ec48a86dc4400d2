#include "io/flac_metadata.h"

#include <FLAC/metadata.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "io/channel_mask_tags.h"
#include "io/flac_handles.h"
#include "io/flac_tags.h"

namespace {

using Block = FlacBlock;

std::string text_of(const FLAC__byte* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

void read_comments(const FLAC__StreamMetadata_VorbisComment& vc, FlacMetadata& out)
{
    for (FLAC__uint32 i = 0; i < vc.num_comments; ++i) {
        if (!FLAC__format_vorbiscomment_entry_is_legal(vc.comments[i].entry, vc.comments[i].length))
            continue;
        const std::string entry = text_of(vc.comments[i].entry, vc.comments[i].length);
        const size_t eq = entry.find('=');
        if (eq != std::string::npos && eq > 0 && !is_channel_mask_tag(entry.substr(0, eq)))
            out.comments.push_back(SoundTag{entry.substr(0, eq), entry.substr(eq + 1)});
    }
}

FlacPicture read_picture(const FLAC__StreamMetadata_Picture& p)
{
    FlacPicture x;
    // the type as stored, which need not be one of the enumeration's values (read as "other")
    uint32_t type = 0;
    static_assert(sizeof p.type == sizeof type);
    std::memcpy(&type, &p.type, sizeof type);
    x.type = type <= FLAC__STREAM_METADATA_PICTURE_TYPE_PUBLISHER_LOGOTYPE ? type : 0;
    x.mime = p.mime_type ? p.mime_type : "";
    x.description = p.description ? reinterpret_cast<const char*>(p.description) : "";
    x.width = p.width;
    x.height = p.height;
    x.depth = p.depth;
    x.colors = p.colors;
    x.data = text_of(p.data, p.data_length);
    return x;
}

FlacCueSheet read_cuesheet(const FLAC__StreamMetadata_CueSheet& c)
{
    FlacCueSheet x;
    x.catalog = std::string(c.media_catalog_number, strnlen(c.media_catalog_number, sizeof c.media_catalog_number));
    x.lead_in = c.lead_in;
    x.is_cd = c.is_cd != 0;
    for (FLAC__uint32 i = 0; i < c.num_tracks; ++i) {
        const FLAC__StreamMetadata_CueSheet_Track& t = c.tracks[i];
        FlacCueTrack track;
        track.offset = t.offset;
        track.number = t.number;
        track.isrc = std::string(t.isrc, strnlen(t.isrc, sizeof t.isrc));
        track.audio = t.type == 0;
        track.pre_emphasis = t.pre_emphasis != 0;
        for (FLAC__byte k = 0; k < t.num_indices; ++k)
            track.indices.push_back(FlacCueIndex{t.indices[k].offset, t.indices[k].number});
        x.tracks.push_back(std::move(track));
    }
    return x;
}

Block picture_block(const FlacPicture& x)
{
    Block b(FLAC__metadata_object_new(FLAC__METADATA_TYPE_PICTURE));
    if (!b)
        return b;
    FLAC__StreamMetadata_Picture& p = b->data.picture;
    p.type = static_cast<FLAC__StreamMetadata_Picture_Type>(x.type);
    p.width = x.width;
    p.height = x.height;
    p.depth = x.depth;
    p.colors = x.colors;
    std::string mime = x.mime, description = x.description;
    if (!FLAC__metadata_object_picture_set_mime_type(b.get(), mime.data(), true) ||
        !FLAC__metadata_object_picture_set_description(b.get(), reinterpret_cast<FLAC__byte*>(description.data()), true) ||
        !FLAC__metadata_object_picture_set_data(b.get(),
                                                reinterpret_cast<FLAC__byte*>(const_cast<char*>(x.data.data())),
                                                static_cast<FLAC__uint32>(x.data.size()), true))
        b.reset();
    return b;
}

Block cuesheet_block(const FlacCueSheet& x)
{
    Block b(FLAC__metadata_object_new(FLAC__METADATA_TYPE_CUESHEET));
    if (!b)
        return b;
    FLAC__StreamMetadata_CueSheet& c = b->data.cue_sheet;
    std::strncpy(c.media_catalog_number, x.catalog.c_str(), sizeof c.media_catalog_number - 1);
    c.lead_in = x.lead_in;
    c.is_cd = x.is_cd;
    for (size_t i = 0; i < x.tracks.size(); ++i) {
        const FlacCueTrack& t = x.tracks[i];
        if (!FLAC__metadata_object_cuesheet_insert_blank_track(b.get(), static_cast<unsigned>(i)))
            return nullptr;
        FLAC__StreamMetadata_CueSheet_Track& d = c.tracks[i];
        d.offset = t.offset;
        d.number = t.number;
        std::strncpy(d.isrc, t.isrc.c_str(), sizeof d.isrc - 1);
        d.type = t.audio ? 0 : 1;
        d.pre_emphasis = t.pre_emphasis;
        for (size_t k = 0; k < t.indices.size(); ++k) {
            if (!FLAC__metadata_object_cuesheet_track_insert_blank_index(b.get(), static_cast<unsigned>(i),
                                                                          static_cast<unsigned>(k)))
                return nullptr;
            d.indices[k].offset = t.indices[k].offset;
            d.indices[k].number = t.indices[k].number;
        }
    }
    return b;
}

// Adds the blocks of `meta` behind the chain's VORBIS_COMMENT block (made when there is none).
int add_blocks(FLAC__Metadata_Chain* chain, const FlacMetadata& meta)
{
    FlacIterator it(FLAC__metadata_iterator_new());
    FLAC__StreamMetadata* comments = it ? comment_block(chain, it.get()) : nullptr;
    if (!comments)
        return ENOMEM;
    // a comment FLAC does not take (a name of other characters, a value that is no UTF-8, as a
    // WAVE file's INFO text may be) is left out
    for (const SoundTag& tag : meta.comments) {
        std::string text = tag.name + "=" + tag.value;
        const FLAC__StreamMetadata_VorbisComment_Entry entry{static_cast<FLAC__uint32>(text.size()),
                                                             reinterpret_cast<FLAC__byte*>(text.data())};
        if (!FLAC__format_vorbiscomment_entry_is_legal(entry.entry, entry.length))
            continue;
        if (!FLAC__metadata_object_vorbiscomment_append_comment(comments, entry, true))
            return ENOMEM;
    }
    std::vector<Block> blocks;
    if (meta.cuesheet) {
        Block cue = cuesheet_block(*meta.cuesheet);
        if (!cue)
            return ENOMEM;
        const char* violation = nullptr;
        if (!FLAC__format_cuesheet_is_legal(&cue->data.cue_sheet, cue->data.cue_sheet.is_cd, &violation))
            return EINVAL;
        blocks.push_back(std::move(cue));
    }
    for (const FlacPicture& p : meta.pictures) {
        Block picture = picture_block(p);
        if (!picture)
            return ENOMEM;
        blocks.push_back(std::move(picture));
    }
    for (Block& b : blocks) {
        if (!FLAC__metadata_iterator_insert_block_after(it.get(), b.get()))
            return ENOMEM;
        b.release();
    }
    return 0;
}

}  // namespace

uint64_t FlacMetadata::size() const
{
    uint64_t n = 0;
    for (const SoundTag& t : comments)
        n += 4 + t.name.size() + 1 + t.value.size();
    for (const FlacPicture& p : pictures)
        n += 4 + 32 + p.mime.size() + p.description.size() + p.data.size();
    if (cuesheet) {
        n += 4 + 396;
        for (const FlacCueTrack& t : cuesheet->tracks)
            n += 36 + 12 * t.indices.size();
    }
    return n;
}

bool read_flac_metadata(const std::string& path, FlacMetadata& out)
{
    out = FlacMetadata{};
    FlacChain chain(FLAC__metadata_chain_new());
    if (!chain || !FLAC__metadata_chain_read(chain.get(), path.c_str()))
        return false;
    FlacIterator it(FLAC__metadata_iterator_new());
    if (!it)
        return false;
    FLAC__metadata_iterator_init(it.get(), chain.get());
    do {
        const FLAC__StreamMetadata* b = FLAC__metadata_iterator_get_block(it.get());
        if (b->type == FLAC__METADATA_TYPE_VORBIS_COMMENT)
            read_comments(b->data.vorbis_comment, out);
        else if (b->type == FLAC__METADATA_TYPE_PICTURE)
            out.pictures.push_back(read_picture(b->data.picture));
        else if (b->type == FLAC__METADATA_TYPE_CUESHEET && !out.cuesheet)
            out.cuesheet = read_cuesheet(b->data.cue_sheet);
    } while (FLAC__metadata_iterator_next(it.get()));
    return true;
}

int write_flac_metadata(int fd, const FlacMetadata& meta)
{
    return edit_flac_metadata(fd, [&](FLAC__Metadata_Chain* chain) { return add_blocks(chain, meta); });
}

int write_flac_seek_table(int fd, const std::vector<FlacSeekPoint>& points)
{
    return edit_flac_metadata(fd, [&](FLAC__Metadata_Chain* chain) {
        FlacIterator it(FLAC__metadata_iterator_new());
        Block table(FLAC__metadata_object_new(FLAC__METADATA_TYPE_SEEKTABLE));
        if (!it || !table || !FLAC__metadata_object_seektable_resize_points(table.get(), static_cast<unsigned>(points.size())))
            return ENOMEM;
        for (size_t k = 0; k < points.size(); ++k)
            table->data.seek_table.points[k] = FLAC__StreamMetadata_SeekPoint{points[k].sample, points[k].offset,
                                                                              points[k].frame_samples};
        if (!FLAC__format_seektable_is_legal(&table->data.seek_table))
            return EINVAL;
        FLAC__metadata_iterator_init(it.get(), chain);
        while (FLAC__metadata_iterator_next(it.get()))
            if (FLAC__metadata_iterator_get_block_type(it.get()) == FLAC__METADATA_TYPE_SEEKTABLE &&
                !FLAC__metadata_iterator_delete_block(it.get(), true))
                return ENOMEM;
        FLAC__metadata_iterator_init(it.get(), chain);
        if (!FLAC__metadata_iterator_insert_block_after(it.get(), table.get()))
            return ENOMEM;
        table.release();
        return 0;
    });
}
