// Files past 4 GiB: the header that an output which may pass 4 GiB gets is read in full by other
// readers (sox, ffprobe) and by tonekit2. The files are sparse: the header writer's own header
// announcing 4.4 GB, a known piece near the end, holes elsewhere.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "io/wave_header.h"
#include "test_support.h"
#include "wave_reader.h"

namespace {

using tk::sh;

constexpr uint64_t kRate = 96000, kAlign = 6;            // stereo 24-bit
constexpr uint64_t kFrames = 733333334;                  // 7638.89 s, 4.4 GB of samples
constexpr uint64_t kPieceAt = 7638 * kRate, kPieceFrames = kRate / 2;

// A sparse WAVE file of kFrames frames in `layout`, with a ramp of bytes at second 7638; returns
// the ramp.
std::string make_big_file(const std::string& path, WaveLayout layout)
{
    WaveFormat f;
    set_wave_format(f, 2, kRate, 24, 1);
    uint8_t header[kMaxWaveHeader];
    const size_t length = build_wave_header(header, f, kFrames * kAlign, layout);
    std::string piece(kPieceFrames * kAlign, '\0');
    for (size_t i = 0; i < piece.size(); ++i)
        piece[i] = static_cast<char>(i * 7 % 251);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::pwrite(fd, header, length, 0), static_cast<ssize_t>(length));
    EXPECT_EQ(::pwrite(fd, piece.data(), piece.size(), static_cast<off_t>(length + kPieceAt * kAlign)),
              static_cast<ssize_t>(piece.size()));
    EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(length + kFrames * kAlign)), 0);
    ::close(fd);
    return piece;
}

}  // namespace

// ffprobe counts every frame of the ds64 layout (sox does too, but it reads the whole file to
// count them, half a minute); tonekit2 reads the end of the file in the ds64 and the tkxh layout
// alike.
TEST(LargeOutput, HeaderPastFourGigabytesIsReadInFull)
{
    ASSERT_TRUE(sh("command -v ffprobe >/dev/null")) << "ffprobe is needed (scripts/build-packages)";
    tk::TempDir d;
    for (const WaveLayout layout : {WaveLayout::ds64, WaveLayout::tkxh}) {
        const bool ds64 = layout == WaveLayout::ds64;
        SCOPED_TRACE(ds64 ? "ds64" : "tkxh");
        const std::string piece = make_big_file(d.file("big.wav"), layout);
        if (ds64) {
            EXPECT_EQ(tk::shell_line("ffprobe -v error -show_entries stream=duration_ts -of csv=p=0 '" + d.file("big.wav") + "'"),
                      std::to_string(kFrames));
        }
        const tk::RunResult r = tk::run_tonekit({"-cut", "7638", "7638.5", "big.wav", "tail.wav"}, d.path);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("time = 7638.89 sec"), std::string::npos) << r.err;
        const tk::WaveFile tail = tk::parse_wave(tk::read_file(d.file("tail.wav")));
        ASSERT_TRUE(tail.ok);
        EXPECT_FALSE(tail.rf64) << "a small output stays RIFF";
        EXPECT_EQ(tail.data, piece);
    }
}
