/*
 * Plays WAVE input through ALSA into a plain file and compares what arrived with what was sent, so
 * no sound hardware is needed. DeviceHome sets up a private folder whose ALSA configuration
 * redirects the default device, and its run() starts the program with that folder as HOME. A test
 * writes in.wav there, runs the program with "waveout" as output, and then reads the captured
 * bytes or the messages. sine_data() supplies input in several sample layouts.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "test_support.h"

namespace {

// A run folder whose .asoundrc routes the "default" PCM into out.raw; HOME points at it.
struct DeviceHome {
    // Must stay declared before `raw`, whose initializer uses it: members are initialized in the
    // order of declaration.
    tk::TempDir dir;
    std::string raw = dir.file("out.raw");
    DeviceHome()
    {
        // The "!" replaces an existing definition of "default" instead of merging with it. The
        // null slave discards the sound, and the raw format writes samples without a header, so
        // the file can be compared directly.
        tk::write_file(dir.file(".asoundrc"), "pcm.!default { type file; slave { pcm \"null\" } file \"" + raw +
                                                  "\"; format \"raw\" }\n");
    }
    tk::RunResult run(std::vector<std::string> args) const
    {
        tk::RunSpec job;
        job.args = std::move(args);
        job.cwd = dir.path;
        job.close_stdin = false;
        job.env["HOME"] = dir.path;
        return tk::run_tonekit(job);
    }
};

// `frames` frames of a slow sine at 0.9 of full scale in the given layout.
std::string sine_data(unsigned channels, unsigned bits, unsigned tag, size_t frames)
{
    std::string s;
    for (size_t i = 0; i < frames * channels; ++i) {
        // Odd positions are shifted by 1 radian. In stereo these are the right channel, so swapped
        // channels would show.
        double x = 0.9 * std::sin(0.003 * static_cast<double>(i) + (i % 2 ? 1.0 : 0.0));
        if (bits == 64) {
            s.append(reinterpret_cast<const char*>(&x), 8);
        } else if (bits == 32 && tag == 3) {
            float v = static_cast<float>(x);
            s.append(reinterpret_cast<const char*>(&v), 4);
        } else if (bits == 8) {
            // 8-bit WAVE samples are unsigned around 128; 0.9 of 127 keeps them between 14 and
            // 242.
            s.push_back(static_cast<char>(128 + static_cast<int>(x * 127)));
        } else {
            // For 16 bits the peak is 0.9 * 32768 = 29491, stored low byte first as 33 73 hex.
            int64_t v = static_cast<int64_t>(x * std::ldexp(1.0, static_cast<int>(bits) - 1));
            for (unsigned b = 0; b < bits / 8; ++b)
                s.push_back(static_cast<char>((v >> (8 * b)) & 0xff));
        }
    }
    return s;
}

}  // namespace

// Every frame of an input several buffers long reaches the device, byte for byte, and nothing
// goes to standard output.
TEST(Waveout, PlaysEverySampleOfTheInput)
{
    struct Layout {
        unsigned channels, bits, tag;
    };
    const Layout layouts[] = {{2, 16, 1}, {1, 8, 1}, {2, 24, 1}, {2, 32, 3}, {2, 64, 3}};
    for (const Layout& l : layouts) {
        SCOPED_TRACE(testing::Message() << l.channels << " ch " << l.bits << " bit");
        DeviceHome home;
        // 1.3 s with buffers of 0.1 s: many more than the device's two
        std::string data = sine_data(l.channels, l.bits, l.tag, 44100 * 13 / 10);
        tk::write_file(home.dir.file("in.wav"), tk::make_wav(l.channels, 44100, l.bits, l.tag, data));
        auto r = home.run({"-buf", "1", "in.wav", "waveout"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("output file: [waveout]\n"), std::string::npos);
        size_t open = r.err.find("\nopen wave device: device ID = -1\n");
        size_t close = r.err.find("close wave device\n");
        ASSERT_NE(open, std::string::npos) << r.err;
        ASSERT_NE(close, std::string::npos) << r.err;
        EXPECT_LT(open, close);
        EXPECT_LT(close, r.err.find("done. (tonekit2)\n"));
        EXPECT_EQ(r.out, "");
        std::string got = tk::read_file(home.raw);
        ASSERT_EQ(got.size(), data.size());
        EXPECT_TRUE(got == data);
    }
}

// The output format may differ from the input's: the device plays the converted samples.
TEST(Waveout, PlaysTheConvertedOutputFormat)
{
    DeviceHome home;
    std::vector<int16_t> in;
    // The values stay between -30000 and 29999, which fits 16 bits.
    for (int i = 0; i < 20000; ++i)
        in.push_back(static_cast<int16_t>((i * 977) % 60000 - 30000));
    tk::write_file(home.dir.file("in.wav"), tk::make_wav(2, 44100, 16, 1, tk::pcm16(in)));
    auto r = home.run({"-bit64", "in.wav", "waveout"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string got = tk::read_file(home.raw);
    ASSERT_EQ(got.size(), in.size() * 8);
    for (size_t i = 0; i < in.size(); ++i) {
        double v;
        // Copied because the bytes of a string need not be aligned for a double.
        std::memcpy(&v, got.data() + 8 * i, 8);
        // Full scale is 32767, so an input of -30000 must arrive as about -0.9156.
        ASSERT_NEAR(v, in[i] / 32767.0, 1e-12) << "sample " << i;
    }
}

TEST(Waveout, DeviceThatDoesNotExistFailsTheRun)
{
    DeviceHome home;
    // The input is a valid file of 1000 silent frames, leaving the device number as the cause of
    // the failure.
    tk::write_file(home.dir.file("in.wav"), tk::make_wav(2, 44100, 16, 1, std::string(4000, '\0')));
    auto r = home.run({"-device", "7", "in.wav", "waveout"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Could not open wave device(ID = 7)\nFatal error.\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("open wave device: device ID"), std::string::npos);
    // A device that was never opened must not be reported as closed.
    EXPECT_EQ(r.err.find("close wave device"), std::string::npos);
}
