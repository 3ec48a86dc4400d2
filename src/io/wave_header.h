// WAVE container: header reading, format check and header writing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "stage/settings.h"

struct WaveMetadata;

constexpr uint64_t kCap44 = 4294967259ull;  // announced size from which the 44-byte layout caps
constexpr uint64_t kCap64 = 4294967239ull;  // the same for the 64-byte "tkxh" layout
constexpr uint64_t kFits44 = 4294967251ull; // largest head + data + tail that keeps the 44-byte layout

// The layouts of a WAVE output's header:
// - plain: 44 bytes, "fmt " and "data"; the 32-bit sizes cap past 4 GiB;
// - ds64: 80 bytes, a "JUNK" chunk of a "ds64" chunk's size before "fmt ": plain RIFF while the
//   sizes fit 32 bits, else an RF64 file whose "ds64" (in the JUNK chunk's place) holds the
//   64-bit sizes, with 0xFFFFFFFF in the 32-bit ones;
// - tkxh: 64 bytes, a "tkxh" chunk with the 64-bit data size behind "fmt "; the 32-bit sizes cap.
enum class WaveLayout { plain, ds64, tkxh };

// The layout of an output that may pass 4 GiB (`extra`): "ds64", or with `tkxh` the "tkxh" one.
constexpr WaveLayout wave_layout(bool extra, bool tkxh)
{
    return !extra ? WaveLayout::plain : tkxh ? WaveLayout::tkxh : WaveLayout::ds64;
}

// The bytes of the header in `layout` with a plain "fmt " body.
constexpr size_t wave_header_length(WaveLayout layout)
{
    return layout == WaveLayout::ds64 ? 80 : layout == WaveLayout::tkxh ? 64 : 44;
}

// Reads the header of `name` ("stdin" reads standard input and leaves it at the first sample
// byte). On failure `error` holds the complete message. With `meta` the metadata chunks are kept
// there (a file's chunks behind the data too).
bool read_wave_header(const std::string& name, WaveFormat& fmt, uint64_t* data_size, uint64_t* data_offset,
                      std::string& error, WaveMetadata* meta = nullptr);
// The same on an open descriptor standing at the start of the header; it is not closed. A
// file passes over the chunks it does not use by seeking, a `stream` reads and discards them
// and stops at the first sample byte. RIFF, RF64 and BW64 are read alike: a nonzero 64-bit
// size from "tkxh" (or "ds64" in RF64/BW64) replaces the 32-bit size of "data". A size that a
// writer which could not seek back left open (is_unknown_data_size; not an empty "data" chunk
// behind which a real RIFF size counts more chunks) stays so on a stream, which is read to its
// end; a file gives the bytes of the whole frames from the data offset to its end instead. The
// data offset is the position right after the "data" chunk's size field. A read that fails gives
// "Could not read '<name>': <reason>". A stream's first bytes that were read already (to tell
// its kind) are `read_already`. With `meta` the metadata chunks are kept there: those before the
// data, and a file's chunks behind it (the file is then left at the first sample byte). A
// metadata chunk never fails the header: one too large is passed over, one cut short dropped,
// each with a note in `meta`.
bool read_wave_header_fd(int fd, bool stream, WaveFormat& fmt, uint64_t* data_size, uint64_t* data_offset,
                         std::string& error, const std::string& name = "stdin", std::string_view read_already = {},
                         WaveMetadata* meta = nullptr);

// The data sizes a writer that cannot seek back leaves in its header: the stream goes on to
// its end.
bool is_unknown_data_size(uint64_t size);

// False for pipes, FIFOs and terminals, which can only be read front to back.
bool is_seekable(int fd);

// A WAVE file of an encoding this reader does not decode (ADPCM, GSM 6.10, MPEG, ...), which
// another decoder may still read: its format tag, data size and blocks.
struct ForeignWave {
    unsigned tag = 0;
    uint64_t data_size = 0;
    uint64_t data_offset = 0;
    unsigned block_align = 0;
    unsigned samples_per_block = 0;  // the field of the "fmt " body that ADPCM and GSM give, or 0
};

// True, with `layout` filled, when the WAVE file on `fd` (read from its start by position; the
// descriptor is left anywhere) has a header that holds such an encoding. False for the
// encodings read here and for a header that cannot be read to its "data" chunk.
bool read_foreign_wave(int fd, ForeignWave& layout);

// Channels 1 to 64 and a channel mask of no more positions than channels, bits 8/16/24/32/64,
// consistent bytes per second.
bool check_wave_format(const WaveFormat& fmt, std::string& error);

// The longest header build_wave_header writes (the ds64 layout with an extensible body).
constexpr size_t kMaxWaveHeader = 104;

// The bytes an extensible "fmt " body adds to the 16 of the plain one: 24 for more than two
// channels or a mask other than mono's or stereo's, 0 otherwise.
size_t wave_format_extension(const WaveFormat& fmt);

// The bytes of the header in `layout` for samples of `fmt` (its "fmt " body plain or extensible).
inline size_t wave_header_length(WaveLayout layout, const WaveFormat& fmt)
{
    return wave_header_length(layout) + wave_format_extension(fmt);
}

// The pad byte that follows a data chunk of odd size: 1 or 0.
constexpr uint64_t pad_bytes(uint64_t data_size) { return data_size & 1u; }

// Fills `out` (at least kMaxWaveHeader bytes) with the header in `layout`, 24 bytes longer with
// an extensible "fmt " body; returns its length. The RIFF size counts the pad byte that odd-sized
// data needs (the writer of the data puts it behind the data) and `other_chunks` bytes of further
// chunks, which a writer puts before the "data" chunk's head or behind the data.
size_t build_wave_header(uint8_t* out, const WaveFormat& fmt, uint64_t announced, WaveLayout layout,
                         uint64_t other_chunks = 0);

// The header of one WAVE output, its layout fixed when the output starts: the
// one writer of the header at a stream's start, at a file's finish, for an abandoned file and
// for the interrupt thread. `announced` counts the bytes behind the header: the head space, the
// samples and the tail space.
class WaveFileHeader {
public:
    WaveFileHeader() = default;
    // `before_data`: metadata chunks (padded to even sizes) between the layout's chunks and the
    // "data" chunk.
    WaveFileHeader(const WaveFormat& fmt, WaveLayout layout, uint64_t head_bytes, std::string before_data = {})
        : fmt_(fmt), layout_(layout), head_bytes_(head_bytes), before_(std::move(before_data))
    {
    }

    size_t length() const { return wave_header_length(layout_, fmt_) + before_.size(); }
    uint64_t head_bytes() const { return head_bytes_; }
    // The header's bytes (length() of them).
    std::string bytes(uint64_t announced) const;
    // Bytes of the chunks behind the data (and its pad byte) that the RIFF size counts from now on.
    void set_after_data(uint64_t bytes) { after_ = bytes; }
    // The chunks before the data replaced by as many bytes of others (false: not as many).
    bool replace_before_data(std::string bytes)
    {
        if (bytes.size() != before_.size())
            return false;
        before_ = std::move(bytes);
        return true;
    }
    // What a file whose body behind the header holds `body` bytes announces: the head space and
    // the whole frames behind it (a part frame at its end is not announced).
    uint64_t whole_frames(uint64_t body) const;

    // Positioned writes into the file `fd`, which leave its offset where it stands; false with
    // errno set when they failed. The pad byte behind odd-sized data (nothing for even sizes):
    bool write_pad(int fd, uint64_t announced) const;
    // The header at offset 0:
    bool write(int fd, uint64_t announced) const;
    // A file that ends here (a failed run, an interrupt): its body is cut to `announced` bytes
    // when `cut` (should that fail, what lies behind stays unannounced), then it gets its pad
    // byte and its header.
    bool end(int fd, uint64_t announced, bool cut) const;

private:
    WaveFormat fmt_;
    WaveLayout layout_ = WaveLayout::plain;
    uint64_t head_bytes_ = 0;
    std::string before_;
    uint64_t after_ = 0;
};
