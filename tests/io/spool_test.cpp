#include "io/spool.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "io/fd_io.h"
#include "io/source.h"
#include "test_support.h"

namespace {

constexpr size_t kFrames = 30000;

// A stream of raw samples of `fmt` (read front to back) whose values are `value(i)` for sample i.
std::shared_ptr<Source> raw_stream(const tk::TempDir& d, const WaveFormat& fmt, double (*value)(size_t))
{
    std::string bytes;
    const size_t samples = kFrames * fmt.channels;
    for (size_t i = 0; i < samples; ++i) {
        const double x = value(i);
        if (fmt.format_tag == 3) {
            const float f = static_cast<float>(x);
            bytes.append(reinterpret_cast<const char*>(&f), sizeof f);
        } else if (fmt.bits_per_sample == 16) {
            const int16_t v = static_cast<int16_t>(x);
            bytes.append(reinterpret_cast<const char*>(&v), sizeof v);
        } else {
            const int32_t v = static_cast<int32_t>(x);
            bytes.append(reinterpret_cast<const char*>(&v), sizeof v);
        }
    }
    tk::write_file(d.file("raw"), bytes);
    return std::make_shared<WaveSource>(open_for_reading(d.file("raw")), true, fmt, 0, bytes.size(), "raw");
}

// Reads `frames` frames from `s` at its position, channel by channel.
std::vector<std::vector<double>> read_frames(Source& s, size_t frames, Status& error)
{
    ChannelBuffers buf;
    buf.allocate(frames, s.format().channels);
    const size_t got = s.read(buf, 0, frames, nullptr, error);
    std::vector<std::vector<double>> out(static_cast<size_t>(s.format().channels));
    for (int k = 0; k < s.format().channels; ++k)
        out[static_cast<size_t>(k)].assign(buf.ch(k), buf.ch(k) + got);
    return out;
}

struct ScopedTmpdir {
    std::string old;
    bool had;
    explicit ScopedTmpdir(const std::string& dir)
    {
        const char* v = std::getenv("TMPDIR");
        had = v != nullptr;
        old = v ? v : "";
        ::setenv("TMPDIR", dir.c_str(), 1);
    }
    ~ScopedTmpdir()
    {
        if (had)
            ::setenv("TMPDIR", old.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }
};

double ramp16(size_t i) { return static_cast<double>(static_cast<int>(i * 7919 % 65536) - 32768); }
double wide32(size_t i) { return static_cast<double>(static_cast<int64_t>(i) * 104729 % 4294967296LL - 2147483648LL); }
double float32(size_t i) { return static_cast<double>(static_cast<float>(std::sin(static_cast<double>(i) * 0.01) * 1.7)); }

}  // namespace

// Frames come back from the spool as the stream gave them, for every sample kind it stores
// (16-bit and 32-bit integers, floats): a reading again from the start, a frame far ahead
// reached through the spool, and one behind read from it.
TEST(Spool, ReadsAgainWhatTheStreamGave)
{
    const struct {
        unsigned channels, bits, tag;
        double (*value)(size_t);
    } kinds[] = {{2, 16, 1, ramp16}, {1, 32, 1, wide32}, {3, 32, 3, float32}};
    for (const auto& k : kinds) {
        SCOPED_TRACE(testing::Message() << k.bits << " bit, tag " << k.tag);
        tk::TempDir d;
        ScopedTmpdir tmp(d.path);
        WaveFormat fmt;
        set_wave_format(fmt, k.channels, 44100, k.bits, k.tag);
        std::shared_ptr<Source> spool;
        ASSERT_TRUE(SpoolSource::open(raw_stream(d, fmt, k.value), "raw", spool).ok());
        EXPECT_FALSE(spool->is_stream());
        Status error;
        const auto first = read_frames(*spool, 1000, error);
        ASSERT_TRUE(error.ok());
        ASSERT_EQ(first[0].size(), 1000u);
        ASSERT_TRUE(spool->seek(0, error));
        EXPECT_EQ(read_frames(*spool, 1000, error), first);
        // ahead past what is spooled, then back into it
        ASSERT_TRUE(spool->seek(20000, error));
        const auto ahead = read_frames(*spool, 100, error);
        ASSERT_TRUE(spool->seek(500, error));
        const auto back = read_frames(*spool, 20000, error);  // from the spool and on into the stream
        ASSERT_EQ(back[0].size(), 20000u);
        for (unsigned ch = 0; ch < k.channels; ++ch) {
            for (size_t j = 0; j < 20000; j += 997)
                ASSERT_EQ(back[ch][j], k.value((500 + j) * k.channels + ch)) << j;
            for (size_t j = 0; j < 100; ++j)
                ASSERT_EQ(ahead[ch][j], k.value((20000 + j) * k.channels + ch)) << j;
        }
        // the end of the stream, and the spool of it all
        ASSERT_TRUE(spool->seek(kFrames - 10, error));
        EXPECT_EQ(read_frames(*spool, 100, error)[0].size(), 10u);
        EXPECT_EQ(static_cast<const SpoolSource&>(*spool).spooled_bytes(), kFrames * fmt.block_align);
        EXPECT_EQ(spool_report_line(static_cast<const SpoolSource&>(*spool)),
                  "spooled to " + d.path + format_text(" (%.1f MB)\n", kFrames * fmt.block_align / 1048576.0));
    }
}

// A folder where no spool can be made: the message names it with the reason.
TEST(Spool, AFolderWithoutRoomIsAFailure)
{
    tk::TempDir d;
    ScopedTmpdir tmp(d.file("missing"));
    WaveFormat fmt;
    set_wave_format(fmt, 2, 44100, 16, 1);
    std::shared_ptr<Source> spool;
    const Status s = SpoolSource::open(raw_stream(d, fmt, ramp16), "raw", spool);
    EXPECT_EQ(s.message(), "Could not write the spool in '" + d.file("missing") + "': No such file or directory\n");
    EXPECT_FALSE(spool);
}
