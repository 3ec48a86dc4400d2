#include "io/sndfile_input.h"

#include <fcntl.h>
#include <poll.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "io/byte_order.h"
#include "io/fd_io.h"
#include "io/sndfile_channel_map.h"
#include "io/sound_metadata.h"
#include "io/wave_header.h"

SoundFileHandle& SoundFileHandle::operator=(SoundFileHandle&& other) noexcept
{
    if (this != &other) {
        close();
        sf_ = other.sf_;
        other.sf_ = nullptr;
    }
    return *this;
}

bool SoundFileHandle::close()
{
    if (!sf_)
        return true;
    const int result = sf_close(sf_);
    sf_ = nullptr;
    return result == 0;
}

namespace {

constexpr size_t kDecodeFrames = 8192;

// The width the decoded samples keep: 8/16/24/32 for integer sources, 64 for doubles, 0 for
// everything that becomes 32-bit float.
unsigned integer_bits(int subtype)
{
    switch (subtype) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
        return 8;
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
    case SF_FORMAT_DWVW_12:
    case SF_FORMAT_DWVW_16:
    case SF_FORMAT_ALAC_16:
    case SF_FORMAT_NMS_ADPCM_16:
    case SF_FORMAT_IMA_ADPCM:
    case SF_FORMAT_MS_ADPCM:
    case SF_FORMAT_GSM610:
        return 16;
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_DWVW_24:
    case SF_FORMAT_ALAC_20:
    case SF_FORMAT_ALAC_24:
        return 24;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_ALAC_32:
        return 32;
    default:
        return 0;
    }
}

// The codecs of 16-bit samples that WAVE and AIFF files carry, named as the report names them.
const char* codec_name(int subtype)
{
    switch (subtype) {
    case SF_FORMAT_IMA_ADPCM:
        return "IMA ADPCM";
    case SF_FORMAT_MS_ADPCM:
        return "Microsoft ADPCM";
    case SF_FORMAT_GSM610:
        return "GSM 6.10";
    default:
        return nullptr;
    }
}

std::string container_name(const SF_INFO& info)
{
    const int major = info.format & SF_FORMAT_TYPEMASK;
    const int subtype = info.format & SF_FORMAT_SUBMASK;
    switch (major) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_RF64:
        return "WAVE";
    case SF_FORMAT_FLAC:
        return "FLAC";
    case SF_FORMAT_AIFF:
        return "AIFF";
    case SF_FORMAT_OGG:
        return subtype == SF_FORMAT_OPUS ? "Opus" : subtype == SF_FORMAT_VORBIS ? "Ogg Vorbis" : "Ogg";
    case SF_FORMAT_MPEG:
        return subtype == SF_FORMAT_MPEG_LAYER_III ? "MP3" : "MPEG audio";
    case SF_FORMAT_W64:
        return "W64";
    case SF_FORMAT_CAF:
        return "CAF";
    case SF_FORMAT_AU:
        return "AU";
    default:
        break;
    }
    SF_FORMAT_INFO fi{};
    fi.format = major;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &fi, sizeof fi) == 0 && fi.name)
        return fi.name;
    return "sound file";
}

// The input as libsndfile reads it: whole reads of the descriptor that keep the first failure.
// libsndfile's own error is cleared by every read call, and some of its decoders end without
// one after a failed read, so the reason of a failed read is kept here. A stream (standard
// input, a pipe) is read front to back: the bytes read while libsndfile opens it are kept, so
// that its header parsers may go back within them; no other seek is possible.
struct InputReader {
    // A part of what libsndfile is shown of a file through a view: `length` bytes of the file
    // from `file_at`, or `bytes` when it holds them (a header rewritten).
    struct Piece {
        uint64_t file_at = 0;
        uint64_t length = 0;
        std::string bytes;
    };

    int fd = -1;
    bool stream = false;
    std::vector<Piece> view;   // a file shown with parts of it left out (empty: the file itself)
    uint64_t view_at = 0;      // the read position within the view
    uint64_t view_length = 0;
    int wake_fd = -1;          // a stream's: once readable, a read takes only what has arrived
    int error = 0;             // errno of the first read that failed; nothing is read after it
    bool reached_end = false;  // the last read ended at the end of the file
    bool woken = false;        // a stream's read was cut short by the wake-up descriptor
    std::string kept;          // a stream's bytes from its start on, kept while `keeping`
    bool keeping = false;
    uint64_t at = 0;           // a stream's read position
    uint64_t taken = 0;        // a stream's bytes taken from the descriptor (kept ones among them)

    static sf_count_t file_length(void* self)
    {
        auto* r = static_cast<InputReader*>(self);
        // a stream of unknown length: as long as any (libsndfile refuses a FLAC without one)
        if (r->stream)
            return SF_COUNT_MAX;
        if (!r->view.empty())
            return static_cast<sf_count_t>(r->view_length);
        struct stat st;
        return ::fstat(r->fd, &st) == 0 ? static_cast<sf_count_t>(st.st_size) : -1;
    }
    static sf_count_t seek(sf_count_t offset, int whence, void* self)
    {
        auto* r = static_cast<InputReader*>(self);
        r->reached_end = false;
        if (!r->view.empty()) {
            const sf_count_t base = whence == SEEK_SET   ? 0
                                    : whence == SEEK_CUR ? static_cast<sf_count_t>(r->view_at)
                                    : whence == SEEK_END ? static_cast<sf_count_t>(r->view_length)
                                                         : -1;
            if (base < 0 || base + offset < 0)
                return -1;
            r->view_at = static_cast<uint64_t>(base + offset);
            return static_cast<sf_count_t>(r->view_at);
        }
        if (!r->stream)
            return ::lseek(r->fd, static_cast<off_t>(offset), whence);
        const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<sf_count_t>(r->at) : -1;
        const sf_count_t to = base < 0 ? -1 : base + offset;
        if (to < 0 || static_cast<uint64_t>(to) > r->taken ||
            (static_cast<uint64_t>(to) != r->at && static_cast<uint64_t>(to) > r->kept.size()))
            return -1;
        r->at = static_cast<uint64_t>(to);
        return to;
    }
    static sf_count_t read(void* dst, sf_count_t count, void* self)
    {
        auto* r = static_cast<InputReader*>(self);
        if (r->error != 0 || count <= 0)
            return 0;
        const size_t want = static_cast<size_t>(count);
        if (!r->view.empty())
            return r->read_view(static_cast<uint8_t*>(dst), want);
        if (!r->stream) {
            const size_t got = read_full(r->fd, dst, want, r->error);
            r->reached_end = got < want && r->error == 0;
            return static_cast<sf_count_t>(got);
        }
        auto* p = static_cast<uint8_t*>(dst);
        size_t got = 0;
        if (r->at < r->kept.size()) {
            got = std::min<size_t>(want, r->kept.size() - static_cast<size_t>(r->at));
            std::memcpy(p, r->kept.data() + r->at, got);
            r->at += got;
        }
        if (got < want) {
            const size_t more = read_full_until(r->fd, p + got, want - got, r->wake_fd, r->error);
            if (r->keeping)
                r->kept.append(reinterpret_cast<const char*>(p + got), more);
            r->at += more;
            r->taken += more;
            got += more;
            if (got < want && r->error == 0) {
                pollfd w{r->wake_fd, POLLIN, 0};
                r->woken = r->wake_fd >= 0 && ::poll(&w, 1, 0) > 0;
            }
        }
        if (!r->keeping && r->at >= r->kept.size() && !r->kept.empty())
            std::string().swap(r->kept);
        r->reached_end = got < want && r->error == 0;
        return static_cast<sf_count_t>(got);
    }
    static sf_count_t write(const void*, sf_count_t, void*) { return 0; }
    static sf_count_t tell(void* self)
    {
        auto* r = static_cast<InputReader*>(self);
        if (!r->view.empty())
            return static_cast<sf_count_t>(r->view_at);
        return r->stream ? static_cast<sf_count_t>(r->at) : ::lseek(r->fd, 0, SEEK_CUR);
    }

    sf_count_t read_view(uint8_t* dst, size_t want)
    {
        size_t got = 0;
        uint64_t start = 0;
        for (const Piece& p : view) {
            if (got == want || error != 0)
                break;
            const uint64_t end = start + p.length;
            if (view_at < end) {
                const uint64_t within = view_at - start;
                const size_t n = static_cast<size_t>(std::min<uint64_t>(want - got, p.length - within));
                size_t done = n;
                if (!p.bytes.empty()) {
                    std::memcpy(dst + got, p.bytes.data() + within, n);
                } else if (::lseek(fd, static_cast<off_t>(p.file_at + within), SEEK_SET) < 0) {
                    error = errno;
                    done = 0;
                } else {
                    done = read_full(fd, dst + got, n, error);
                }
                got += done;
                view_at += done;
                if (done < n)
                    break;  // the file is shorter than it was, or its read failed
            }
            start = end;
        }
        reached_end = got < want && error == 0;
        return static_cast<sf_count_t>(got);
    }
};

// Opens the file on `reader.fd` from its start for reading through `reader`, which must
// outlive the handle.
SoundFileHandle open_reading(InputReader& reader, SF_INFO& info)
{
    // libsndfile keeps a copy of the callbacks
    SF_VIRTUAL_IO io = {InputReader::file_length, InputReader::seek, InputReader::read, InputReader::write,
                        InputReader::tell};
    info = SF_INFO{};
    reader.view_at = 0;
    if (!reader.stream && reader.view.empty() && ::lseek(reader.fd, 0, SEEK_SET) != 0)
        return SoundFileHandle();
    reader.keeping = reader.stream;
    SoundFileHandle sf(sf_open_virtual(&io, SFM_READ, &info, &reader));
    reader.keeping = false;
    return sf;
}

// A chunk at the top level of an AIFF or CAF file: its id, where its header starts, the bytes
// it takes (header and pad byte; to the end of the file when its size runs past it) and the
// size its header gives.
struct TopChunk {
    std::string id;
    uint64_t at = 0;
    uint64_t length = 0;
    uint64_t size = 0;
};

// The chunks of an AIFF or AIFF-C file ("FORM", 32-bit big-endian sizes, even lengths) or a CAF
// file ("caff", 64-bit sizes), as far as they have chunk ids.
struct ChunkFile {
    bool aiff = false;
    uint64_t form_size = 0;  // an AIFF file's
    std::vector<TopChunk> chunks;
};

// The most chunks of a file that are walked, and the most of them that a view leaves out.
constexpr size_t kMaxTopChunks = 4096;
constexpr size_t kMaxChunksLeftOut = 16;

bool walk_chunk_file(int fd, uint64_t file_size, ChunkFile& out)
{
    uint8_t h[12];
    if (::pread(fd, h, sizeof h, 0) != static_cast<ssize_t>(sizeof h))
        return false;
    uint64_t at = 0;
    if (std::memcmp(h, "FORM", 4) == 0 && (std::memcmp(h + 8, "AIFF", 4) == 0 || std::memcmp(h + 8, "AIFC", 4) == 0)) {
        out.aiff = true;
        out.form_size = get_be32(h + 4);
        at = 12;
    } else if (std::memcmp(h, "caff", 4) == 0) {
        at = 8;
    } else {
        return false;
    }
    const uint64_t head = out.aiff ? 8 : 12;
    while (at + head <= file_size && out.chunks.size() < kMaxTopChunks) {
        uint8_t c[12];
        if (::pread(fd, c, head, static_cast<off_t>(at)) != static_cast<ssize_t>(head))
            return false;
        if (!std::all_of(c, c + 4, [](uint8_t b) { return b >= 0x20 && b <= 0x7E; }))
            break;
        TopChunk t;
        t.id.assign(reinterpret_cast<const char*>(c), 4);
        t.at = at;
        t.size = out.aiff ? get_be32(c + 4) : get_be64(c + 4);
        // (a CAF data chunk of size -1 runs to the end of the file)
        const uint64_t body = out.aiff ? t.size + (t.size & 1u) : t.size;
        t.length = body > file_size - at - head ? file_size - at : head + body;
        out.chunks.push_back(t);
        at += t.length;
    }
    return true;
}

// The chunks that hold or describe the sound, which a view keeps.
bool is_sound_chunk(const ChunkFile& f, const std::string& id)
{
    if (f.aiff)
        return id == "COMM" || id == "SSND" || id == "FVER";
    return id == "desc" || id == "data" || id == "pakt" || id == "kuki";
}

// Shows `reader` the file of `file_size` bytes without the chunks `left_out` (indices into
// f.chunks); an AIFF file's FORM size counts their bytes no more.
void set_view(InputReader& reader, const ChunkFile& f, uint64_t file_size, const std::vector<size_t>& left_out)
{
    reader.view.clear();
    std::vector<InputReader::Piece> view;
    uint64_t from = 0, removed = 0;
    const auto keep = [&view](uint64_t at, uint64_t to) {
        if (to > at)
            view.push_back(InputReader::Piece{at, to - at, std::string()});
    };
    std::vector<size_t> order = left_out;
    std::sort(order.begin(), order.end());
    for (const size_t k : order) {
        const TopChunk& t = f.chunks[k];
        keep(from, t.at);
        removed += t.length;
        from = t.at + t.length;
    }
    keep(from, file_size);
    if (f.aiff) {
        // the FORM header rewritten; the file's bytes from the first chunk on
        uint8_t h[12];
        std::memcpy(h, "FORM", 4);
        put_be32(h + 4, static_cast<uint32_t>(f.form_size >= removed + 4 ? f.form_size - removed : 4));
        view.front().file_at += 12;
        view.front().length -= 12;
        if (::pread(reader.fd, h + 8, 4, 8) != 4)
            return;
        view.insert(view.begin(), InputReader::Piece{0, 12, std::string(reinterpret_cast<const char*>(h), 12)});
    }
    reader.view = std::move(view);
    reader.view_length = file_size - removed;
}

// Opens again a file that libsndfile refused whole (an AIFF or CAF file with a metadata chunk
// larger than libsndfile reads, or one it finds malformed), shown without some of its metadata
// chunks: without each one alone, the largest first, then without more and more of them. The
// view stays the reader's while the handle reads; `notes` (may be null) gets a line for each
// chunk left out. No handle when none of these opens.
SoundFileHandle open_without_metadata_chunks(InputReader& reader, SF_INFO& info, std::vector<std::string>* notes)
{
    struct stat st;
    ChunkFile f;
    if (reader.stream || ::fstat(reader.fd, &st) != 0 || !walk_chunk_file(reader.fd, static_cast<uint64_t>(st.st_size), f))
        return SoundFileHandle();
    const auto file_size = static_cast<uint64_t>(st.st_size);
    std::vector<size_t> order;
    for (size_t k = 0; k < f.chunks.size(); ++k)
        if (!is_sound_chunk(f, f.chunks[k].id))
            order.push_back(k);
    std::stable_sort(order.begin(), order.end(),
                     [&f](size_t a, size_t b) { return f.chunks[a].length > f.chunks[b].length; });
    order.resize(std::min(order.size(), kMaxChunksLeftOut));
    std::vector<std::vector<size_t>> tries;
    for (const size_t k : order)
        tries.push_back({k});
    for (size_t n = 2; n <= order.size(); ++n)
        tries.emplace_back(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(n));
    for (const std::vector<size_t>& left_out : tries) {
        set_view(reader, f, file_size, left_out);
        if (reader.view.empty())
            break;
        SoundFileHandle sf = open_reading(reader, info);
        if (reader.error != 0)
            break;
        if (!sf)
            continue;
        for (const size_t k : left_out)
            if (notes)
                notes->push_back(format_text("Metadata chunk '%s' of %lu bytes keeps libsndfile from reading the file: "
                                             "it is dropped.\n",
                                             f.chunks[k].id.c_str(), static_cast<unsigned long>(f.chunks[k].size)));
        return sf;
    }
    reader.view.clear();
    return SoundFileHandle();
}

// The frame count of the "COMM" chunk of an AIFF or AIFF-C file on `fd`, 0 when none is found.
// libsndfile counts the frames a cut file still holds instead. `error` gets the errno of a
// read that failed.
uint64_t aiff_announced_frames(int fd, int& error)
{
    error = 0;
    uint8_t h[12];
    const ssize_t got = ::pread(fd, h, sizeof h, 0);
    if (got != static_cast<ssize_t>(sizeof h)) {
        error = got < 0 ? errno : 0;
        return 0;
    }
    if (std::memcmp(h, "FORM", 4) != 0 || (std::memcmp(h + 8, "AIFF", 4) != 0 && std::memcmp(h + 8, "AIFC", 4) != 0))
        return 0;
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return 0;
    const uint64_t end = static_cast<uint64_t>(st.st_size);
    for (uint64_t at = 12; at + 14 <= end;) {
        uint8_t c[14];
        const ssize_t n = ::pread(fd, c, sizeof c, static_cast<off_t>(at));
        if (n < 0) {
            error = errno;
            return 0;
        }
        if (n != static_cast<ssize_t>(sizeof c))
            return 0;
        const uint32_t size = get_be32(c + 4);
        if (std::memcmp(c, "COMM", 4) == 0)
            return size >= 6 ? get_be32(c + 10) : 0;
        at += 8 + uint64_t{size} + (size & 1u);
    }
    return 0;
}

// The frames the header of the file announces, or UINT64_MAX when it tells none that a
// decoding must reach: a FLAC stream of unknown length, a lossy codec whose length is an
// estimate.
uint64_t announced_frames(const SF_INFO& info, bool lossy, int fd, int& error)
{
    error = 0;
    if (lossy || info.frames < 0 || info.frames == SF_COUNT_MAX)
        return UINT64_MAX;
    if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_AIFF) {
        const uint64_t frames = aiff_announced_frames(fd, error);
        if (frames != 0)
            return frames;
    }
    return static_cast<uint64_t>(info.frames);
}

// The frames of an ADPCM or GSM 6.10 WAVE file: those of the whole blocks its data chunk
// announces, and those of the whole blocks the file holds (`present`); false when its header
// does not tell them. libsndfile also decodes a part block at the end into noise (the pad byte
// of an odd-sized chunk that sox counts into the chunk, the rest of a cut file); sox and ffmpeg
// decode whole blocks only. The read position of `fd` is kept, as libsndfile reads on from it.
bool wave_block_frames(int fd, uint64_t& announced, uint64_t& present)
{
    ForeignWave layout;
    const off_t position = ::lseek(fd, 0, SEEK_CUR);
    const bool found = position >= 0 && read_foreign_wave(fd, layout);
    struct stat st;
    if (position < 0 || ::lseek(fd, position, SEEK_SET) != position || !found || layout.block_align == 0 ||
        layout.samples_per_block == 0 || is_unknown_data_size(layout.data_size) || ::fstat(fd, &st) != 0)
        return false;
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    const uint64_t held = size > layout.data_offset ? std::min(size - layout.data_offset, layout.data_size) : 0;
    announced = layout.data_size / layout.block_align * layout.samples_per_block;
    present = held / layout.block_align * layout.samples_per_block;
    return true;
}

// The most cue points that are read from a file.
constexpr uint32_t kMaxCuePoints = 65536;

// The text of a libsndfile string, or none (with a note) when it is larger than any metadata
// chunk that is kept.
bool take_text(const char* text, const char* what, std::string& out, WaveMetadata& notes)
{
    const size_t n = strnlen(text, kMaxMetadataChunk + 1);
    if (n > kMaxMetadataChunk) {
        notes.notes.push_back(format_text("Metadata string '%s' of more than %lu bytes is too large: it is dropped.\n",
                                          what, static_cast<unsigned long>(kMaxMetadataChunk)));
        return false;
    }
    out.assign(text, n);
    return true;
}

// The metadata libsndfile reads of the file: its strings as comments by their Vorbis names, its
// cue points as markers, its instrument's loops as sampler loops, its broadcast extension.
void read_sound_file_metadata(SNDFILE* sf, SoundMetadata& meta)
{
    WaveMetadata& w = meta.wave;
    for (const int id : sound_file_strings()) {
        const char* text = sf_get_string(sf, id);
        std::string value;
        if (text && *text && take_text(text, comment_name_of_string(id), value, w))
            meta.flac.comments.push_back(SoundTag{comment_name_of_string(id), std::move(value)});
    }
    uint32_t count = 0;
    if (sf_command(sf, SFC_GET_CUE_COUNT, &count, sizeof count) == SF_TRUE && count > 0) {
        count = std::min(count, kMaxCuePoints);
        // an SF_CUES of `count` points
        using CueList = SF_CUES_VAR(1);
        const size_t head = offsetof(CueList, cue_points);
        std::vector<SF_CUE_POINT> room(count + 1);
        auto* list = reinterpret_cast<CueList*>(room.data());
        const auto* points = reinterpret_cast<const SF_CUE_POINT*>(reinterpret_cast<const char*>(room.data()) + head);
        if (sf_command(sf, SFC_GET_CUE, list, static_cast<int>(head + count * sizeof(SF_CUE_POINT))) == SF_TRUE) {
            for (uint32_t k = 0; k < std::min(list->cue_count, count); ++k) {
                const SF_CUE_POINT& p = points[k];
                CuePoint c;
                c.id = static_cast<uint32_t>(p.indx);
                c.position = p.sample_offset;
                c.label.assign(p.name, strnlen(p.name, sizeof p.name));
                w.cues.push_back(std::move(c));
            }
        }
    }
    SF_INSTRUMENT inst{};
    if (sf_command(sf, SFC_GET_INSTRUMENT, &inst, sizeof inst) == SF_TRUE && inst.loop_count > 0) {
        SamplerChunk s;
        // manufacturer, product, sample period (set for the output's rate), the unity note
        s.head.assign(28, '\0');
        s.head[12] = static_cast<char>(inst.basenote);
        const int loops = std::min<int>(inst.loop_count, static_cast<int>(std::size(inst.loops)));
        for (int k = 0; k < loops; ++k) {
            const auto& l = inst.loops[k];
            if (l.mode == SF_LOOP_NONE)
                continue;
            SamplerLoop loop;
            loop.cue_id = static_cast<uint32_t>(k);
            loop.type = l.mode == SF_LOOP_ALTERNATING ? 1 : l.mode == SF_LOOP_BACKWARD ? 2 : 0;
            loop.start = l.start;
            // libsndfile's end is the first frame after the loop, the sampler chunk's the last in it
            loop.end = l.end > l.start ? l.end - 1 : l.start;
            loop.play_count = l.count;
            s.loops.push_back(loop);
        }
        if (!s.loops.empty())
            w.sampler = std::move(s);
    }
    SF_BROADCAST_INFO_VAR(16384) b{};
    if (sf_command(sf, SFC_GET_BROADCAST_INFO, &b, sizeof b) == SF_TRUE) {
        BroadcastExtension x;
        const auto text = [](const char* p, size_t n) { return std::string(p, strnlen(p, n)); };
        x.description = text(b.description, sizeof b.description);
        x.originator = text(b.originator, sizeof b.originator);
        x.originator_reference = text(b.originator_reference, sizeof b.originator_reference);
        x.origination_date = text(b.origination_date, sizeof b.origination_date);
        x.origination_time = text(b.origination_time, sizeof b.origination_time);
        x.time_reference = (uint64_t{b.time_reference_high} << 32) | b.time_reference_low;
        x.version = static_cast<uint16_t>(b.version);
        x.umid.assign(b.umid, sizeof b.umid);
        x.loudness_value = b.loudness_value;
        x.loudness_range = b.loudness_range;
        x.max_true_peak = b.max_true_peak_level;
        x.max_momentary = b.max_momentary_loudness;
        x.max_short_term = b.max_shortterm_loudness;
        x.coding_history = text(b.coding_history, std::min<size_t>(b.coding_history_size, sizeof b.coding_history));
        w.bext = std::move(x);
    }
}

// A sound file decoded through libsndfile as it is read. Frames are read in the type that keeps
// the source's samples and converted into the doubles that the sample codec gives for the
// WAVE bytes of that type: 8-bit samples as unsigned bytes, 24-bit ones as the top three bytes
// of libsndfile's 32-bit integers, floats as floats.
class SoundFileSource final : public Source {
public:
    SoundFileSource(FileDescriptor fd, const std::string& name, bool stream) : fd_(std::move(fd)), name_(name)
    {
        reader_.fd = fd_.get();
        reader_.stream = stream;
    }

    // Opens the file (a stream: with the bytes `head` read already) and tells its format;
    // `meta` (may be null) gets the metadata libsndfile reads of it.
    Status open(const std::string& head, SoundMetadata* meta);

    int fd() const override { return fd_.get(); }
    bool is_stream() const override { return reader_.stream; }
    void set_wake_fd(int fd) override { reader_.wake_fd = reader_.stream ? fd : -1; }
    size_t read(ChannelBuffers& buf, size_t first, size_t frames, WorkerPool*, Status& error) override
    {
        return decode(&buf, first, frames, error);
    }
    bool seek(uint64_t frame, Status& error) override;

private:
    // Reads up to `frames` frames into `buf` (null: passes over them); see Source::read.
    size_t decode(ChannelBuffers* buf, size_t first, size_t frames, Status& error);
    // The end of the decoding: a decoding that ends before the frames the header announces is an
    // input cut short when it ended at the end of the file or without an error, which the reader
    // of the samples reports; a decoder error elsewhere fails. Errors past the announced frames
    // (bytes after the last frame) pass.
    void finish(Status& error);
    // The file opened again from its start: a decoder as new (lossy codecs and ADPCM are read
    // from their start to a frame, so that a frame decodes to what it did in the first pass).
    Status reopen();

    FileDescriptor fd_;
    std::string name_;
    InputReader reader_;
    SoundFileHandle sf_;
    unsigned bits_ = 0;         // integer_bits of the subtype
    bool exact_seek_ = false;   // libsndfile seeks to a frame with the samples of a decoding
    uint64_t announced_ = UINT64_MAX;  // frames the header announces (UINT64_MAX: none)
    uint64_t limit_ = UINT64_MAX;      // frames of the whole blocks an ADPCM/GSM WAVE file holds
    bool ended_ = false;
    bool seek_failed_ = false;
    std::string first_error_;  // libsndfile's text of the first decoder error
    int last_error_ = SF_ERR_NO_ERROR;
    std::vector<int32_t> ints_;
    std::vector<int16_t> shorts_;
    std::vector<float> floats_;
    std::vector<double> doubles_;
};

Status SoundFileSource::open(const std::string& head, SoundMetadata* meta)
{
    reader_.kept = head;
    reader_.taken = head.size();
    SF_INFO info;
    sf_ = open_reading(reader_, info);
    if (!sf_ && reader_.error == 0)
        sf_ = open_without_metadata_chunks(reader_, info, meta ? &meta->wave.notes : nullptr);
    // a failed read while the header was read is not a format of its own
    if (reader_.error != 0)
        return Status::failure(read_failure_text(name_, reader_.error));
    if (!sf_)
        return Status::failure("The format of '" + name_ + "' is unknown: it is neither WAVE nor a sound file this program reads.\n");
    if (meta)
        read_sound_file_metadata(sf_.get(), *meta);
    const int subtype = info.format & SF_FORMAT_SUBMASK;
    const int major = info.format & SF_FORMAT_TYPEMASK;
    bits_ = integer_bits(subtype);
    const unsigned channels = info.channels > 0 && info.channels < 65536 ? static_cast<unsigned>(info.channels) : 0;
    const unsigned rate = info.samplerate > 0 ? static_cast<unsigned>(info.samplerate) : 0;
    if (bits_ != 0)
        set_wave_format(format_, channels, rate, bits_, 1);
    else
        set_wave_format(format_, channels, rate, subtype == SF_FORMAT_DOUBLE ? 64 : 32, 3);
    format_.channel_mask =
        sound_file_channel_mask(sf_.get(), major, static_cast<int>(channels), reader_.stream ? -1 : fd_.get(), reader_.kept);
    description_ = container_name(info);
    if (const char* codec = codec_name(subtype)) {
        description_ += std::string(", ") + codec;
    } else if (bits_ != 0) {
        description_ += ", " + std::to_string(bits_) + " bit";
    } else if (subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE) {
        description_ += subtype == SF_FORMAT_FLOAT ? ", 32-bit float" : ", 64-bit float";
    } else {
        lossy_ = true;
        // a container that holds more than one codec (MPEG audio in WAVE) names the codec too
        SF_FORMAT_INFO fi{};
        fi.format = subtype;
        if (major != SF_FORMAT_OGG && major != SF_FORMAT_MPEG &&
            sf_command(nullptr, SFC_GET_FORMAT_INFO, &fi, sizeof fi) == 0 && fi.name)
            description_ += std::string(", ") + fi.name;
    }
    // a format the program cannot take is refused before anything is decoded
    std::string error;
    if (rate == 0 || !check_wave_format(format_, error))
        return Status::failure(error.empty() ? "Wave format is broken.\n" : error);
    const size_t samples = kDecodeFrames * format_.channels;
    if (format_.format_tag == 3 && format_.bits_per_sample == 64)
        doubles_.resize(samples);
    else if (format_.format_tag == 3)
        floats_.resize(samples);
    else if (bits_ <= 16)
        shorts_.resize(samples);
    else
        ints_.resize(samples);
    exact_seek_ = !lossy_ && !codec_name(subtype) && !reader_.stream;
    if (reader_.stream) {
        if (!lossy_ && info.frames >= 0 && info.frames != SF_COUNT_MAX)
            announced_ = static_cast<uint64_t>(info.frames);
        length_ = announced_ == UINT64_MAX ? kUnknownLength : announced_;
        return {};
    }
    int header_error = 0;
    announced_ = announced_frames(info, lossy_, fd_.get(), header_error);
    if (header_error != 0)
        return Status::failure(read_failure_text(name_, header_error));
    if (major == SF_FORMAT_WAV && codec_name(subtype))
        wave_block_frames(fd_.get(), announced_, limit_);
    if (announced_ != UINT64_MAX) {
        length_ = announced_;
        // an AIFF whose "COMM" count is below what its sound data holds: every frame that
        // libsndfile finds there is read
        if (major == SF_FORMAT_AIFF && info.frames > 0 && info.frames != SF_COUNT_MAX)
            length_ = std::max<uint64_t>(announced_, static_cast<uint64_t>(info.frames));
        return {};
    }
    // no length to rely on: the frames a decoding gives, counted once before the run
    Status failed;
    while (decode(nullptr, 0, kDecodeFrames, failed) != 0 && failed) {
    }
    if (!failed)
        return failed;
    length_ = position_;
    return reopen();
}

Status SoundFileSource::reopen()
{
    SF_INFO info;
    sf_ = SoundFileHandle();
    reader_.error = 0;
    sf_ = open_reading(reader_, info);
    if (reader_.error != 0)
        return Status::failure(read_failure_text(name_, reader_.error));
    if (!sf_)
        return Status::failure("Could not decode '" + name_ + "': " + sf_strerror(nullptr) + "\n");
    position_ = 0;
    ended_ = false;
    first_error_.clear();
    last_error_ = SF_ERR_NO_ERROR;
    return {};
}

size_t SoundFileSource::decode(ChannelBuffers* buf, size_t first, size_t frames, Status& error)
{
    const size_t channels = format_.channels;
    size_t done = 0;
    partial_ = 0;
    while (done < frames && !ended_) {
        if (position_ >= limit_) {
            finish(error);
            break;
        }
        const sf_count_t want = static_cast<sf_count_t>(std::min<uint64_t>({kDecodeFrames, frames - done, limit_ - position_}));
        sf_count_t got;
        if (!doubles_.empty())
            got = sf_readf_double(sf_.get(), doubles_.data(), want);
        else if (!floats_.empty())
            got = sf_readf_float(sf_.get(), floats_.data(), want);
        else if (!shorts_.empty())
            got = sf_readf_short(sf_.get(), shorts_.data(), want);
        else
            got = sf_readf_int(sf_.get(), ints_.data(), want);
        if (reader_.error != 0) {
            error = Status::failure(read_failure_text(name_, reader_.error));
            ended_ = true;
            break;
        }
        last_error_ = sf_error(sf_.get());
        if (last_error_ != SF_ERR_NO_ERROR && first_error_.empty())
            first_error_ = sf_strerror(sf_.get());
        if (got <= 0) {
            finish(error);
            break;
        }
        const size_t n = static_cast<size_t>(got);
        if (buf) {
            for (size_t ch = 0; ch < channels; ++ch) {
                double* x = buf->ch(static_cast<int>(ch)) + first + done;
                if (!doubles_.empty())
                    for (size_t i = 0; i < n; ++i)
                        x[i] = doubles_[i * channels + ch];
                else if (!floats_.empty())
                    for (size_t i = 0; i < n; ++i)
                        x[i] = floats_[i * channels + ch];
                else if (bits_ == 8)
                    for (size_t i = 0; i < n; ++i)
                        x[i] = shorts_[i * channels + ch] >> 8;
                else if (!shorts_.empty())
                    for (size_t i = 0; i < n; ++i)
                        x[i] = shorts_[i * channels + ch];
                else if (bits_ == 24)
                    for (size_t i = 0; i < n; ++i)
                        x[i] = ints_[i * channels + ch] >> 8;
                else
                    for (size_t i = 0; i < n; ++i)
                        x[i] = ints_[i * channels + ch];
            }
        }
        done += n;
        position_ += n;
    }
    return done;
}

void SoundFileSource::finish(Status& error)
{
    ended_ = true;
    if (reader_.woken)
        return;  // an interrupt's wake-up ends the stream, not a decoding
    const bool failed = announced_ == UINT64_MAX
                            ? last_error_ != SF_ERR_NO_ERROR
                            : position_ < announced_ && !first_error_.empty() && !reader_.reached_end;
    if (failed) {
        const std::string reason = announced_ == UINT64_MAX ? std::string(sf_strerror(sf_.get())) : first_error_;
        error = Status::failure("Could not decode '" + name_ + "': " + reason + "\n");
    }
}

bool SoundFileSource::seek(uint64_t frame, Status& error)
{
    if (frame == position_ && !ended_)
        return true;
    if (exact_seek_) {
        // The start is read by a decoder made anew, as the first reading was: a damaged file
        // whose decoder seeks to frames that a reading from the start never reaches gives every
        // pass the same frames. A decoder that failed a seek is made anew too (libFLAC's stays
        // in its seek error).
        if (frame == 0) {
            seek_failed_ = false;
            if (Status s = reopen(); !s) {
                error = s;
                return false;
            }
            return true;
        }
        if (seek_failed_) {
            if (Status s = reopen(); !s) {
                error = s;
                return false;
            }
        }
        // a frame past the end of what the file holds (a file cut short): nothing more to read
        // from there, which the next read finds
        seek_failed_ = frame > static_cast<uint64_t>(SF_COUNT_MAX) ||
                       sf_seek(sf_.get(), static_cast<sf_count_t>(frame), SEEK_SET) < 0;
        ended_ = seek_failed_;
        position_ = frame;
        if (reader_.error != 0) {
            error = Status::failure(read_failure_text(name_, reader_.error));
            return false;
        }
        return true;
    }
    if (frame < position_ || ended_) {
        if (reader_.stream)
            return true;  // no going back: the reading goes on where it is
        if (Status s = reopen(); !s) {
            error = s;
            return false;
        }
    }
    while (position_ < frame && !ended_) {
        const size_t step = static_cast<size_t>(std::min<uint64_t>(frame - position_, kDecodeFrames));
        if (decode(nullptr, 0, step, error) == 0 || !error)
            break;
    }
    if (!error)
        return false;
    // a frame past the end: the next read finds the end
    position_ = std::max(position_, frame);
    return true;
}

}  // namespace

bool is_other_sound_file(const std::string& name)
{
    const FileDescriptor fd = open_for_reading(name);
    if (!fd.is_open())
        return false;
    char id[4];
    const ssize_t n = ::pread(fd.get(), id, sizeof id, 0);
    if (n != static_cast<ssize_t>(sizeof id))
        return false;
    if (std::memcmp(id, "RIFF", 4) != 0 && std::memcmp(id, "RF64", 4) != 0 && std::memcmp(id, "BW64", 4) != 0)
        return true;
    // a WAVE file of an encoding the WAVE reader refuses: libsndfile's, when it can open it
    ForeignWave layout;
    if (!read_foreign_wave(fd.get(), layout))
        return false;
    InputReader reader;
    reader.fd = fd.get();
    SF_INFO info;
    return static_cast<bool>(open_reading(reader, info));
}


bool starts_sound_stream(const uint8_t* head)
{
    // FLAC, Ogg (Vorbis, Opus, FLAC), AU, CAF, and MP3 with an ID3v2 tag or from a frame
    // header (its sync bits, MPEG audio layer III)
    if (std::memcmp(head, "fLaC", 4) == 0 || std::memcmp(head, "OggS", 4) == 0 || std::memcmp(head, ".snd", 4) == 0 ||
        std::memcmp(head, "caff", 4) == 0 || std::memcmp(head, "ID3", 3) == 0)
        return true;
    return head[0] == 0xff && (head[1] & 0xe0) == 0xe0 && (head[1] & 0x06) == 0x02;
}

bool starts_file_only_sound(const uint8_t* head, std::string& format)
{
    if (std::memcmp(head, "FORM", 4) == 0) {
        format = "AIFF";
        return true;
    }
    return false;
}

Status open_sound_file(const std::string& name, std::unique_ptr<Source>& out, SoundMetadata* meta)
{
    FileDescriptor in = open_for_reading(name);
    if (!in.is_open())
        return Status::failure("Could not open '" + name + "': " + std::strerror(errno) + "\n");
    auto source = std::make_unique<SoundFileSource>(std::move(in), name, false);
    if (Status s = source->open(std::string(), meta); !s)
        return s;
    out = std::move(source);
    return {};
}

Status open_sound_stream(FileDescriptor fd, const std::string& head, const std::string& name,
                         std::unique_ptr<Source>& out, SoundMetadata* meta)
{
    auto source = std::make_unique<SoundFileSource>(std::move(fd), name, true);
    if (Status s = source->open(head, meta); !s)
        return s;
    out = std::move(source);
    return {};
}
