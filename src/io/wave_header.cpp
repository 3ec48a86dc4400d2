// WAVE container: chunk search, header reading, format check and header writing.
//
// Everything works on plain descriptors without buffering, so that standard input is left
// exactly behind the "data" size field and the block loop reads the first sample byte next.
#include "io/wave_header.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "io/byte_order.h"
#include "io/fd_io.h"

namespace {

const char* const kBroken = "Wave header may be broken.\n";

__attribute__((format(printf, 1, 2))) std::string format_text(const char* fmt, ...)
{
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

void put_id(uint8_t* p, const char* id) { std::memcpy(p, id, 4); }

// Consumes `n` bytes that follow the first 16 of a "fmt " body. A regular file is only
// checked for holding them (the next chunk search repositions anyway); anything else is
// read and discarded in small pieces, never buffered as a whole.
bool skip_bytes(int fd, bool is_stdin, uint64_t n)
{
    if (n == 0)
        return true;
    struct stat st;
    if (!is_stdin && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        off_t here = ::lseek(fd, 0, SEEK_CUR);
        if (here < 0 || static_cast<uint64_t>(here) > static_cast<uint64_t>(st.st_size))
            return false;
        return static_cast<uint64_t>(st.st_size) - static_cast<uint64_t>(here) >= n;
    }
    uint8_t scratch[4096];
    while (n > 0) {
        size_t want = n < sizeof scratch ? static_cast<size_t>(n) : sizeof scratch;
        size_t got = read_full(fd, scratch, want);
        if (got < want)
            return false;
        n -= got;
    }
    return true;
}

}  // namespace

bool find_chunk(int fd, const char* id, int max_attempts, bool read_size, bool is_stdin, uint32_t* size,
                uint64_t& position)
{
    const auto* want = reinterpret_cast<const uint8_t*>(id);
    int found = -1;
    for (int i = 0; i < max_attempts; ++i) {
        if (!is_stdin && ::lseek(fd, static_cast<off_t>(i), SEEK_SET) != static_cast<off_t>(i))
            return false;
        uint8_t b[4];
        if (read_full(fd, b, 1) < 1)
            return false;
        if (is_stdin)
            position += 1;
        if (b[0] != want[0])
            continue;
        if (read_full(fd, b + 1, 3) < 3)
            return false;
        if (is_stdin)
            position += 3;
        if (std::memcmp(b + 1, want + 1, 3) == 0) {
            found = i;
            break;
        }
    }
    if (found < 0)
        return false;
    if (read_size) {
        uint8_t s[4];
        if (read_full(fd, s, 4) < 4)
            return false;
        if (is_stdin)
            position += 4;
        if (size)
            *size = get_le32(s);
    }
    if (!is_stdin)
        position = static_cast<uint64_t>(found) + (read_size ? 8u : 4u);
    return true;
}

bool read_wave_header_fd(int fd, bool is_stdin, WaveFormat& fmt, uint64_t* data_size, uint64_t* data_offset,
                         std::string& error)
{
    uint64_t position = 0;
    uint32_t size = 0;

    if (!find_chunk(fd, "RIFF", 4, true, is_stdin, &size, position)) {
        error = "Could not find 'RIFF'. This is not wave file.\n";
        return false;
    }
    if (!find_chunk(fd, "WAVE", 128, false, is_stdin, nullptr, position)) {
        error = kBroken;
        return false;
    }
    uint32_t fmt_size = 0;
    if (!find_chunk(fd, "fmt ", 128, true, is_stdin, &fmt_size, position)) {
        error = kBroken;
        return false;
    }

    // The first 16 bytes fill the fields; an extensible body (40 bytes and more) also gives the
    // sub-format code from the first two bytes of its GUID at offset 24. The rest is skipped.
    uint8_t body[26] = {};
    size_t head = fmt_size < 16 ? fmt_size : 16;
    if (fmt_size >= 40)
        head = 26;
    if (read_full(fd, body, head) < head || !skip_bytes(fd, is_stdin, fmt_size - head)) {
        error = kBroken;
        return false;
    }
    position += fmt_size;

    // Fields beyond a short body keep their previous values.
    if (head >= 2) fmt.format_tag = get_le16(body);
    if (head >= 4) fmt.channels = get_le16(body + 2);
    if (head >= 8) fmt.sample_rate = get_le32(body + 4);
    if (head >= 12) fmt.bytes_per_second = get_le32(body + 8);
    if (head >= 14) fmt.block_align = get_le16(body + 12);
    if (head >= 16) fmt.bits_per_sample = get_le16(body + 14);
    fmt.extra_size = 0;
    fmt.sub_format = (fmt_size >= 40 && fmt.format_tag == 65534) ? get_le16(body + 24) : 0;

    if (!check_wave_format(fmt, error))
        return false;

    // The extra chunk of the 64-byte layout carries the true 64-bit data size.
    uint64_t big_size = 0;
    if (!is_stdin && find_chunk(fd, "tkxh", 128, true, is_stdin, nullptr, position)) {
        uint8_t b[8];
        if (read_full(fd, b, 8) < 8) {
            error = kBroken;
            return false;
        }
        big_size = get_le64(b);
    }

    uint32_t data32 = 0;
    if (!find_chunk(fd, "data", 128, true, is_stdin, &data32, position)) {
        error = kBroken;
        return false;
    }
    if (data_size)
        *data_size = big_size != 0 ? big_size : data32;
    if (data_offset)
        *data_offset = position;
    return true;
}

bool read_wave_header(const std::string& name, WaveFormat& fmt, uint64_t* data_size, uint64_t* data_offset,
                      std::string& error)
{
    if (name == "stdin")
        return read_wave_header_fd(0, true, fmt, data_size, data_offset, error);

    int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "Could not open '" + name + "'\n";
        return false;
    }
    bool ok = read_wave_header_fd(fd, false, fmt, data_size, data_offset, error);
    ::close(fd);
    return ok;
}

bool check_wave_format(const WaveFormat& fmt, std::string& error)
{
    if (fmt.channels != 1 && fmt.channels != 2) {
        error = format_text("'%d channel' is not supported.\n", static_cast<int>(fmt.channels));
        return false;
    }
    unsigned bits = fmt.bits_per_sample;
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32 && bits != 64) {
        error = format_text("'%d bit' is not supported.\n", static_cast<int>(bits));
        return false;
    }
    uint32_t expected = static_cast<uint32_t>(fmt.channels) * bits * fmt.sample_rate / 8u;
    if (fmt.bytes_per_second != expected) {
        error = "Wave format is broken.\n";
        return false;
    }
    // 32-bit samples are integers (1) or floats (3); any other code leaves them undecidable.
    unsigned tag = effective_tag(fmt);
    if (bits == 32 && tag != 1 && tag != 3) {
        error = format_text("'%d bit' with format tag %d is not supported.\n", static_cast<int>(bits),
                            static_cast<int>(tag));
        return false;
    }
    return true;
}

size_t build_wave_header(uint8_t* out, const WaveFormat& fmt, uint64_t announced, bool extra)
{
    const size_t length = extra ? 64 : 44;
    const uint64_t cap = extra ? kCap64 : kCap44;
    const bool capped = announced >= cap;
    const uint32_t riff_size = capped ? 4294967295u : static_cast<uint32_t>(announced + (length - 8));
    const uint32_t data_size = capped ? static_cast<uint32_t>(cap) : static_cast<uint32_t>(announced);

    put_id(out, "RIFF");
    put_le32(out + 4, riff_size);
    put_id(out + 8, "WAVE");
    put_id(out + 12, "fmt ");
    put_le32(out + 16, 16);
    // A 16-byte format body has no room for an extensible sub-format, so its code is written
    // as the tag itself.
    put_le16(out + 20, static_cast<uint16_t>(effective_tag(fmt)));
    put_le16(out + 22, fmt.channels);
    put_le32(out + 24, fmt.sample_rate);
    put_le32(out + 28, fmt.bytes_per_second);
    put_le16(out + 32, fmt.block_align);
    put_le16(out + 34, fmt.bits_per_sample);
    uint8_t* p = out + 36;
    if (extra) {
        put_id(p, "tkxh");
        put_le32(p + 4, 12);
        put_le64(p + 8, announced);
        put_le32(p + 16, 0);
        p += 20;
    }
    put_id(p, "data");
    put_le32(p + 4, data_size);
    return length;
}

bool write_wave_header(int fd, bool is_pipe, const WaveFormat& fmt, uint64_t announced, bool extra)
{
    if (fd < 0)
        return true;
    uint8_t header[64];
    size_t length = build_wave_header(header, fmt, announced, extra);
    if (!is_pipe && ::lseek(fd, 0, SEEK_SET) != 0)
        return false;
    return write_full(fd, header, length);
}
