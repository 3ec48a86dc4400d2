#include "io/waveout.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <fcntl.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <sys/ioctl.h>
#include <thread>
#include <utility>

#include "test_support.h"

#ifdef TONEKIT2_HAVE_ALSA
#include <alsa/asoundlib.h>
#endif

namespace {

// A private ALSA configuration: HOME points at a temporary folder whose .asoundrc routes the
// "default" PCM into a raw file. libasound keeps its configuration once read, so it is dropped
// here and read again with the new HOME at the next open.
struct DeviceFixture : ::testing::Test {
    tk::TempDir dir;
    std::string raw = dir.file("out.raw");
    std::string old_home;

    void use_config(const std::string& text)
    {
#ifndef TONEKIT2_HAVE_ALSA
        GTEST_SKIP() << "built without ALSA";
#else
        tk::write_file(dir.file(".asoundrc"), text);
        const char* h = std::getenv("HOME");
        old_home = h ? h : "";
        setenv("HOME", dir.path.c_str(), 1);
        snd_config_update_free_global();
#endif
    }
    void use_file_default()
    {
        use_config("pcm.!default { type file; slave { pcm \"null\" } file \"" + raw + "\"; format \"raw\" }\n");
    }
    void TearDown() override
    {
        waveout_close(true);
        if (!old_home.empty())
            setenv("HOME", old_home.c_str(), 1);
    }
};

WaveFormat format_of(unsigned channels, unsigned bits, unsigned tag)
{
    WaveFormat f;
    set_wave_format(f, channels, 44100, bits, tag);
    return f;
}

// Bytes that vary from sample to sample and cover both signs; for float layouts real numbers in
// plus or minus 1.0.
std::string pattern(const WaveFormat& f, size_t frames)
{
    size_t n = frames * f.channels;
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        double x = std::sin(0.01 * static_cast<double>(i) + 0.3) * 0.9;
        if (f.bits_per_sample == 64) {
            s.append(reinterpret_cast<const char*>(&x), 8);
        } else if (f.bits_per_sample == 32 && f.format_tag == 3) {
            float v = static_cast<float>(x);
            s.append(reinterpret_cast<const char*>(&v), 4);
        } else {
            for (unsigned b = 0; b < f.bits_per_sample / 8; ++b)
                s.push_back(static_cast<char>((i * 37 + b * 101 + 13) & 0xff));
        }
    }
    return s;
}

void write_all(const std::string& bytes)
{
    waveout_write(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

struct Layout {
    unsigned channels, bits, tag;
};

}  // namespace

// Every output layout reaches the device byte for byte, in order, including the last buffer of a
// stream several buffers long, and the open and close lines are printed.
TEST_F(DeviceFixture, EveryLayoutPlaysByteExactToTheEnd)
{
    use_file_default();
    const Layout layouts[] = {{1, 8, 1}, {2, 16, 1}, {2, 24, 1}, {2, 32, 1}, {2, 32, 3}, {1, 64, 3}, {2, 64, 3}};
    for (const Layout& l : layouts) {
        SCOPED_TRACE(testing::Message() << l.channels << " ch " << l.bits << " bit tag " << l.tag);
        WaveFormat f = format_of(l.channels, l.bits, l.tag);
        const size_t buffer = 4096 * f.block_align;
        std::string all = pattern(f, 4096 * 5 + 77);
        testing::internal::CaptureStderr();
        ASSERT_TRUE(waveout_open(-1, f, buffer));
        // pieces of one buffer, of less, and one larger than a buffer (split into several)
        size_t pos = 0;
        const size_t pieces[] = {buffer, size_t{1000} * f.block_align, 2 * buffer + 5 * f.block_align};
        for (size_t p : pieces) {
            write_all(all.substr(pos, p));
            pos += p;
        }
        write_all(all.substr(pos));
        waveout_close(false);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, "\nopen wave device: device ID = -1\nclose wave device\n");
        std::string got = tk::read_file(raw);
        ASSERT_EQ(got.size(), all.size());
        EXPECT_TRUE(got == all);
    }
}

// A device slower than the writer: the PCM's file is a pipe that is read slowly, so the writer
// waits for busy buffers, and still every byte arrives in order.
TEST_F(DeviceFixture, SlowDeviceGetsEveryBufferInOrder)
{
    ASSERT_EQ(mkfifo(raw.c_str(), 0600), 0);
    use_file_default();
    WaveFormat f = format_of(2, 16, 1);
    std::string all = pattern(f, 40000);
    std::string got;
    std::thread reader([&] {
        int fd = open(raw.c_str(), O_RDONLY);
        char buf[4096];
        ssize_t n;
        while (fd >= 0 && (n = read(fd, buf, sizeof buf)) > 0) {
            got.append(buf, static_cast<size_t>(n));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (fd >= 0)
            close(fd);
    });
    testing::internal::CaptureStderr();
    ASSERT_TRUE(waveout_open(-1, f, 2048 * f.block_align));
    for (size_t pos = 0; pos < all.size(); pos += 3000 * f.block_align)
        write_all(all.substr(pos, 3000 * f.block_align));
    waveout_close(false);
    testing::internal::GetCapturedStderr();
    reader.join();
    ASSERT_EQ(got.size(), all.size());
    EXPECT_TRUE(got == all);
}

TEST_F(DeviceFixture, SilenceIsWholeFramesOfTheLayoutsZero)
{
    use_file_default();
    const Layout layouts[] = {{2, 8, 1}, {2, 16, 1}, {2, 24, 1}};
    for (const Layout& l : layouts) {
        SCOPED_TRACE(testing::Message() << l.bits << " bit");
        WaveFormat f = format_of(l.channels, l.bits, l.tag);
        const size_t frame = f.block_align;
        testing::internal::CaptureStderr();
        ASSERT_TRUE(waveout_open(-1, f, 256 * frame));
        waveout_write_silence(1000 * frame + 1);  // several buffers and a partial frame
        waveout_close(false);
        testing::internal::GetCapturedStderr();
        char zero = l.bits == 8 ? static_cast<char>(128) : 0;
        std::string got = tk::read_file(raw);
        ASSERT_EQ(got.size(), 1000 * frame);
        EXPECT_EQ(got.find_first_not_of(zero), std::string::npos);
    }
}

// A device that cannot take the output's layout gets a layout it takes, with the same sound. The
// lfloat plugin in front of a float file takes integer layouts only.
TEST_F(DeviceFixture, LayoutTheDeviceRefusesIsConvertedWithoutChangingTheSound)
{
    use_config("pcm.tkfile { type file; slave { pcm \"null\" } file \"" + raw +
               "\"; format \"raw\" }\npcm.!default { type lfloat; slave { pcm \"tkfile\"; format FLOAT_LE } }\n");
    const Layout layouts[] = {{2, 64, 3}, {2, 32, 3}, {1, 16, 1}, {2, 24, 1}};
    for (const Layout& l : layouts) {
        SCOPED_TRACE(testing::Message() << l.bits << " bit tag " << l.tag);
        WaveFormat f = format_of(l.channels, l.bits, l.tag);
        std::string all = pattern(f, 3000);
        testing::internal::CaptureStderr();
        ASSERT_TRUE(waveout_open(-1, f, 1024 * f.block_align));
        write_all(all);
        waveout_close(false);
        testing::internal::GetCapturedStderr();
        std::string got = tk::read_file(raw);
        size_t n = 3000 * f.channels;
        ASSERT_EQ(got.size(), n * 4);
        for (size_t i = 0; i < n; ++i) {
            double want;
            const char* p = all.data() + i * (f.bits_per_sample / 8);
            if (l.bits == 64) {
                std::memcpy(&want, p, 8);
            } else if (l.bits == 32) {
                float v;
                std::memcpy(&v, p, 4);
                want = v;
            } else if (l.bits == 16) {
                int16_t v;
                std::memcpy(&v, p, 2);
                want = v / 32768.0;
            } else {
                uint32_t u = (static_cast<uint32_t>(static_cast<uint8_t>(p[0])) << 8) |
                             (static_cast<uint32_t>(static_cast<uint8_t>(p[1])) << 16) |
                             (static_cast<uint32_t>(static_cast<uint8_t>(p[2])) << 24);
                want = static_cast<int32_t>(u) / 2147483648.0;
            }
            float v;
            std::memcpy(&v, got.data() + 4 * i, 4);
            ASSERT_NEAR(v, want, 1e-6) << "sample " << i;
        }
    }
}

TEST_F(DeviceFixture, MissingDeviceFailsWithItsNumberAndLeavesNothingOpen)
{
    use_file_default();
    WaveFormat f = format_of(2, 16, 1);
    for (int id : {99, -2}) {
        testing::internal::CaptureStderr();
        EXPECT_FALSE(waveout_open(id, f, 4096));
        std::string b(400, 'x');
        write_all(b);
        waveout_close(false);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "Could not open wave device(ID = " + std::to_string(id) + ")\n");
    }
}

TEST_F(DeviceFixture, SecondOpenFailsSilentlyAndNothingPlaysAfterClose)
{
    use_file_default();
    WaveFormat f = format_of(2, 16, 1);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(waveout_open(-1, f, 4096));
    EXPECT_FALSE(waveout_open(-1, f, 4096));
    write_all(std::string(400, '\x01'));
    waveout_close(true);
    write_all(std::string(400, '\x02'));  // no device: dropped at once
    waveout_close(false);                 // nothing open: no line
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "\nopen wave device: device ID = -1\nclose wave device\n");
    std::string got = tk::read_file(raw);
    EXPECT_EQ(got.find('\x02'), std::string::npos);
}

// A device that stops taking frames (its file is a FIFO held open but never read): a writer
// waits for a busy buffer and the playback thread sits in a write that nothing ends. An
// immediate close from another thread returns all the same and the writer comes back; once the
// FIFO is read again the left-behind thread ends and the device opens anew.
TEST_F(DeviceFixture, ImmediateCloseGivesUpADeviceThatStoppedTakingFrames)
{
    ASSERT_EQ(mkfifo(raw.c_str(), 0600), 0);
    use_file_default();
    const int held = open(raw.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(held, 0);
    WaveFormat f = format_of(2, 16, 1);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(waveout_open(-1, f, 8192));
    // the writer and the close run on threads of their own, so that a hang fails the test
    // instead of holding it
    auto written = std::make_shared<std::promise<void>>();
    std::thread([written] {
        write_all(std::string(2000000, '\x05'));
        written->set_value();
    }).detach();
    ASSERT_TRUE(tk::wait_until([&] {
        int queued = 0;
        return ioctl(held, FIONREAD, &queued) == 0 && queued >= fcntl(held, F_GETPIPE_SZ) / 2;
    }));
    auto closed = std::make_shared<std::promise<void>>();
    std::thread([closed] {
        waveout_close(true);
        closed->set_value();
    }).detach();
    const bool close_returned = closed->get_future().wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    const bool writer_returned = written->get_future().wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(close_returned);
    ASSERT_TRUE(writer_returned);
    EXPECT_EQ(err, "\nopen wave device: device ID = -1\n\n\nCould not close wave device.");

    // read until the left-behind thread has closed its PCM
    ASSERT_EQ(fcntl(held, F_SETFL, 0), 0);
    char buf[65536];
    while (read(held, buf, sizeof buf) > 0) {
    }
    close(held);
    use_config("pcm.!default { type file; slave { pcm \"null\" } file \"" + dir.file("again.raw") + "\"; format \"raw\" }\n");
    testing::internal::CaptureStderr();
    EXPECT_TRUE(tk::wait_until([&] { return waveout_open(-1, f, 8192); }));
    waveout_close(false);
    testing::internal::GetCapturedStderr();
}

// The owner closes the device it opened when it goes, playing what was queued; a moved owner
// leaves the closing to the one it moved to.
TEST_F(DeviceFixture, OwnerClosesOnDestructionAndAfterAMove)
{
    use_file_default();
    WaveFormat f = format_of(2, 16, 1);
    const std::string all = pattern(f, 3000);
    testing::internal::CaptureStderr();
    {
        WaveoutDevice outer;
        {
            WaveoutDevice device;
            ASSERT_TRUE(device.open(-1, f, 1024 * f.block_align));
            EXPECT_TRUE(device.is_open());
            write_all(all);
            outer = std::move(device);
            EXPECT_FALSE(device.is_open());
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "\nopen wave device: device ID = -1\n")
            << "the moved-from owner closed nothing";
        testing::internal::CaptureStderr();
        EXPECT_TRUE(outer.is_open());
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "close wave device\n");
    EXPECT_TRUE(tk::read_file(raw) == all);

    // closed already by someone else (an interrupt): the owner's close prints nothing more
    testing::internal::CaptureStderr();
    {
        WaveoutDevice device;
        ASSERT_TRUE(device.open(-1, f, 1024 * f.block_align));
        waveout_close(true);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "\nopen wave device: device ID = -1\nclose wave device\n");
}
