// Fuzz harness: a WAVE file as it reaches the program. The header is read from a named file
// (seeking over chunks) and from a stream (reading over them): a pipe opened by its name as
// the program opens a named pipe, or, for an input beyond a pipe's buffer, a file read as a
// stream. Both read the same header; where it leaves the data size open, the file reads the
// whole frames to its end and the stream the open size. Whatever format passes is used to decode the sample bytes behind the header and
// encode them again, and the same file is opened as a mixing file and mixed into a few blocks.
// The layout of a header of another encoding (ADPCM) is read as well, and the header with its
// metadata chunks: they never change what the header gives, and written back and read again
// they are the same.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dynamics/mixfile.h"
#include "fuzz_support.h"
#include "io/fd_io.h"
#include "io/input_source.h"
#include "io/ixml_tracks.h"
#include "io/sample_codec.h"
#include "io/wave_header.h"
#include "io/wave_metadata.h"
#include "io/byte_order.h"

namespace {

constexpr size_t kBlockBytes = 4096;
constexpr size_t kMixFrames = 256;
constexpr size_t kPipeBytes = 65536;  // what a pipe holds without a reader

struct Header {
    bool ok = false;
    WaveFormat fmt;
    uint64_t data_size = 0;
    uint64_t data_offset = 0;
};

// Checks the reader's promises: a message on failure; on success a format that passes the
// format check.
void check_header(const Header& h, const std::string& error)
{
    if (!h.ok) {
        fuzz_check(!error.empty(), "a refused header names its reason");
        return;
    }
    std::string recheck;
    fuzz_check(check_wave_format(h.fmt, recheck), "an accepted format passes the format check");
}

Header read_file_header(int fd)
{
    Header h;
    std::string error;
    h.ok = read_wave_header(fuzz_fd_path(fd), h.fmt, &h.data_size, &h.data_offset, error);
    check_header(h, error);
    return h;
}

// A stream is left at the first sample byte: what it still holds is the input behind the
// data offset.
Header read_stream_header(int fd, const uint8_t* data, size_t size)
{
    Header h;
    std::string error;
    int pipe_fd[2] = {-1, -1};
    if (size <= kPipeBytes && ::pipe2(pipe_fd, O_CLOEXEC) == 0) {
        fuzz_check(write_full(pipe_fd[1], data, size), "fill the pipe");
        // opened by name while the writing end is open: a pipe opened for reading waits for a writer
        Config c;
        c.run.input_name = fuzz_fd_path(pipe_fd[0]);
        open_stream_input(c);
        ::close(pipe_fd[1]);
        ::close(pipe_fd[0]);
        fuzz_check(c.run.input_stream && c.input_fd >= 0, "a pipe named as input is read as a stream");
        h.ok = read_wave_header_fd(c.input_fd, true, h.fmt, &h.data_size, &h.data_offset, error);
        check_header(h, error);
        if (h.ok) {
            std::vector<uint8_t> rest(size + 1);
            int read_error = 0;
            fuzz_check(read_full(c.input_fd, rest.data(), rest.size(), read_error) == size - h.data_offset,
                       "a stream stops at the first sample byte");
        }
        ::close(c.input_fd);
        return h;
    }
    fuzz_check(::lseek(fd, 0, SEEK_SET) == 0, "rewind");
    h.ok = read_wave_header_fd(fd, true, h.fmt, &h.data_size, &h.data_offset, error);
    check_header(h, error);
    if (h.ok)
        fuzz_check(static_cast<uint64_t>(::lseek(fd, 0, SEEK_CUR)) == h.data_offset,
                   "a stream stops at the first sample byte");
    return h;
}

// Decodes one block of the bytes behind the header and encodes it again in the same format.
void decode_and_encode(int fd, const Header& h)
{
    std::vector<uint8_t> bytes(kBlockBytes);
    size_t got = 0;
    ssize_t n = ::read(fd, bytes.data(), bytes.size());
    if (n > 0)
        got = static_cast<size_t>(n);
    ChannelBuffers buf;
    buf.allocate(kBlockBytes, h.fmt.channels);
    size_t frames = decode_block(bytes.data(), got, buf, h.fmt);
    fuzz_check(h.fmt.block_align == 0 || frames == got / h.fmt.block_align, "whole frames decoded");
    if (frames == 0)
        return;
    double first[2];
    decode_frame(bytes.data(), h.fmt, first, 2);
    std::vector<uint8_t> out(frames * h.fmt.block_align + 64);
    uint32_t over = 0;
    size_t written = encode_block(out.data(), buf, frames, h.fmt, false, over);
    fuzz_check(written == frames * h.fmt.block_align, "encoded bytes = frames x block align");
}

std::string le32_text(uint32_t v)
{
    uint8_t b[4];
    put_le32(b, v);
    return std::string(reinterpret_cast<const char*>(b), 4);
}

// The metadata of a file: read with the header, which it leaves as it is; a file made of the
// format, the chunks written back and two bytes of data reads back to the same chunks (a data
// size of 0 stands for an unknown one, behind which no chunk is looked for).
void check_metadata(int fd, const Header& plain)
{
    Header h;
    std::string error;
    WaveMetadata meta;
    h.ok = read_wave_header(fuzz_fd_path(fd), h.fmt, &h.data_size, &h.data_offset, error, &meta);
    fuzz_check(h.ok == plain.ok, "metadata never changes whether a header is read");
    if (!h.ok)
        return;
    fuzz_check(h.fmt == plain.fmt && h.data_size == plain.data_size && h.data_offset == plain.data_offset,
               "metadata never changes the header read");
    const std::string before = wave_chunks_before_data(meta), after = wave_chunks_after_data(meta);
    uint8_t header[kMaxWaveHeader];
    const size_t n = build_wave_header(header, h.fmt, 2, WaveLayout::plain, before.size() + after.size());
    const std::string file = std::string(reinterpret_cast<const char*>(header), n - 8) + before + "data" + le32_text(2) +
                             std::string(2, '\0') + after;
    const int again = fuzz_memfd(reinterpret_cast<const uint8_t*>(file.data()), file.size());
    fuzz_check(again >= 0, "memfd");
    WaveMetadata reread;
    Header h2;
    h2.ok = read_wave_header(fuzz_fd_path(again), h2.fmt, &h2.data_size, &h2.data_offset, error, &reread);
    ::close(again);
    fuzz_check(h2.ok, "a header written with the metadata is read");
    fuzz_check(wave_chunks_before_data(reread) == before && wave_chunks_after_data(reread) == after,
               "metadata written back reads back the same");
    // the track names of an iXML chunk: one (maybe empty) name for each channel, none longer
    // than the document
    for (const RawChunk& k : meta.raw) {
        if (k.id != "iXML")
            continue;
        for (const int channels : {0, 1, static_cast<int>(h.fmt.channels), 64}) {
            const std::vector<std::string> names = ixml_track_names(k.body, channels);
            fuzz_check(names.size() == static_cast<size_t>(channels), "a track name for each channel");
            for (const std::string& name : names)
                fuzz_check(name.size() <= k.body.size(), "a track name is part of the document");
        }
    }
}

// The data size a file of `size` bytes reads where a stream of the same bytes read `stream`: the
// same, but where the header leaves it open (0 or 0xFFFFFFFF; an empty chunk behind which a real
// RIFF size counts more is not open) the whole frames from the data offset to the file's end.
uint64_t file_data_size(const Header& stream, const uint8_t* data, size_t size)
{
    if (stream.data_size != 0 && stream.data_size != 0xFFFFFFFFu)
        return stream.data_size;
    const uint32_t riff_size = get_le32(data + 4);
    if (stream.data_size == 0 && riff_size != 0 && riff_size != 0xFFFFFFFFu && riff_size + 8ull > stream.data_offset)
        return 0;
    const uint64_t behind = size > stream.data_offset ? size - stream.data_offset : 0;
    return stream.fmt.block_align == 0 ? 0 : behind - behind % stream.fmt.block_align;
}

void mix_blocks(int fd, const Header& h)
{
    MixfileRequest req;
    req.name = fuzz_fd_path(fd);
    req.input = h.fmt;
    req.block_frames = kMixFrames;
    MixFile file;
    if (Status opened = file.open(req); !opened) {
        fuzz_check(!opened.message().empty(), "a refused mixing file names its reason");
        return;
    }
    ChannelBuffers buf;
    buf.allocate(kMixFrames, h.fmt.channels);
    file.seek();
    for (int block = 0; block < 4; ++block)
        file.process(buf, kMixFrames, 1.0, 0.5);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_enter_work_folder();
    int fd = fuzz_memfd(data, size);
    if (fd < 0)
        return 0;
    Header file = read_file_header(fd);
    check_metadata(fd, file);
    ForeignWave foreign;
    if (read_foreign_wave(fd, foreign))
        fuzz_check(!file.ok, "a header of another encoding is refused by the reader");
    if (file.ok) {
        fuzz_check(::lseek(fd, static_cast<off_t>(file.data_offset), SEEK_SET) >= 0, "seek to the samples");
        decode_and_encode(fd, file);
    }
    Header stream = read_stream_header(fd, data, size);
    fuzz_check(stream.ok == file.ok, "file and stream agree on the header");
    if (stream.ok) {
        fuzz_check(stream.data_offset == file.data_offset && stream.fmt == file.fmt,
                   "file and stream read the same header");
        fuzz_check(file.data_size == file_data_size(stream, data, size),
                   "a file reads the size a stream reads, or where that is open its whole frames to the end");
        mix_blocks(fd, stream);
    }
    ::close(fd);
    return 0;
}
