#include "run/interrupt.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include <algorithm>

#include "io/output_encoder.h"
#include "io/sink.h"
#include "stage/worker_pool.h"

#include "test_support.h"
#include "wave_reader.h"

namespace {

std::string g_events;
void child_close_marker() { g_events += "child closed;"; }
void device_close_marker() { g_events += "device closed;"; }

struct InterruptFixture : ::testing::Test {
    tk::TempDir dir;
    std::string path = dir.file("out.wav");
    WaveFormat fmt;

    void SetUp() override { set_wave_format(fmt, 2, 44100, 16, 1); }
    void TearDown() override
    {
        interrupt_untrack_output();
        set_interrupt_device_close(nullptr);
        set_interrupt_child_close(nullptr);
    }
    // what the main thread does: the file opened, its header placed and its head space written,
    // then `bytes` sample bytes appended (some perhaps behind the computation, not yet counted)
    void start(Sink& sink, const WaveFormat& f, WaveLayout layout, uint64_t head_bytes, size_t bytes)
    {
        ASSERT_TRUE(sink.open(path, f, SinkOptions{}));
        ASSERT_EQ(sink.kind(), SinkKind::wave_file);
        ASSERT_TRUE(sink.begin(layout, head_bytes / f.block_align, 0, 0, nullptr));
        std::string body(bytes, '\x11');
        ASSERT_EQ(write(sink.fd.get(), body.data(), body.size()), static_cast<ssize_t>(body.size()));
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
// part frame at the end is cut off. The file's size tells what it holds (samples written behind
// the computation are not counted yet); once the main thread finished writing the samples, its
// count tells it (the pad byte may follow them).
TEST_F(InterruptFixture, FileGetsHeaderForWholeFramesWritten)
{
    struct Case {
        WaveLayout layout;
        uint64_t head, samples, announced;
    };
    const Case cases[] = {
        {WaveLayout::plain, 0, 4000, 4000},
        {WaveLayout::plain, 400, 4002, 4400},  // half a frame written: not announced
        {WaveLayout::tkxh, 8, 4003, 4008},
        {WaveLayout::ds64, 8, 4003, 4008},
        {WaveLayout::plain, 0, 8000, 8000},
        {WaveLayout::plain, 400, 8002, 8400},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "layout " << static_cast<int>(k.layout) << " head " << k.head << " samples "
                                        << k.samples);
        const size_t header = wave_header_length(k.layout);
        {
            Sink sink;
            start(sink, fmt, k.layout, k.head, static_cast<size_t>(k.samples));
            interrupt_track_output(sink);
            const off_t pos_before = lseek(sink.fd.get(), 0, SEEK_CUR);
            EXPECT_EQ(run_handler(), "\nstop (tonekit)\n");
            EXPECT_EQ(lseek(sink.fd.get(), 0, SEEK_CUR), pos_before);
            interrupt_untrack_output();
            close_output(sink);
        }
        std::string file = tk::read_file(path);
        ASSERT_EQ(file.size(), header + k.announced);
        EXPECT_EQ(file.substr(0, 4), "RIFF");
        EXPECT_EQ(file.substr(8, 4), "WAVE");
        EXPECT_EQ(tk::get32(file, 4), k.announced + header - 8);
        EXPECT_EQ(file.substr(header - 8, 4), "data");
        EXPECT_EQ(tk::get32(file, header - 4), k.announced);
        if (k.layout == WaveLayout::tkxh) {
            EXPECT_EQ(tk::get64(file, 44), k.announced);
        }
        const tk::WaveFile wave = tk::parse_wave(file);
        ASSERT_TRUE(wave.ok);
        EXPECT_EQ(wave.rate, 44100u);
        EXPECT_EQ(wave.data_offset, header);
        EXPECT_EQ(wave.data_size, k.announced);
        EXPECT_EQ(file[header + k.head], '\x11');
    }

    // 8-bit mono, all samples written and the pad byte behind them: the pad is not announced
    WaveFormat mono8;
    set_wave_format(mono8, 1, 8000, 8, 1);
    {
        WorkerPool pool(1);
        OutputEncoder encoder(mono8, false, 4001, pool);
        ChannelBuffers buf;
        buf.allocate(4001, 2);
        std::fill(buf.ch(0), buf.ch(0) + 4001, 17.0);
        Sink sink;
        start(sink, mono8, WaveLayout::plain, 0, 0);
        uint32_t over = 0;
        ASSERT_TRUE(sink.write(buf, 4001, encoder, over, nullptr));
        interrupt_track_output(sink);
        ASSERT_TRUE(sink.finish(nullptr));
        run_handler();
        interrupt_untrack_output();
        close_output(sink);
    }
    std::string file = tk::read_file(path);
    ASSERT_EQ(file.size(), 44u + 4001 + 1);
    EXPECT_EQ(tk::get32(file, 40), 4001u);
    EXPECT_EQ(tk::get32(file, 4), 36u + 4001 + 1);
    EXPECT_EQ(file[44], static_cast<char>(128 + 17));
    EXPECT_EQ(file.back(), '\0');
}

TEST_F(InterruptFixture, NothingIsWrittenWithoutATrackedFile)
{
    {
        // an output without a header to complete
        Sink raw;
        ASSERT_TRUE(raw.open(path, fmt, SinkOptions{.header = false}));
        ASSERT_EQ(raw.kind(), SinkKind::raw);
        ASSERT_TRUE(raw.begin(WaveLayout::plain, 0, 0, 0, nullptr));
        const std::string body(4000, '\x11');
        ASSERT_EQ(write(raw.fd.get(), body.data(), body.size()), 4000);
        interrupt_track_output(raw);
        run_handler();
        interrupt_untrack_output();
        close_output(raw);
    }
    EXPECT_EQ(tk::read_file(path), std::string(4000, '\x11'));
    {
        Sink sink;
        start(sink, fmt, WaveLayout::plain, 0, 4000);
        interrupt_track_output(sink);
        interrupt_untrack_output();  // finished and closed by the main thread
        run_handler();
        close_output(sink);
    }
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
        Sink sink;
        ASSERT_TRUE(sink.open(file, fmt, SinkOptions{}));
        ASSERT_EQ(sink.kind(), SinkKind::sound_file);
        ASSERT_TRUE(sink.begin(WaveLayout::plain, 0, 0, 0, nullptr));
        SoundFileOutput& sound = sink.sound;
        std::vector<int16_t> samples;
        for (int i = 0; i < 2 * 30000; ++i)
            samples.push_back(static_cast<int16_t>((i * 37) % 20000 - 10000));
        const std::string bytes = tk::pcm16(samples);
        const std::vector<int32_t> values(samples.begin(), samples.end());
        ASSERT_TRUE(sound.write(values.data(), 30000 - 1));
        interrupt_track_output(sink);
        run_handler();
        const std::string ended = tk::read_file(file);
        // the last frame and a later block come after the end
        EXPECT_TRUE(sound.write(values.data() + 2 * (30000 - 1), 1));
        EXPECT_TRUE(sound.write(values.data(), 30000));
        EXPECT_TRUE(sound.close());
        interrupt_untrack_output();
        close_output(sink);
        EXPECT_TRUE(tk::read_file(file) == ended);

        if (std::string(name) == "out.flac") {
            EXPECT_EQ(std::system(("flac -s -t " + file + " 2>/dev/null").c_str()), 0);
        }
        const std::string raw = dir.file("decoded.raw");
        ASSERT_EQ(std::system(("sox " + file + " -t raw -e signed-integer -b 16 " + raw).c_str()), 0);
        EXPECT_TRUE(tk::read_file(raw) == bytes.substr(0, bytes.size() - 4)) << "the whole frames written";
    }
}
