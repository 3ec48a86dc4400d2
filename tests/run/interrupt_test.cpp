#include "run/interrupt.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "io/sndfile_output.h"

#include "test_support.h"

namespace {

std::string g_events;
void child_close_marker() { g_events += "child closed;"; }
void device_close_marker() { g_events += "device closed;"; }

struct InterruptFixture : ::testing::Test {
    tk::TempDir dir;
    std::string path = dir.file("out.wav");
    int fd = -1;
    WaveFormat fmt;

    void SetUp() override
    {
        set_wave_format(fmt, 2, 44100, 16, 1);
        fd = open(path.c_str(), O_CREAT | O_TRUNC | O_RDWR, 0644);
        ASSERT_GE(fd, 0);
    }
    void TearDown() override
    {
        interrupt_untrack_output();
        set_interrupt_device_close(nullptr);
        set_interrupt_child_close(nullptr);
        close(fd);
    }
    // what the main thread does: header area skipped, then head space and samples appended
    void write_body(size_t header, size_t bytes)
    {
        ASSERT_EQ(lseek(fd, static_cast<off_t>(header), SEEK_SET), static_cast<off_t>(header));
        std::string body(bytes, '\x11');
        ASSERT_EQ(write(fd, body.data(), body.size()), static_cast<ssize_t>(body.size()));
    }
    std::string run_handler()
    {
        testing::internal::CaptureStderr();
        interrupt_finish_run();
        return testing::internal::GetCapturedStderr();
    }
};

}  // namespace

// The header announces the head space and the whole frames the file holds, in the file's
// layout, and is written at offset 0 without moving the position the main thread writes at; a
// part frame at the end is cut off. The file's size tells what it holds, also when the count the
// main thread noted lags behind it (a write that went on behind the computation); once the
// main thread noted all samples written, its count tells it (the pad byte may follow them).
TEST_F(InterruptFixture, FileGetsHeaderForWholeFramesWritten)
{
    struct Case {
        bool extra;
        uint64_t head, samples, noted, announced;
    };
    const Case cases[] = {
        {false, 0, 4000, 4000, 4000},
        {false, 400, 4002, 4002, 4400},  // half a frame written: not announced
        {true, 8, 4003, 4003, 4008},
        {false, 0, 8000, 4000, 8000},   // a block written behind the computation, not yet noted
        {false, 400, 8002, 0, 8400},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "extra " << k.extra << " samples " << k.samples << " noted " << k.noted);
        size_t header = k.extra ? 64 : 44;
        ASSERT_EQ(ftruncate(fd, 0), 0);
        write_body(header, k.head + k.samples);
        interrupt_track_output(fd, true, WaveFileHeader(fmt, k.extra, k.head));
        interrupt_note_written(k.noted);
        off_t pos_before = lseek(fd, 0, SEEK_CUR);
        EXPECT_EQ(run_handler(), "\nstop (tonekit)\n");
        EXPECT_EQ(lseek(fd, 0, SEEK_CUR), pos_before);

        std::string file = tk::read_file(path);
        ASSERT_EQ(file.size(), header + k.announced);
        EXPECT_EQ(file.substr(0, 4), "RIFF");
        EXPECT_EQ(file.substr(8, 4), "WAVE");
        EXPECT_EQ(tk::get32(file, 4), k.announced + header - 8);
        EXPECT_EQ(file.substr(header - 8, 4), "data");
        EXPECT_EQ(tk::get32(file, header - 4), k.announced);
        if (k.extra) {
            EXPECT_EQ(tk::get64(file, 44), k.announced);
        }
        EXPECT_EQ(tk::get32(file, 24), 44100u);
        EXPECT_EQ(file[header], '\x11');
    }

    // 8-bit mono, all samples written and the pad byte behind them: the pad is not announced
    WaveFormat mono8;
    set_wave_format(mono8, 1, 8000, 8, 1);
    ASSERT_EQ(ftruncate(fd, 0), 0);
    write_body(44, 4001 + 1);
    interrupt_track_output(fd, true, WaveFileHeader(mono8, false, 0));
    interrupt_note_finished(4001);
    run_handler();
    std::string file = tk::read_file(path);
    ASSERT_EQ(file.size(), 44u + 4001 + 1);
    EXPECT_EQ(tk::get32(file, 40), 4001u);
    EXPECT_EQ(tk::get32(file, 4), 36u + 4001 + 1);
    EXPECT_EQ(file.back(), '\0');
}

TEST_F(InterruptFixture, NothingIsWrittenWithoutATrackedFile)
{
    write_body(44, 4000);
    interrupt_track_output(fd, false, WaveFileHeader(fmt, false, 0));  // a stream: no header to complete
    interrupt_note_written(4000);
    run_handler();
    interrupt_track_output(fd, true, WaveFileHeader(fmt, false, 0));
    interrupt_note_written(4000);
    interrupt_untrack_output();  // finished and closed by the main thread
    run_handler();
    EXPECT_EQ(tk::read_file(path), std::string(44, '\0') + std::string(4000, '\x11'));
}

// The sound device and the child are closed through the functions the block loop registered,
// the device first, both before the stop line.
TEST_F(InterruptFixture, DeviceThenChildAreClosedBeforeTheStopLine)
{
    g_events.clear();
    set_interrupt_child_close(child_close_marker);
    testing::internal::CaptureStderr();
    interrupt_finish_run();
    g_events += testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_events, "child closed;\nstop (tonekit)\n");

    g_events.clear();
    set_interrupt_device_close(device_close_marker);
    testing::internal::CaptureStderr();
    interrupt_finish_run();
    g_events += testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_events, "device closed;child closed;\nstop (tonekit)\n");
}

// A FLAC or AIFF output is ended through libsndfile: the file holds the whole frames written
// so far with a complete header, and what the main thread still writes is dropped.
TEST_F(InterruptFixture, SoundFileIsEndedForTheFramesWritten)
{
    for (const char* name : {"out.flac", "out.aiff"}) {
        SCOPED_TRACE(name);
        const std::string file = dir.file(name);
        const int sound_fd = open(file.c_str(), O_CREAT | O_TRUNC | O_RDWR, 0644);
        ASSERT_GE(sound_fd, 0);
        SoundFileOutput sound;
        ASSERT_TRUE(sound.open(sound_fd, file, container_by_name(file), fmt).ok());
        std::vector<int16_t> samples;
        for (int i = 0; i < 2 * 30000; ++i)
            samples.push_back(static_cast<int16_t>((i * 37) % 20000 - 10000));
        const std::string bytes = tk::pcm16(samples);
        const std::vector<int32_t> values(samples.begin(), samples.end());
        ASSERT_TRUE(sound.write(values.data(), 30000 - 1));
        interrupt_track_sound_output(sound);
        run_handler();
        const std::string ended = tk::read_file(file);
        // the last frame and a later block come after the end
        EXPECT_TRUE(sound.write(values.data() + 2 * (30000 - 1), 1));
        EXPECT_TRUE(sound.write(values.data(), 30000));
        EXPECT_TRUE(sound.close());
        interrupt_untrack_output();
        close(sound_fd);
        EXPECT_TRUE(tk::read_file(file) == ended);

        if (std::string(name) == "out.flac") {
            EXPECT_EQ(std::system(("flac -s -t " + file + " 2>/dev/null").c_str()), 0);
        }
        const std::string raw = dir.file("decoded.raw");
        ASSERT_EQ(std::system(("sox " + file + " -t raw -e signed-integer -b 16 " + raw).c_str()), 0);
        EXPECT_TRUE(tk::read_file(raw) == bytes.substr(0, bytes.size() - 4)) << "the whole frames written";
    }
}
