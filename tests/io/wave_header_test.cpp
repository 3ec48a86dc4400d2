#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "io/fd_io.h"
#include "io/wave_header.h"
#include "io/wave_metadata.h"
#include "test_support.h"

using tk::le16;
using tk::le32;
using tk::le64;

namespace {

// The 16 bytes of a "fmt " body; bytes per second and block align follow from the rest
// unless given.
std::string fmt_body(unsigned tag, unsigned channels, unsigned rate, unsigned bits, int64_t bytes_per_second = -1)
{
    uint32_t align = channels * bits / 8;
    // 16-bit stereo at 44100 gives align 2 * 16 / 8 = 4 and 44100 * 4 = 176400. The parameter is
    // 64 bits wide, so -1 can mean not given while each 32-bit number, wrong ones included, can
    // still be passed.
    uint32_t bps = bytes_per_second < 0 ? rate * align : static_cast<uint32_t>(bytes_per_second);
    return le16(static_cast<uint16_t>(tag)) + le16(static_cast<uint16_t>(channels)) + le32(rate) + le32(bps) +
           le16(static_cast<uint16_t>(align)) + le16(static_cast<uint16_t>(bits));
}

// A 40-byte extensible body whose GUID starts with `sub`.
std::string extensible_body(unsigned channels, unsigned rate, unsigned bits, unsigned sub, uint32_t mask = 0)
{
    if (mask == 0)
        mask = channels == 1 ? 0x4 : 0x3;
    std::string guid = le16(static_cast<uint16_t>(sub)) + std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
    return fmt_body(65534, channels, rate, bits) + le16(22) + le16(static_cast<uint16_t>(bits)) + le32(mask) + guid;
}

// No pad byte is added behind an odd body; tests that want one append it themselves, and one row
// of the error table relies on its absence.
std::string chunk(const std::string& id, const std::string& body) { return id + le32(static_cast<uint32_t>(body.size())) + body; }

std::string riff(const std::string& chunks) { return "RIFF" + le32(static_cast<uint32_t>(4 + chunks.size())) + "WAVE" + chunks; }

const std::string kBroken = "Wave header may be broken.\n";
const std::string kNoRiff = "Could not find 'RIFF'. This is not wave file.\n";

WaveFormat make_format(unsigned channels, unsigned rate, unsigned bits, unsigned tag)
{
    WaveFormat f;
    set_wave_format(f, channels, rate, bits, tag);
    return f;
}

constexpr WaveLayout kPlain = WaveLayout::plain;
constexpr WaveLayout kTkxh = WaveLayout::tkxh;
constexpr WaveLayout kDs64 = WaveLayout::ds64;

const char* layout_name(WaveLayout l) { return l == kPlain ? "44 bytes" : l == kTkxh ? "tkxh" : "ds64"; }

std::string header_bytes(const WaveFormat& f, uint64_t announced, WaveLayout layout)
{
    uint8_t buf[kMaxWaveHeader];
    size_t n = build_wave_header(buf, f, announced, layout);
    return std::string(reinterpret_cast<const char*>(buf), n);
}

struct ReadResult {
    bool ok = false;
    WaveFormat fmt;
    uint64_t size = 0, offset = 0;
    std::string error;
};

ReadResult read_file_header(const std::string& bytes, const WaveFormat& before = WaveFormat())
{
    tk::TempDir dir;
    std::string path = dir.file("in.wav");
    tk::write_file(path, bytes);
    ReadResult r;
    r.fmt = before;
    r.ok = read_wave_header(path, r.fmt, &r.size, &r.offset, r.error);
    return r;
}

// Feeds `bytes` into a pipe from a second thread (optionally one byte per write, so that the
// reader sees short reads) and reads the header from the read end as standard input.
// `next` receives what a read right after the header returns (up to 8 bytes).
ReadResult read_pipe_header(const std::string& bytes, bool trickle = false, std::string* next = nullptr,
                            const WaveFormat& before = WaveFormat())
{
    int p[2];
    EXPECT_EQ(pipe(p), 0);
    // The writer needs a thread of its own: a pipe holds only a limited number of bytes, and with
    // input longer than that a write before the read would block for good.
    std::thread writer([&] {
        if (trickle) {
            for (char c : bytes) {
                if (write(p[1], &c, 1) != 1)
                    break;
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        } else {
            size_t done = 0;
            while (done < bytes.size()) {
                ssize_t k = write(p[1], bytes.data() + done, bytes.size() - done);
                if (k <= 0)
                    break;
                done += static_cast<size_t>(k);
            }
        }
        // Gives the reader its end of input. Without it a read of a truncated header, and the
        // drain loop below, would wait forever.
        close(p[1]);
    });
    ReadResult r;
    r.fmt = before;
    r.ok = read_wave_header_fd(p[0], true, r.fmt, &r.size, &r.offset, r.error);
    if (next) {
        char buf[8];
        ssize_t k = read(p[0], buf, sizeof buf);
        next->assign(buf, k > 0 ? static_cast<size_t>(k) : 0);
    }
    // drain whatever the reader left so the writer can finish
    char sink[4096];
    while (read(p[0], sink, sizeof sink) > 0) {
    }
    // The read end stays open until the writer is done: closing it earlier could end the test
    // program with SIGPIPE.
    writer.join();
    close(p[0]);
    return r;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Writing

TEST(WaveHeaderLayout, FortyFourBytesFieldByField)
{
    WaveFormat f = make_format(2, 44100, 16, 1);
    std::string h = header_bytes(f, 1000, kPlain);
    ASSERT_EQ(h.size(), 44u);
    std::string want = "RIFF" + le32(1036) + "WAVE" + "fmt " + le32(16) + fmt_body(1, 2, 44100, 16) + "data" + le32(1000);
    EXPECT_EQ(h, want);
}

TEST(WaveHeaderLayout, SixtyFourBytesFieldByField)
{
    WaveFormat f = make_format(1, 48000, 24, 1);
    std::string h = header_bytes(f, 1000, kTkxh);
    ASSERT_EQ(h.size(), 64u);
    std::string want = "RIFF" + le32(1056) + "WAVE" + "fmt " + le32(16) + fmt_body(1, 1, 48000, 24) + "tkxh" + le32(12) +
                       le64(1000) + le32(0) + "data" + le32(1000);
    EXPECT_EQ(h, want);
}

TEST(WaveHeaderLayout, SizeCaps)
{
    struct Case { uint64_t announced; WaveLayout layout; uint32_t riff; uint32_t data; } cases[] = {
        {4294967258ull, kPlain, 4294967294u, 4294967258u},
        {4294967259ull, kPlain, 4294967295u, 4294967259u},
        {4294967260ull, kPlain, 4294967295u, 4294967259u},
        {10000000000ull, kPlain, 4294967295u, 4294967259u},
        {4294967238ull, kTkxh, 4294967294u, 4294967238u},
        {4294967239ull, kTkxh, 4294967295u, 4294967239u},
        {4294967240ull, kTkxh, 4294967295u, 4294967239u},
        {10000000000ull, kTkxh, 4294967295u, 4294967239u},
        {0, kPlain, 36u, 0u},
        {0, kTkxh, 56u, 0u},
        // odd sizes: the RIFF size counts the pad byte behind the data, the data size does not
        {1001, kPlain, 1038u, 1001u},
        {1001, kTkxh, 1058u, 1001u},
        {4294967257ull, kPlain, 4294967294u, 4294967257u},
        {4294967237ull, kTkxh, 4294967294u, 4294967237u},
    };
    WaveFormat f = make_format(2, 44100, 16, 1);
    for (auto& k : cases) {
        std::string h = header_bytes(f, k.announced, k.layout);
        SCOPED_TRACE(std::to_string(k.announced) + (std::string(" ") + layout_name(k.layout)));
        EXPECT_EQ(tk::get32(h, 4), k.riff);
        EXPECT_EQ(tk::get32(h, h.size() - 4), k.data);
        if (k.layout == kTkxh) {
            EXPECT_EQ(tk::get64(h, 44), k.announced);  // never capped
        }
    }
}

TEST(WaveHeaderLayout, ExtensibleSubFormatIsWrittenAsTheTag)
{
    // A 16-byte body cannot carry the sub-format, so the written tag is the code itself.
    WaveFormat f = make_format(2, 48000, 32, 65534);
    f.sub_format = 3;
    EXPECT_EQ(header_bytes(f, 0, kPlain).substr(20, 2), le16(3));
    f.format_tag = 1;
    f.sub_format = 3;  // ignored without the extensible tag
    EXPECT_EQ(header_bytes(f, 0, kPlain).substr(20, 2), le16(1));
}

TEST(WaveHeaderWrite, RewritesFileInPlaceAndKeepsSamples)
{
    tk::TempDir dir;
    std::string path = dir.file("out.wav");
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    std::string samples(64 + 100, 'x');
    ASSERT_EQ(write(fd, samples.data(), samples.size()), static_cast<ssize_t>(samples.size()));
    WaveFormat f = make_format(2, 44100, 16, 1);
    EXPECT_TRUE(WaveFileHeader(f, kTkxh, 0).write(fd, 100));
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), static_cast<off_t>(samples.size())) << "the offset stays";
    close(fd);
    std::string got = tk::read_file(path);
    ASSERT_EQ(got.size(), samples.size());
    EXPECT_EQ(got.substr(0, 64), header_bytes(f, 100, kTkxh));
    EXPECT_EQ(got.substr(64), std::string(100, 'x'));
}

TEST(WaveHeaderWrite, FailuresOfThePositionedWrites)
{
    WaveFormat f = make_format(1, 8000, 8, 1);
    const WaveFileHeader header(f, kPlain, 0);
    // a pipe takes no positioned write (a stream gets its header where it stands instead)
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    EXPECT_FALSE(header.write(p[1], 8000));
    EXPECT_FALSE(header.end(p[1], 8001, true));
    close(p[0]);
    close(p[1]);

    tk::TempDir dir;
    std::string path = dir.file("ro.wav");
    tk::write_file(path, "");
    int ro = open(path.c_str(), O_RDONLY);
    ASSERT_GE(ro, 0);
    EXPECT_FALSE(header.write(ro, 8000));
    EXPECT_FALSE(header.write_pad(ro, 8001));
    EXPECT_TRUE(header.write_pad(ro, 8000)) << "even data has no pad byte";
    close(ro);
    EXPECT_EQ(tk::read_file(path), "");
}

// A file that ends where it stands (a failed run, an interrupt) announces its head space and the
// whole frames behind it, in its own layout: a part frame is cut off, odd-sized data gets its pad
// byte, which the RIFF size counts and the data size does not. Without the cut a part frame stays
// behind what the header announces. The header is the one the file's start and finish write.
TEST(WaveHeaderWrite, EndedFileAnnouncesHeadSpaceAndWholeFrames)
{
    struct Case {
        unsigned channels, bits;
        WaveLayout layout;
        uint64_t head, body;  // head space, and all bytes written behind the header
        bool cut;
        uint64_t announced, size;  // what the header announces, and the file's size then
    };
    const Case cases[] = {
        {2, 16, kPlain, 0, 4000, true, 4000, 44 + 4000},
        {2, 16, kPlain, 0, 4002, true, 4000, 44 + 4000},    // half a frame
        {2, 16, kPlain, 400, 4403, true, 4400, 44 + 4400},  // head space, then 3 bytes of a frame
        {2, 16, kTkxh, 8, 4011, true, 4008, 64 + 4008},
        {1, 8, kPlain, 0, 4001, true, 4001, 44 + 4002},     // odd: the pad byte follows
        {1, 24, kTkxh, 3, 3 + 7, true, 9, 64 + 10},         // two frames and a third of one, odd
        {2, 16, kDs64, 8, 4011, true, 4008, 80 + 4008},
        {1, 24, kDs64, 3, 3 + 7, true, 9, 80 + 10},
        {2, 16, kPlain, 400, 300, true, 300, 44 + 300},     // within the head space
        {2, 16, kPlain, 0, 0, true, 0, 44},
        {2, 16, kPlain, 0, 4002, false, 4000, 44 + 4002},   // not cut: the part frame stays
    };
    tk::TempDir dir;
    const std::string path = dir.file("out.wav");
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.channels << " ch " << k.bits << " bit, " << layout_name(k.layout) << ", head "
                                        << k.head << ", body " << k.body << ", cut " << k.cut);
        const WaveFormat f = make_format(k.channels, 44100, k.bits, 1);
        const WaveFileHeader header(f, k.layout, k.head);
        ASSERT_EQ(header.length(), wave_header_length(k.layout));
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        const std::string body(static_cast<size_t>(k.body), 'x');
        ASSERT_EQ(pwrite(fd, body.data(), body.size(), static_cast<off_t>(header.length())),
                  static_cast<ssize_t>(body.size()));
        const off_t at = lseek(fd, 0, SEEK_CUR);
        const uint64_t announced = header.whole_frames(k.body);
        EXPECT_EQ(announced, k.announced);
        EXPECT_TRUE(header.end(fd, announced, k.cut));
        EXPECT_EQ(lseek(fd, 0, SEEK_CUR), at) << "the offset stays";
        close(fd);
        const std::string file = tk::read_file(path);
        ASSERT_EQ(file.size(), k.size);
        EXPECT_EQ(file.substr(0, header.length()), header_bytes(f, k.announced, k.layout));
        EXPECT_EQ(tk::get32(file, 4), header.length() - 8 + k.announced + (k.announced & 1));
        EXPECT_EQ(tk::get32(file, header.length() - 4), k.announced);
        if (k.announced & 1) {
            EXPECT_EQ(file.back(), '\0') << "the pad byte";
        }
        EXPECT_EQ(file.substr(header.length(), static_cast<size_t>(k.announced)),
                  body.substr(0, static_cast<size_t>(k.announced)));
    }
}

// Sizes beyond 4 GiB: the 32-bit fields cap in the 44-byte and tkxh layouts, the 64-bit size of
// tkxh holds the whole size; the ds64 layout becomes RF64 with every size in its ds64 chunk;
// whole frames are counted in 64 bits.
TEST(WaveHeaderWrite, FileHeaderPastFourGigabytes)
{
    const WaveFormat f = make_format(2, 44100, 24, 1);  // 6-byte frames
    const uint64_t big = 6000000000ull;
    for (const WaveLayout layout : {kPlain, kTkxh, kDs64}) {
        SCOPED_TRACE(layout_name(layout));
        const WaveFileHeader header(f, layout, 600);
        EXPECT_EQ(header.whole_frames(big + 600 + 5), big + 600);
        tk::TempDir dir;
        const std::string path = dir.file("big.wav");
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(header.write(fd, big));
        close(fd);
        const std::string file = tk::read_file(path);
        ASSERT_EQ(file.size(), header.length());
        EXPECT_EQ(tk::get32(file, 4), 4294967295u);
        if (layout == kPlain) {
            EXPECT_EQ(tk::get32(file, header.length() - 4), kCap44);
        } else if (layout == kTkxh) {
            EXPECT_EQ(tk::get32(file, header.length() - 4), kCap64);
            EXPECT_EQ(tk::get64(file, 44), big);
        } else {
            EXPECT_EQ(file.substr(0, 4), "RF64");
            EXPECT_EQ(file.substr(12, 8), "ds64" + le32(28));
            EXPECT_EQ(tk::get64(file, 20), big + 72);
            EXPECT_EQ(tk::get64(file, 28), big);
            EXPECT_EQ(tk::get64(file, 36), big / 6);
            EXPECT_EQ(tk::get32(file, 44), 0u) << "no table";
            EXPECT_EQ(file.substr(48, 8), "fmt " + le32(16));
            EXPECT_EQ(file.substr(72, 8), "data" + le32(0xFFFFFFFFu));
        }
    }
}

// The ds64 layout stays plain RIFF with a JUNK chunk while its RIFF size fits 32 bits (the pad
// byte of odd data counted), and is RF64 from there on.
TEST(WaveHeaderLayout, Ds64LayoutBecomesRf64WhereRiffSizesEnd)
{
    const WaveFormat f = make_format(1, 8000, 8, 1);
    struct Case { uint64_t announced; bool rf64; uint32_t riff; uint32_t data; } cases[] = {
        {1000, false, 1072u, 1000u},
        {1001, false, 1074u, 1001u},
        {0, false, 72u, 0u},
        {4294967222ull, false, 4294967294u, 4294967222u},
        {4294967223ull, true, 0xFFFFFFFFu, 0xFFFFFFFFu},
        {4294967221ull, false, 4294967294u, 4294967221u},  // odd: the pad byte ends at 0xFFFFFFFE
        {4294967224ull, true, 0xFFFFFFFFu, 0xFFFFFFFFu},
        {10000000000ull, true, 0xFFFFFFFFu, 0xFFFFFFFFu},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.announced);
        const std::string h = header_bytes(f, k.announced, kDs64);
        ASSERT_EQ(h.size(), 80u);
        EXPECT_EQ(h.substr(0, 4), k.rf64 ? "RF64" : "RIFF");
        EXPECT_EQ(tk::get32(h, 4), k.riff);
        EXPECT_EQ(h.substr(8, 8), std::string("WAVE") + (k.rf64 ? "ds64" : "JUNK"));
        EXPECT_EQ(tk::get32(h, 16), 28u);
        EXPECT_EQ(h.substr(48, 32), "fmt " + le32(16) + fmt_body(1, 1, 8000, 8) + "data" + le32(k.data));
        if (!k.rf64) {
            EXPECT_EQ(h.substr(20, 28), std::string(28, '\0'));
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Reading

TEST(WaveHeaderRead, RoundTripsOfEveryLayout)
{
    // `size` is what a stream reads; a file reads `file_size`: the same, except where the
    // header leaves the size open (0), where a file holds the whole frames to its end.
    struct Case { WaveFormat fmt; uint64_t announced; WaveLayout layout; uint64_t size; uint64_t file_size; uint64_t offset; } cases[] = {
        {make_format(2, 44100, 16, 1), 1000, kPlain, 1000, 1000, 44},
        {make_format(1, 8000, 8, 1), 7, kPlain, 7, 7, 44},
        {make_format(2, 96000, 24, 1), 0, kPlain, 0, 6, 44},
        {make_format(1, 8000, 8, 1), 0, kPlain, 0, 7, 44},
        {make_format(2, 48000, 32, 3), 4294967259ull, kPlain, 4294967259ull, 4294967259ull, 44},
        {make_format(2, 48000, 32, 1), 1000, kTkxh, 1000, 1000, 64},
        {make_format(1, 44100, 64, 3), 6000000000ull, kTkxh, 6000000000ull, 6000000000ull, 64},
        {make_format(2, 44100, 16, 1), 4294967239ull, kTkxh, 4294967239ull, 4294967239ull, 64},
        {make_format(2, 44100, 16, 1), 0xFFFFFFFFFFFFFFFFull, kTkxh, 0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull, 64},
        {make_format(2, 48000, 32, 1), 1000, kDs64, 1000, 1000, 80},
        {make_format(2, 44100, 16, 1), 4294967222ull, kDs64, 4294967222ull, 4294967222ull, 80},
        {make_format(2, 44100, 16, 1), 4294967224ull, kDs64, 4294967224ull, 4294967224ull, 80},
        {make_format(1, 44100, 64, 3), 6000000000ull, kDs64, 6000000000ull, 6000000000ull, 80},
    };
    for (auto& k : cases) {
        SCOPED_TRACE(std::to_string(k.announced) + (std::string(" ") + layout_name(k.layout)));
        ReadResult r = read_file_header(header_bytes(k.fmt, k.announced, k.layout) + "samples");
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_TRUE(r.fmt == k.fmt);
        EXPECT_EQ(r.size, k.file_size);
        EXPECT_EQ(r.offset, k.offset);
        ReadResult s = read_pipe_header(header_bytes(k.fmt, k.announced, k.layout) + "samples");
        ASSERT_TRUE(s.ok) << s.error;
        EXPECT_TRUE(s.fmt == k.fmt);
        EXPECT_EQ(s.size, k.size);  // the 64-bit size counts on a stream as well
        EXPECT_EQ(s.offset, k.offset);
    }
}

// More than two channels, or a mask other than mono's or stereo's, take the extensible "fmt "
// body with the mask and the sample format as its sub-format; mono and stereo of the usual
// positions keep the plain body.
TEST(WaveHeaderRead, ExtensibleRoundTripsKeepTheMask)
{
    auto with_mask = [](WaveFormat f, uint32_t mask) {
        f.channel_mask = mask;
        return f;
    };
    struct Case { WaveFormat fmt; bool extra; size_t length; } cases[] = {
        {with_mask(make_format(6, 48000, 24, 1), 0x3F), false, 68},
        {with_mask(make_format(6, 48000, 32, 3), 0x60F), true, 88},
        {with_mask(make_format(8, 44100, 16, 1), 0x63F), false, 68},
        {with_mask(make_format(4, 48000, 24, 1), 0), false, 68},
        {with_mask(make_format(64, 8000, 8, 1), 0), true, 88},
        {with_mask(make_format(1, 44100, 16, 1), 0x1), false, 68},
        {with_mask(make_format(2, 44100, 16, 1), 0x30), false, 68},
        {with_mask(make_format(2, 44100, 16, 1), 0x3), false, 44},
        {with_mask(make_format(1, 44100, 16, 1), 0x4), true, 64},
    };
    for (auto& k : cases) {
        SCOPED_TRACE(std::to_string(k.fmt.channels) + " channels, mask " + std::to_string(k.fmt.channel_mask));
        // the extensible body's bytes, in the layout of the case and in the ds64 layout
        const size_t extension = k.length - (k.extra ? 64 : 44);
        for (WaveLayout layout : {k.extra ? WaveLayout::tkxh : WaveLayout::plain, WaveLayout::ds64}) {
            const size_t length = wave_header_length(layout) + extension;
            const std::string bytes = header_bytes(k.fmt, 1200, layout);
            ASSERT_EQ(bytes.size(), length);
            // a usual mask writes what no mask writes
            if (extension == 0) {
                EXPECT_EQ(bytes, header_bytes(with_mask(k.fmt, 0), 1200, layout));
            }
            for (const ReadResult& r : {read_file_header(bytes + std::string(1200, '\0')),
                                        read_pipe_header(bytes + std::string(1200, '\0'))}) {
                ASSERT_TRUE(r.ok) << r.error;
                EXPECT_EQ(r.fmt.channels, k.fmt.channels);
                EXPECT_EQ(r.fmt.block_align, k.fmt.block_align);
                EXPECT_EQ(r.fmt.bytes_per_second, k.fmt.bytes_per_second);
                EXPECT_EQ(effective_tag(r.fmt), k.fmt.format_tag);
                EXPECT_EQ(r.fmt.format_tag, extension != 0 ? 65534u : k.fmt.format_tag);
                EXPECT_EQ(r.fmt.channel_mask, extension != 0 ? k.fmt.channel_mask : 0u);
                EXPECT_EQ(r.size, 1200u);
                EXPECT_EQ(r.offset, length);
            }
        }
    }
}

TEST(WaveHeaderRead, ExtraChunkHoldingZeroFallsBackToDataSize)
{
    std::string h = header_bytes(make_format(2, 44100, 16, 1), 1234, kTkxh);
    h.replace(44, 8, le64(0));
    ReadResult r = read_file_header(h);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.size, 1234u);
    EXPECT_EQ(r.offset, 64u);
}

TEST(WaveHeaderRead, FormatChunkSizes)
{
    // The 40-byte row with plain tag 1 has 0x0303 where an extensible body keeps the sub-format;
    // sub has to stay 0, as those bytes name a sub-format only under tag 65534. Longer bodies must
    // also be stepped over in full, or the data chunk would not be found.
    struct Case {
        const char* what;
        std::string body;
        uint16_t tag, sub, bits;
        unsigned effective;
    } cases[] = {
        {"16", fmt_body(1, 2, 44100, 16), 1, 0, 16, 1},
        {"18", fmt_body(1, 2, 44100, 16) + le16(0), 1, 0, 16, 1},
        {"18 float", fmt_body(3, 2, 44100, 32) + le16(0), 3, 0, 32, 3},
        {"40 extensible pcm 16", extensible_body(2, 44100, 16, 1), 65534, 1, 16, 1},
        {"40 extensible float 32", extensible_body(2, 48000, 32, 3), 65534, 3, 32, 3},
        {"40 extensible integer 32", extensible_body(1, 48000, 32, 1), 65534, 1, 32, 1},
        {"40 plain tag", fmt_body(1, 2, 44100, 32) + std::string(24, '\x03'), 1, 0, 32, 1},
    };
    for (auto& k : cases) {
        SCOPED_TRACE(k.what);
        std::string file = riff(chunk("fmt ", k.body) + chunk("data", "abcd"));
        ReadResult r = read_file_header(file);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.fmt.format_tag, k.tag);  // reported unchanged
        EXPECT_EQ(r.fmt.sub_format, k.sub);
        EXPECT_EQ(r.fmt.bits_per_sample, k.bits);
        EXPECT_EQ(r.fmt.extra_size, 0u);
        EXPECT_EQ(effective_tag(r.fmt), k.effective);
        EXPECT_EQ(r.size, 4u);
        // 12 bytes of RIFF head, 8 of the fmt chunk's head, the body and 8 of the data chunk's
        // head; for an 18-byte body that is 46.
        EXPECT_EQ(r.offset, 12 + 8 + k.body.size() + 8);

        ReadResult s = read_pipe_header(file);
        ASSERT_TRUE(s.ok) << s.error;
        EXPECT_TRUE(s.fmt == r.fmt);
        EXPECT_EQ(s.fmt.sub_format, k.sub);
        EXPECT_EQ(s.offset, r.offset);
    }
}

// Integer, float and 8-bit G.711 samples are read; every other encoding is refused by its tag,
// whatever its other fields say.
TEST(WaveHeaderRead, TagsOfOtherEncodingsAreRejected)
{
    // The tag is judged before the bit count: the rows with 4 and 0 bits name the tag in their
    // message, while tags 6 and 7 are accepted as such and fail by their width. For an extensible
    // body the tag named is the sub-format, 2 in the first row.
    struct Case { std::string body; const char* message; } cases[] = {
        {extensible_body(2, 48000, 32, 2), "Format tag 2 (Microsoft ADPCM) is not supported.\n"},
        // extensible tag without the GUID: no sub-format to go by
        {fmt_body(65534, 2, 48000, 32) + le16(0),
         "Format tag 65534 (extensible without sub-format) is not supported.\n"},
        {fmt_body(0, 1, 48000, 32), "Format tag 0 (unknown) is not supported.\n"},
        {fmt_body(0x11, 1, 8000, 4), "Format tag 17 (IMA ADPCM) is not supported.\n"},
        {fmt_body(0x31, 1, 8000, 0), "Format tag 49 (GSM 6.10) is not supported.\n"},
        {fmt_body(0x77, 2, 44100, 64), "Format tag 119 is not supported.\n"},
        {fmt_body(6, 1, 8000, 16), "'16 bit' with format tag 6 is not supported.\n"},
        {fmt_body(7, 2, 8000, 24), "'24 bit' with format tag 7 is not supported.\n"},
    };
    for (auto& k : cases) {
        ReadResult r = read_file_header(riff(chunk("fmt ", k.body) + chunk("data", "abcd")));
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, k.message);
    }
}

// The layout of a file of an encoding in blocks, for the decoder that reads it instead: tag,
// data size and offset, block align and the samples per block of the longer "fmt " body. Files
// of the encodings read here and headers that do not reach "data" give none.
TEST(WaveHeaderRead, ForeignEncodingsGiveTheirLayout)
{
    // IMA ADPCM, 2 channels: blocks of 2048 bytes of 2041 frames
    const std::string ima = le16(0x11) + le16(2) + le32(44100) + le32(88310) + le16(2048) + le16(4) + le16(2) +
                            le16(2041);
    struct Case {
        const char* what;
        std::string bytes;
        bool found;
        unsigned tag = 0, block_align = 0, samples_per_block = 0;
        uint64_t data_size = 0, data_offset = 0;
    } cases[] = {
        {"IMA ADPCM", riff(chunk("fmt ", ima) + chunk("fact", le32(4082)) + chunk("data", std::string(4096, 'x'))),
         true, 0x11, 2048, 2041, 4096, 12 + 28 + 12 + 8},
        {"a 16-byte body", riff(chunk("fmt ", fmt_body(0x31, 1, 8000, 0)) + chunk("data", "abcd")), true, 0x31, 0, 0, 4,
         12 + 24 + 8},
        {"extensible, sub-format 2", riff(chunk("fmt ", extensible_body(2, 48000, 32, 2)) + chunk("data", "abcd")),
         true, 2, 8, 32, 4, 12 + 48 + 8},
        {"integer samples", riff(chunk("fmt ", fmt_body(1, 2, 8000, 16)) + chunk("data", "abcd")), false},
        {"G.711", riff(chunk("fmt ", fmt_body(7, 1, 8000, 8)) + chunk("data", "abcd")), false},
        {"no data chunk", riff(chunk("fmt ", ima)), false},
        {"no RIFF", "RIFX" + le32(40) + "WAVE" + chunk("fmt ", ima) + chunk("data", "abcd"), false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        tk::TempDir dir;
        tk::write_file(dir.file("in.wav"), k.bytes);
        const FileDescriptor fd = open_for_reading(dir.file("in.wav"));
        ASSERT_TRUE(fd.is_open());
        ForeignWave layout;
        ASSERT_EQ(read_foreign_wave(fd.get(), layout), k.found);
        if (!k.found)
            continue;
        EXPECT_EQ(layout.tag, k.tag);
        EXPECT_EQ(layout.block_align, k.block_align);
        EXPECT_EQ(layout.samples_per_block, k.samples_per_block);
        EXPECT_EQ(layout.data_size, k.data_size);
        EXPECT_EQ(layout.data_offset, k.data_offset);
    }
}

TEST(WaveHeaderRead, ShortFormatBodyKeepsEarlierFieldsAndStaysInItsChunk)
{
    // A body of 14 bytes has no bit count, one of 0 bytes no field at all: the values from
    // before stay, and the walk goes on right after the body.
    const WaveFormat before = make_format(2, 44100, 16, 1);
    const std::string full = fmt_body(1, 1, 22050, 16);
    for (size_t n : {size_t{0}, size_t{14}}) {
        SCOPED_TRACE(n);
        std::string file = riff(chunk("fmt ", full.substr(0, n)) + chunk("data", "abcd"));
        // With 14 bytes the new tag, channels, rate, bytes per second and block align are taken
        // and the 16 bits remain from before. That the old and new bit counts are equal keeps the
        // format consistent: 22050 * 1 * 2 = 44100 bytes per second.
        WaveFormat want = n == 0 ? before : make_format(1, 22050, 16, 1);
        ReadResult r = read_file_header(file, before);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_TRUE(r.fmt == want);
        EXPECT_EQ(r.offset, 12 + 8 + n + 8);
        ReadResult s = read_pipe_header(file, false, nullptr, before);
        ASSERT_TRUE(s.ok) << s.error;
        EXPECT_TRUE(s.fmt == want);
        EXPECT_EQ(s.offset, r.offset);
    }
}

TEST(WaveHeaderRead, EveryReaderMessage)
{
    const std::string fmt16 = chunk("fmt ", fmt_body(1, 2, 44100, 16));
    struct Case { const char* what; std::string bytes; std::string message; } cases[] = {
        {"empty", "", kNoRiff},
        {"no RIFF", "RIFX" + le32(40) + "WAVE" + fmt16 + chunk("data", ""), kNoRiff},
        {"RIFF not at the start", "abcdeRIFF" + le32(40) + "WAVE" + fmt16 + chunk("data", ""), kNoRiff},
        {"RIFF one byte late", "xRIFF" + le32(40) + "WAVE" + fmt16 + chunk("data", ""), kNoRiff},
        {"RIFF without size", "RIFF", kNoRiff},
        {"no WAVE", "RIFF" + le32(40) + "WAVX" + fmt16 + chunk("data", ""), kBroken},
        {"RF64 without WAVE", "RF64" + le32(0xFFFFFFFFu) + "AVI " + fmt16 + chunk("data", ""), kBroken},
        {"no fmt", riff(chunk("data", "abcd")), kBroken},
        {"data before fmt", riff(chunk("data", "abcd") + fmt16), kBroken},
        {"short fmt body", riff("fmt " + le32(16) + fmt_body(1, 2, 44100, 16).substr(0, 10)), kBroken},
        {"no data", riff(fmt16 + chunk("LIST", "abcd")), kBroken},
        {"no data, odd chunk without its pad byte", riff(fmt16 + chunk("LIST", "abc")), kBroken},
        {"0 channels", riff(chunk("fmt ", fmt_body(1, 0, 44100, 16)) + chunk("data", "")),
         "'0 channel' is not supported.\n"},
        {"65 channels", riff(chunk("fmt ", fmt_body(1, 65, 44100, 16)) + chunk("data", "")),
         "'65 channel' is not supported.\n"},
        {"mask of more positions than channels",
         riff(chunk("fmt ", extensible_body(4, 48000, 16, 1, 0x3F)) + chunk("data", "")),
         "Channel mask 0x3F names 6 speaker positions for 4 channels.\n"},
        {"12 bits", riff(chunk("fmt ", fmt_body(1, 2, 44100, 12)) + chunk("data", "")), "'12 bit' is not supported.\n"},
        {"bytes per second", riff(chunk("fmt ", fmt_body(1, 2, 44100, 16, 176401)) + chunk("data", "")),
         "Wave format is broken.\n"},
        {"huge fmt size", riff("fmt " + le32(0xFFFFFFFFu) + fmt_body(1, 2, 44100, 16) + chunk("data", "abcd")), kBroken},
        {"chunk size running past the end",
         riff(fmt16 + "JUNK" + le32(0x7FFFFFF0u) + std::string(100, '\0') + chunk("data", "abcd")), kBroken},
        {"ds64 size running past the end",
         "RF64" + le32(0xFFFFFFFFu) + "WAVE" + "ds64" + le32(0xFFFFFFFFu) + le64(0) + le64(4), kBroken},
    };
    for (auto& k : cases) {
        SCOPED_TRACE(k.what);
        ReadResult r = read_file_header(k.bytes);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, k.message);
        ReadResult s = read_pipe_header(k.bytes);
        EXPECT_FALSE(s.ok);
        EXPECT_EQ(s.error, k.message);
    }

    ReadResult r;
    tk::TempDir dir;
    std::string missing = dir.file("missing.wav");
    EXPECT_FALSE(read_wave_header(missing, r.fmt, nullptr, nullptr, r.error));
    EXPECT_EQ(r.error, "Could not open '" + missing + "': No such file or directory\n");
}

TEST(WaveHeaderRead, ChunkWalkFindsDataWhereverItStarts)
{
    // Each layout ends in a "data" chunk of 8 bytes "\x01\x02\x03\x04\x05\x06\x07\x08" followed
    // by a trailing chunk; a file and a stream give the same result (a stream the header's size
    // where it leaves the size open and the file its whole frames to the end, `stream_size`), and
    // the stream is left at the first sample byte.
    const std::string fmt16 = chunk("fmt ", fmt_body(1, 2, 44100, 16));
    const std::string samples = "\x01\x02\x03\x04\x05\x06\x07\x08";
    const std::string data = chunk("data", samples) + chunk("LIST", "INFOdata");
    const std::string ds64 = chunk("ds64", le64(0) + le64(8) + le64(2) + le32(0));
    constexpr uint64_t kAsFile = ~0ull;
    struct Case { const char* what; std::string bytes; uint64_t size; uint64_t stream_size = kAsFile; } cases[] = {
        {"canonical", riff(fmt16 + data), 8},
        {"LIST before data holding the word data", riff(fmt16 + chunk("LIST", "INFOICMT" + le32(5) + std::string("data\0\0", 6)) + data), 8},
        {"large LIST before data", riff(fmt16 + chunk("LIST", std::string(200, 'x')) + data), 8},
        {"JUNK of 4096 bytes before fmt", riff(chunk("JUNK", std::string(4096, '\0')) + fmt16 + data), 8},
        {"bext before data", riff(fmt16 + chunk("bext", std::string(602, 'd')) + data), 8},
        {"odd chunk and its pad byte", riff(fmt16 + chunk("note", "dat") + "d" + data), 8},
        {"empty chunks", riff(chunk("JUNK", "") + fmt16 + chunk("fact", "") + data), 8},
        {"RF64 with ds64", "RF64" + le32(0xFFFFFFFFu) + "WAVE" + ds64 + fmt16 + "data" + le32(0xFFFFFFFFu) + samples, 8},
        {"BW64 with ds64", "BW64" + le32(0xFFFFFFFFu) + "WAVE" + ds64 + fmt16 + "data" + le32(0xFFFFFFFFu) + samples, 8},
        {"RF64 with ds64 holding 0", "RF64" + le32(0xFFFFFFFFu) + "WAVE" + chunk("ds64", std::string(28, '\0')) + fmt16 +
                                         "data" + le32(0xFFFFFFFFu) + samples, 8, 0xFFFFFFFFu},
        {"ds64 outside RF64 means nothing", riff(ds64 + fmt16 + data), 8},
        {"own header whose sizes spell fmt and data",
         header_bytes(make_format(2, 44100, 16, 1), 0x20746D66u - 36, kPlain) + samples, 0x20746D66u - 36},
        {"own header whose sizes spell data", header_bytes(make_format(2, 44100, 16, 1), 0x61746164u, kPlain) + samples,
         0x61746164u},
    };
    for (auto& k : cases) {
        SCOPED_TRACE(k.what);
        const uint64_t offset = k.bytes.find(samples);
        ReadResult r = read_file_header(k.bytes);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_TRUE(r.fmt == make_format(2, 44100, 16, 1));
        EXPECT_EQ(r.size, k.size);
        EXPECT_EQ(r.offset, offset);
        std::string next;
        ReadResult s = read_pipe_header(k.bytes, false, &next);
        ASSERT_TRUE(s.ok) << s.error;
        EXPECT_TRUE(s.fmt == r.fmt);
        EXPECT_EQ(s.size, k.stream_size == kAsFile ? r.size : k.stream_size);
        EXPECT_EQ(s.offset, r.offset);
        EXPECT_EQ(next, samples);
    }
}

// A "data" size of 0 or 0xFFFFFFFF (no 64-bit size) is one a writer that could not seek back left
// open: a file holds the whole frames from the data offset to its end, a stream is read to its
// end and keeps the header's size. An empty chunk behind which a real RIFF size counts chunks
// is empty in a file as well.
TEST(WaveHeaderRead, StreamingSizesTakeAFilesLengthFromItsSize)
{
    const std::string fmt16 = chunk("fmt ", fmt_body(1, 2, 44100, 16));  // frames of 4 bytes
    const std::string info = chunk("LIST", "INFOISFT" + le32(4) + "Lavf");
    auto open_riff = [&](uint32_t riff_size, uint32_t data_size, const std::string& before, const std::string& behind) {
        return "RIFF" + le32(riff_size) + "WAVE" + fmt16 + before + "data" + le32(data_size) + behind;
    };
    // sample bytes that read as a chunk: nothing behind open data is a chunk
    const std::string ten = "LIST" + le32(2) + "ab";
    struct Case { const char* what; std::string bytes; uint64_t file_size; uint64_t stream_size; } cases[] = {
        {"ffmpeg's stream", open_riff(0xFFFFFFFFu, 0xFFFFFFFFu, info, ten), 8, 0xFFFFFFFFu},
        {"sizes of 0", open_riff(0, 0, "", ten), 8, 0},
        {"RIFF size of the header alone", open_riff(36, 0, "", ten + "cd"), 12, 0},
        {"RIFF size with data of 0xFFFFFFFF", open_riff(1000, 0xFFFFFFFFu, "", ten), 8, 0xFFFFFFFFu},
        {"less than a frame", open_riff(0xFFFFFFFFu, 0xFFFFFFFFu, "", "abc"), 0, 0xFFFFFFFFu},
        {"nothing behind", open_riff(0xFFFFFFFFu, 0, "", ""), 0, 0},
        {"empty data before a chunk the RIFF size counts", riff(fmt16 + chunk("data", "") + info), 0, 0},
        {"RF64 with ds64 holding 0", "RF64" + le32(0xFFFFFFFFu) + "WAVE" + chunk("ds64", std::string(28, '\0')) + fmt16 +
                                         "data" + le32(0) + ten, 8, 0},
        {"RF64 with a ds64 size", "RF64" + le32(0xFFFFFFFFu) + "WAVE" + chunk("ds64", le64(0) + le64(4) + le64(1) + le32(0)) +
                                      fmt16 + "data" + le32(0xFFFFFFFFu) + ten, 4, 4},
    };
    for (auto& k : cases) {
        SCOPED_TRACE(k.what);
        const uint64_t offset = k.bytes.find("data") + 8;
        ReadResult r = read_file_header(k.bytes);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.size, k.file_size);
        EXPECT_EQ(r.offset, offset);
        ReadResult s = read_pipe_header(k.bytes);
        ASSERT_TRUE(s.ok) << s.error;
        EXPECT_EQ(s.size, k.stream_size);
        EXPECT_EQ(s.offset, offset);
        // the metadata before the data is kept, and nothing behind open data is taken for a chunk
        tk::TempDir dir;
        const std::string path = dir.file("in.wav");
        tk::write_file(path, k.bytes);
        WaveFormat fmt;
        uint64_t size = 0, at = 0;
        std::string error;
        WaveMetadata meta;
        ASSERT_TRUE(read_wave_header(path, fmt, &size, &at, error, &meta)) << error;
        EXPECT_EQ(size, k.file_size);
        const bool info_before = k.bytes.find(info) < offset;
        EXPECT_EQ(meta.info.size(), info_before ? 1u : 0u);
        EXPECT_TRUE(meta.raw.empty());
    }
}

TEST(WaveHeaderRead, TruncatedHeadersFailCleanly)
{
    WaveFormat f = make_format(2, 44100, 16, 1);
    const std::string rf64 = "RF64" + le32(0xFFFFFFFFu) + "WAVE" + chunk("ds64", le64(0) + le64(8) + le64(2) + le32(0)) +
                             chunk("fmt ", extensible_body(2, 44100, 16, 1)) + chunk("note", "abc") + std::string(1, '\0') +
                             "data" + le32(0xFFFFFFFFu);
    for (const std::string& h : {header_bytes(f, 1000, kPlain), header_bytes(f, 1000, kTkxh), rf64}) {
        for (size_t n = 0; n < h.size(); ++n) {
            SCOPED_TRACE(std::to_string(n) + " of " + std::to_string(h.size()));
            const std::string& want = n < 8 ? kNoRiff : kBroken;
            ReadResult r = read_file_header(h.substr(0, n));
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.error, want);
            ReadResult s = read_pipe_header(h.substr(0, n));
            EXPECT_FALSE(s.ok);
            EXPECT_EQ(s.error, want);
        }
        EXPECT_TRUE(read_file_header(h).ok);
    }
}

// ---------------------------------------------------------------------------------------------
// Standard input

TEST(WaveHeaderStdin, StopsRightAfterTheDataSize)
{
    // Short reads do not disturb the walk; the skipped chunks count in the data offset.
    std::string file = riff(chunk("fmt ", fmt_body(1, 2, 44100, 16) + le16(0)) + chunk("LIST", "wxyz1") + "?" +
                            chunk("data", "\x11\x22\x33\x44"));
    for (bool trickle : {false, true}) {
        SCOPED_TRACE(trickle ? "one byte per write" : "one write");
        std::string next;
        ReadResult s = read_pipe_header(file, trickle, &next);
        ASSERT_TRUE(s.ok) << s.error;
        // The 4 sample bytes end the file. The offset is 12 for the RIFF head, 26 for fmt, 14 for
        // LIST with its pad byte and 8 for the data head, 60 in all.
        EXPECT_EQ(s.offset, file.size() - 4);
        EXPECT_EQ(s.size, 4u);
        // With one byte per write the read may return a single sample byte, so only the bytes that
        // came are compared; at least one has to come.
        ASSERT_FALSE(next.empty());
        EXPECT_EQ(next, std::string("\x11\x22\x33\x44").substr(0, next.size()));
    }
}
