// WAVE container: header reading by a chunk walk, format check and header writing.
//
// Everything works on plain descriptors without buffering, so that a stream is left exactly
// behind the "data" size field and the block loop reads the first sample byte next.
#include "io/wave_header.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "io/byte_order.h"
#include "io/channel_layout.h"
#include "io/fd_io.h"
#include "io/wave_metadata.h"

namespace {

const char* const kBroken = "Wave header may be broken.\n";

void put_id(uint8_t* p, const char* id) { std::memcpy(p, id, 4); }

bool is_id(const uint8_t* p, const char* id) { return std::memcmp(p, id, 4) == 0; }

// The header as it is walked: a file is passed over by seeking, a stream (standard input, a
// pipe) by reading and discarding. `position` counts the bytes from the start of the header.
struct ChunkWalk {
    int fd;
    bool stream;
    uint64_t position;
    int error;  // errno of a read that failed (0: the header only ended too early)
    std::string_view read_already;  // a stream's first bytes, read before the walk began
};

bool walk_read(ChunkWalk& w, void* dst, size_t n)
{
    size_t got = 0;
    if (w.position < w.read_already.size()) {
        got = std::min(n, w.read_already.size() - static_cast<size_t>(w.position));
        std::memcpy(dst, w.read_already.data() + w.position, got);
    }
    if (got < n)
        got += read_full(w.fd, static_cast<uint8_t*>(dst) + got, n - got, w.error);
    w.position += got;
    return got == n;
}

// The message of a header that could not be read to its end: the reason of a failed read, or
// `message` when the input ended.
std::string short_header_text(const ChunkWalk& w, const std::string& name, const char* message)
{
    return w.error != 0 ? read_failure_text(name, w.error) : std::string(message);
}

// Passes over `n` bytes. A file only moves its read position; whether anything lies there
// shows at the next read. A stream is read in small pieces, never buffered as a whole.
bool walk_skip(ChunkWalk& w, uint64_t n)
{
    if (!w.stream) {
        if (w.position + n > static_cast<uint64_t>(INT64_MAX))
            return false;
        w.position += n;
        return ::lseek(w.fd, static_cast<off_t>(w.position), SEEK_SET) == static_cast<off_t>(w.position);
    }
    uint8_t scratch[4096];
    while (n > 0) {
        size_t want = n < sizeof scratch ? static_cast<size_t>(n) : sizeof scratch;
        if (!walk_read(w, scratch, want))
            return false;
        n -= want;
    }
    return true;
}

// Fills the format from a "fmt " body of which `have` bytes were read. Fields beyond a short
// body keep their previous values; an extensible body (40 bytes and more) also gives the
// sub-format code from the first two bytes of its GUID at offset 24 and the channel mask at 20.
void parse_format(const uint8_t* body, size_t have, WaveFormat& fmt)
{
    if (have >= 2) fmt.format_tag = get_le16(body);
    if (have >= 4) fmt.channels = get_le16(body + 2);
    if (have >= 8) fmt.sample_rate = get_le32(body + 4);
    if (have >= 12) fmt.bytes_per_second = get_le32(body + 8);
    if (have >= 14) fmt.block_align = get_le16(body + 12);
    if (have >= 16) fmt.bits_per_sample = get_le16(body + 14);
    fmt.extra_size = 0;
    fmt.sub_format = (have >= 26 && fmt.format_tag == 65534) ? get_le16(body + 24) : 0;
    fmt.channel_mask = (have >= 24 && fmt.format_tag == 65534) ? get_le32(body + 20) : 0;
}

// The GUID of an extensible sub-format behind its two-byte code.
const uint8_t kSubFormatGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Four printable characters: a chunk id (the walk behind the data stops at anything else).
bool is_chunk_id(const uint8_t* p)
{
    for (int i = 0; i < 4; ++i)
        if (p[i] < 0x20 || p[i] > 0x7E)
            return false;
    return true;
}

std::string chunk_name(const uint8_t* id) { return std::string(reinterpret_cast<const char*>(id), 4); }

// Takes the body of a metadata chunk of `size` bytes into `meta` (null: passes over it). A chunk
// larger than kMaxMetadataChunk is passed over with a note. False when the walk could not read
// or pass over it.
bool take_metadata_chunk(ChunkWalk& w, const uint8_t* id, uint32_t size, bool after_data, WaveMetadata* meta)
{
    const uint64_t skip = uint64_t{size} + (size & 1u);
    if (!meta || is_container_chunk(chunk_name(id)))
        return walk_skip(w, skip);
    if (size > kMaxMetadataChunk) {
        meta->notes.push_back(format_text("Metadata chunk '%s' of %lu bytes is too large: it is dropped.\n",
                                          chunk_name(id).c_str(), static_cast<unsigned long>(size)));
        return walk_skip(w, skip);
    }
    std::string body(size, '\0');
    if (!walk_read(w, body.data(), size)) {
        meta->notes.push_back(format_text("Metadata chunk '%s' runs past the end of the file: it is dropped.\n",
                                          chunk_name(id).c_str()));
        return false;
    }
    add_wave_chunk(*meta, chunk_name(id), body, after_data);
    return walk_skip(w, size & 1u);
}

// The chunks behind the data of a file, from `at` to the end of the file.
void walk_trailing_chunks(ChunkWalk& w, uint64_t at, WaveMetadata& meta)
{
    if (at > static_cast<uint64_t>(INT64_MAX) || ::lseek(w.fd, static_cast<off_t>(at), SEEK_SET) < 0)
        return;
    w.position = at;
    for (;;) {
        uint8_t h[8];
        if (!walk_read(w, h, 8) || !is_chunk_id(h) || std::memcmp(h, "data", 4) == 0)
            return;
        if (!take_metadata_chunk(w, h, get_le32(h + 4), true, &meta))
            return;
    }
}

// Names of the compressed encodings met in WAVE files, for the message that refuses them.
const char* format_tag_name(unsigned tag)
{
    switch (tag) {
    case 0x0000: return "unknown";
    case 0x0002: return "Microsoft ADPCM";
    case 0x0010: return "OKI ADPCM";
    case 0x0011: return "IMA ADPCM";
    case 0x0014: return "G.723 ADPCM";
    case 0x0022: return "TrueSpeech";
    case 0x0031: return "GSM 6.10";
    case 0x0040: return "G.721 ADPCM";
    case 0x0050: return "MPEG";
    case 0x0055: return "MPEG Layer 3";
    case 0x0064: return "G.726 ADPCM";
    case 0x00FF: return "AAC";
    case 0x0161: return "WMA";
    case 0x2000: return "AC-3";
    case 0xFFFE: return "extensible without sub-format";
    default: return nullptr;
    }
}

// Samples are integers (1), floats (3) or G.711 codes of 8 bits (6, 7); any other code stands
// for an encoding that no decoder here knows.
bool is_decoded_tag(unsigned tag) { return tag == 1 || tag == 3 || tag == 6 || tag == 7; }

}  // namespace

bool is_unknown_data_size(uint64_t size) { return size == 0 || size == 0xFFFFFFFFu; }

namespace {

// A "data" chunk whose size (`data`, the 64-bit one where there is one) a writer that could not
// seek back left open, its samples starting at `offset`: 0 or 0xFFFFFFFF, except an empty chunk
// behind which the RIFF size (itself no streaming size) counts further chunks.
bool streaming_sizes(uint64_t data, uint32_t riff_size, uint64_t offset)
{
    if (!is_unknown_data_size(data))
        return false;
    const bool empty_with_chunks_behind = data == 0 && !is_unknown_data_size(riff_size) && uint64_t{riff_size} + 8 > offset;
    return !empty_with_chunks_behind;
}

// The bytes of the whole frames of `block_align` from `offset` to the end of the file `fd` (0
// when the file's size is not known).
uint64_t whole_frames_to_end(int fd, uint64_t offset, unsigned block_align)
{
    struct stat st;
    if (block_align == 0 || ::fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_size) <= offset)
        return 0;
    const uint64_t bytes = static_cast<uint64_t>(st.st_size) - offset;
    return bytes - bytes % block_align;
}

// The walk of read_wave_header_fd. Without `check` the format is taken whatever its encoding;
// `samples_per_block` (when given) gets the samples per block of an encoding in blocks, from
// the field behind the 16 bytes of a longer "fmt " body (0 when there is none).
bool walk_header(int fd, bool stream, bool check, WaveFormat& fmt, uint64_t* data_size, uint64_t* data_offset,
                 unsigned* samples_per_block, std::string& error, const std::string& name,
                 std::string_view read_already = {}, WaveMetadata* meta = nullptr)
{
    ChunkWalk w{fd, stream, 0, 0, stream ? read_already : std::string_view()};
    if (!stream && ::lseek(fd, 0, SEEK_SET) != 0) {
        error = kBroken;
        return false;
    }

    uint8_t head[12];
    if (!walk_read(w, head, 8) || !(is_id(head, "RIFF") || is_id(head, "RF64") || is_id(head, "BW64"))) {
        error = short_header_text(w, name, "Could not find 'RIFF'. This is not wave file.\n");
        return false;
    }
    const bool rf64 = !is_id(head, "RIFF");
    const uint32_t riff_size = get_le32(head + 4);
    if (!walk_read(w, head + 8, 4) || !is_id(head + 8, "WAVE")) {
        error = short_header_text(w, name, kBroken);
        return false;
    }

    // Every chunk is an id and a 32-bit size, then the body and a pad byte after an odd size.
    // Only the chunks that describe the samples are read; the walk ends at "data".
    bool have_format = false;
    uint64_t big_size = 0;  // the 64-bit data size of "tkxh", or of "ds64" in an RF64/BW64 file
    for (;;) {
        uint8_t h[8];
        if (!walk_read(w, h, 8)) {
            error = short_header_text(w, name, kBroken);
            return false;
        }
        const uint32_t size = get_le32(h + 4);
        if (is_id(h, "data")) {
            if (!have_format) {
                error = kBroken;
                return false;
            }
            uint64_t found = big_size != 0 ? big_size : size;
            // a file of streaming sizes holds the whole frames from here to its end
            const bool sized_by_file = check && !stream && streaming_sizes(found, riff_size, w.position);
            if (sized_by_file)
                found = whole_frames_to_end(fd, w.position, fmt.block_align);
            if (data_size)
                *data_size = found;
            if (data_offset)
                *data_offset = w.position;
            // a file's chunks behind the data, and the file left at its first sample byte; behind
            // a 32-bit size capped at 4 GiB the samples go on
            const bool capped = big_size == 0 && size >= kCap64;
            if (meta && !stream && !sized_by_file && !is_unknown_data_size(found) && !capped) {
                const uint64_t at = w.position;
                walk_trailing_chunks(w, at + found + (found & 1u), *meta);
                ::lseek(fd, static_cast<off_t>(at), SEEK_SET);
            }
            return true;
        }
        uint8_t body[40];
        size_t want = 0;
        if (is_id(h, "fmt "))
            want = sizeof body;
        else if (is_id(h, "tkxh") || (rf64 && is_id(h, "ds64")))
            want = 16;
        else {
            if (!take_metadata_chunk(w, h, size, false, meta)) {
                error = short_header_text(w, name, kBroken);
                return false;
            }
            continue;
        }
        if (want > size)
            want = size;
        if (!walk_read(w, body, want) || !walk_skip(w, size - want + (size & 1u))) {
            error = short_header_text(w, name, kBroken);
            return false;
        }
        if (is_id(h, "fmt ")) {
            parse_format(body, want, fmt);
            if (check && !check_wave_format(fmt, error))
                return false;
            if (samples_per_block)
                *samples_per_block = want >= 20 ? get_le16(body + 18) : 0;
            have_format = true;
        } else if (is_id(h, "tkxh") && want >= 8) {
            big_size = get_le64(body);
        } else if (is_id(h, "ds64") && want >= 16) {
            big_size = get_le64(body + 8);
        }
    }
}

}  // namespace

bool read_wave_header_fd(int fd, bool stream, WaveFormat& fmt, uint64_t* data_size, uint64_t* data_offset,
                         std::string& error, const std::string& name, std::string_view read_already, WaveMetadata* meta)
{
    return walk_header(fd, stream, true, fmt, data_size, data_offset, nullptr, error, name, read_already, meta);
}

bool read_wave_header(const std::string& name, WaveFormat& fmt, uint64_t* data_size, uint64_t* data_offset,
                      std::string& error, WaveMetadata* meta)
{
    if (name == "stdin")
        return read_wave_header_fd(0, true, fmt, data_size, data_offset, error, name, {}, meta);

    const FileDescriptor fd = open_for_reading(name);
    if (!fd.is_open()) {
        error = "Could not open '" + name + "': " + std::strerror(errno) + "\n";
        return false;
    }
    return read_wave_header_fd(fd.get(), !is_seekable(fd.get()), fmt, data_size, data_offset, error, name, {}, meta);
}

bool read_foreign_wave(int fd, ForeignWave& layout)
{
    WaveFormat fmt;
    std::string error;
    layout = ForeignWave();
    if (!walk_header(fd, false, false, fmt, &layout.data_size, &layout.data_offset, &layout.samples_per_block,
                     error, "") ||
        is_decoded_tag(effective_tag(fmt)))
        return false;
    layout.tag = effective_tag(fmt);
    layout.block_align = fmt.block_align;
    return true;
}

bool is_seekable(int fd) { return ::lseek(fd, 0, SEEK_CUR) >= 0; }

bool check_wave_format(const WaveFormat& fmt, std::string& error)
{
    // An encoding that no decoder here knows: its other fields mean little.
    const unsigned tag = effective_tag(fmt);
    if (!is_decoded_tag(tag)) {
        const char* name = format_tag_name(tag);
        error = name ? format_text("Format tag %u (%s) is not supported.\n", tag, name)
                     : format_text("Format tag %u is not supported.\n", tag);
        return false;
    }
    if (fmt.channels < 1 || fmt.channels > kMaxChannels) {
        error = format_text("'%d channel' is not supported.\n", static_cast<int>(fmt.channels));
        return false;
    }
    if (speaker_count(fmt.channel_mask) > fmt.channels) {
        error = format_text("Channel mask 0x%X names %d speaker positions for %d channels.\n",
                            static_cast<unsigned>(fmt.channel_mask), speaker_count(fmt.channel_mask),
                            static_cast<int>(fmt.channels));
        return false;
    }
    unsigned bits = fmt.bits_per_sample;
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32 && bits != 64) {
        error = format_text("'%d bit' is not supported.\n", static_cast<int>(bits));
        return false;
    }
    // The byte rate is checked without wrapping: a rate whose byte rate does not fit 32 bits
    // cannot be written back. A rate of 0, or float samples of 8 or 16 bits, exist in no file
    // that a reader opens.
    const uint64_t expected = uint64_t{fmt.channels} * bits * fmt.sample_rate / 8u;
    const bool float_tag = tag == 3;
    if (fmt.bytes_per_second != expected || fmt.sample_rate == 0 || (float_tag && (bits == 8 || bits == 16))) {
        error = "Wave format is broken.\n";
        return false;
    }
    if ((tag == 6 || tag == 7) && bits != 8) {
        error = format_text("'%d bit' with format tag %d is not supported.\n", static_cast<int>(bits),
                            static_cast<int>(tag));
        return false;
    }
    return true;
}

size_t wave_format_extension(const WaveFormat& fmt)
{
    const uint32_t usual = fmt.channels == 1 ? kSpeakerFrontCentre : kSpeakerFrontLeft | kSpeakerFrontRight;
    return fmt.channels > 2 || (fmt.channel_mask != 0 && fmt.channel_mask != usual) ? 24 : 0;
}

size_t build_wave_header(uint8_t* out, const WaveFormat& fmt, uint64_t announced, WaveLayout layout,
                         uint64_t other_chunks)
{
    const size_t extension = wave_format_extension(fmt);
    const size_t length = wave_header_length(layout, fmt);
    // the pad byte behind odd-sized data belongs to the RIFF chunk, not to the data
    const uint64_t riff_size = announced + (length - 8) + pad_bytes(announced) + other_chunks;
    // the 44- and 64-byte layouts cap their 32-bit sizes; the ds64 layout turns into RF64
    // (each the less by an extensible body's bytes and the other chunks')
    const uint64_t cap =
        (layout == WaveLayout::tkxh ? kCap64 : kCap44) - extension - std::min<uint64_t>(other_chunks, kCap64);
    const bool capped = layout != WaveLayout::ds64 && announced >= cap;
    const bool rf64 = layout == WaveLayout::ds64 && riff_size >= 0xFFFFFFFFu;
    uint32_t riff32 = static_cast<uint32_t>(riff_size);
    uint32_t data32 = static_cast<uint32_t>(announced);
    if (capped) {
        riff32 = 4294967295u;
        data32 = static_cast<uint32_t>(cap);
    } else if (rf64) {
        riff32 = data32 = 0xFFFFFFFFu;
    }

    put_id(out, rf64 ? "RF64" : "RIFF");
    put_le32(out + 4, riff32);
    put_id(out + 8, "WAVE");
    uint8_t* p = out + 12;
    if (layout == WaveLayout::ds64) {
        // ds64: the RIFF size, the data size, the sample count (frames) and an empty table
        std::memset(p, 0, 36);
        put_id(p, rf64 ? "ds64" : "JUNK");
        put_le32(p + 4, 28);
        if (rf64) {
            put_le64(p + 8, riff_size);
            put_le64(p + 16, announced);
            put_le64(p + 24, fmt.block_align > 0 ? announced / fmt.block_align : 0);
        }
        p += 36;
    }
    put_id(p, "fmt ");
    put_le32(p + 4, static_cast<uint32_t>(16 + extension));
    // A 16-byte format body has no room for an extensible sub-format, so its code is written
    // as the tag itself.
    put_le16(p + 8, static_cast<uint16_t>(extension != 0 ? 65534u : effective_tag(fmt)));
    put_le16(p + 10, fmt.channels);
    put_le32(p + 12, fmt.sample_rate);
    put_le32(p + 16, fmt.bytes_per_second);
    put_le16(p + 20, fmt.block_align);
    put_le16(p + 22, fmt.bits_per_sample);
    p += 24;
    if (extension != 0) {
        put_le16(p, 22);
        put_le16(p + 2, fmt.bits_per_sample);
        put_le32(p + 4, fmt.channel_mask);
        put_le16(p + 8, static_cast<uint16_t>(effective_tag(fmt)));
        std::memcpy(p + 10, kSubFormatGuidTail, sizeof kSubFormatGuidTail);
        p += extension;
    }
    if (layout == WaveLayout::tkxh) {
        put_id(p, "tkxh");
        put_le32(p + 4, 12);
        put_le64(p + 8, announced);
        put_le32(p + 16, 0);
        p += 20;
    }
    put_id(p, "data");
    put_le32(p + 4, data32);
    return length;
}

uint64_t WaveFileHeader::whole_frames(uint64_t body) const
{
    const uint64_t align = fmt_.block_align;
    return body > head_bytes_ && align > 0 ? head_bytes_ + (body - head_bytes_) / align * align : body;
}

bool WaveFileHeader::write_pad(int fd, uint64_t announced) const
{
    const uint8_t zero = 0;
    return pad_bytes(announced) == 0 || pwrite_full(fd, &zero, 1, length() + announced);
}

std::string WaveFileHeader::bytes(uint64_t announced) const
{
    uint8_t header[kMaxWaveHeader];
    const size_t n = build_wave_header(header, fmt_, announced, layout_, before_.size() + after_);
    std::string out(reinterpret_cast<const char*>(header), n - 8);
    out += before_;
    out.append(reinterpret_cast<const char*>(header) + n - 8, 8);
    return out;
}

bool WaveFileHeader::write(int fd, uint64_t announced) const
{
    const std::string header = bytes(announced);
    return pwrite_full(fd, header.data(), header.size(), 0);
}

bool WaveFileHeader::end(int fd, uint64_t announced, bool cut) const
{
    if (cut) {
        const int cut_off = ::ftruncate(fd, static_cast<off_t>(length() + announced));
        (void)cut_off;
    }
    const bool padded = write_pad(fd, announced);
    (void)padded;
    return write(fd, announced);
}
