// Files of more than two channels: copies keep every sample and the speaker positions, each
// per-channel stage works on every channel as on a mono file, bad channel counts are refused.
// The fixtures are made by sox, ffmpeg and flac (test dependencies).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "test_support.h"
#include "wave_reader.h"

using namespace tk;

namespace {

using tk::sh;

bool have_tools() { return sh("command -v sox >/dev/null && command -v ffmpeg >/dev/null && command -v flac >/dev/null"); }

// The samples a WAVE file announces (without what follows the data chunk).
std::string samples_of(const WaveFile& w) { return w.data.substr(0, static_cast<size_t>(w.data_size)); }

// Channel `ch` of the interleaved samples of `w`.
std::string channel_of(const WaveFile& w, int ch)
{
    const size_t width = w.block_align / w.channels;
    const std::string all = samples_of(w);
    std::string out;
    for (size_t at = static_cast<size_t>(ch) * width; at + width <= all.size(); at += w.block_align)
        out.append(all, at, width);
    return out;
}

// What another reader makes of a file's layout: sox's channel count and ffprobe's layout name.
std::string ffprobe_layout(const TempDir& d, const std::string& name)
{
    const std::string out = d.file(name + ".layout");
    if (!sh("ffprobe -v error -show_entries stream=channel_layout -of csv=p=0 " + d.file(name) + " > " + out))
        return "ffprobe failed";
    std::string s = read_file(out);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

// A 16-bit WAVE_FORMAT_EXTENSIBLE file of `channels` channels at the positions of `mask`.
std::string extensible_wav(unsigned channels, uint32_t mask, const std::string& data)
{
    const unsigned align = channels * 2;
    const std::string fmt = le16(0xFFFE) + le16(static_cast<uint16_t>(channels)) + le32(48000) + le32(48000 * align) +
                            le16(static_cast<uint16_t>(align)) + le16(16) + le16(22) + le16(16) + le32(mask) +
                            le16(1) + std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
    const std::string chunks = "fmt " + le32(40) + fmt + "data" + le32(static_cast<uint32_t>(data.size())) + data;
    return "RIFF" + le32(static_cast<uint32_t>(4 + chunks.size())) + "WAVE" + chunks;
}

// Six channels of sines, 2 s at 48 kHz: 1 kHz at `level` in five, 60 Hz at `lfe` in the
// fourth (the LFE of 5.1).
std::string six_channel_sines(double level, double lfe)
{
    std::vector<int16_t> s;
    for (int i = 0; i < 96000; ++i)
        for (int ch = 0; ch < 6; ++ch) {
            const double v = ch == 3 ? lfe * std::sin(2 * M_PI * 60 * i / 48000.0)
                                     : level * std::sin(2 * M_PI * 1000 * i / 48000.0 + ch);
            s.push_back(static_cast<int16_t>(std::lround(v * 32767)));
        }
    return pcm16(s);
}

// The largest magnitude of channel `ch` of 16-bit samples in the second half, full scale 1
// (past any gain's attack).
double channel_peak(const WaveFile& w, int ch)
{
    const std::vector<int16_t> v = unpack16(channel_of(w, ch));
    double peak = 0;
    for (size_t i = v.size() / 2; i < v.size(); ++i)
        peak = std::max(peak, std::fabs(v[i] / 32767.0));
    return peak;
}

}  // namespace

// The LFE of 5.1 takes the gain of the other channels without driving it: a loud LFE neither
// lowers the compressor's gain nor the RMS normaliser's, and keeps its relation to the group.
// Without speaker positions the same channel is one of the group.
TEST(Multichannel, TheLfeFollowsTheLinkedGain)
{
    TempDir d;
    write_file(d.file("51.wav"), extensible_wav(6, 0x3F, six_channel_sines(0.05, 0.3)));
    write_file(d.file("poly.wav"), extensible_wav(6, 0, six_channel_sines(0.05, 0.3)));
    struct Case {
        std::vector<std::string> options;
        const char* input;
        double gain;  // of every channel, within 1 %
        const char* line;
    } cases[] = {
        // the threshold lies between the five channels' level and the LFE's
        {{"-comp", "4", "-20", "1", "50", "10"}, "51.wav", 1.0, ""},
        {{"-normal_rms", "-20"}, "51.wav", 0.1 / (0.05 / std::sqrt(2.0)),
         "gain(stereo link): L = R =  2.828\nchannel 4 (LFE) follows the linked gain\n"},
        {{"-normal_rms", "-20"}, "poly.wav", 0.1 / (0.3 / std::sqrt(2.0)), "gain(stereo link): L = R =  0.471\npeak*gain"},
        {{"-normal", "-1"}, "poly.wav", std::pow(10.0, -0.05) / 0.3, "gain(stereo link)"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.input) + " " + k.options[0]);
        std::vector<std::string> args = k.options;
        args.insert(args.end(), {k.input, "out.wav"});
        auto r = run_tonekit(args, d.path);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find(k.line), std::string::npos) << r.err;
        const WaveFile in = parse_wave(read_file(d.file(k.input)));
        const WaveFile out = parse_wave(read_file(d.file("out.wav")));
        for (int ch = 0; ch < 6; ++ch)
            EXPECT_NEAR(channel_peak(out, ch) / channel_peak(in, ch), k.gain, 0.01 * k.gain) << "channel " << ch + 1;
    }
    // the compressor does act on the group when the LFE's position is a track of its own
    auto r = run_tonekit({"-comp", "4", "-20", "1", "50", "10", "poly.wav", "out.wav"}, d.path);
    ASSERT_EQ(r.status, 0) << r.err;
    const WaveFile out = parse_wave(read_file(d.file("out.wav")));
    EXPECT_LT(channel_peak(out, 0), 0.9 * 0.05);
}

// Poly WAV and 5.1/7.1 files of sox and ffmpeg, an RF64 file and a FLAC file: the samples are
// copied bit for bit, the output is extensible with the input's mask (0 where the input had
// none), and ffmpeg reads the same layout back.
TEST(Multichannel, CopiesAreBitExactAndKeepTheMask)
{
    ASSERT_TRUE(have_tools()) << "sox, ffmpeg and flac are needed (scripts/build-packages)";
    TempDir d;
    const std::string tones = "synth 0.4 sine 300 sine 500 sine 700 sine 60 sine 1100 sine 1300 sine 1700 sine 1900 ";
    struct Case {
        const char* what;
        std::string make;  // writes in.* in the folder
        const char* input;
        unsigned channels, bits;
        uint32_t mask;         // the output's
        const char* layout;    // as ffprobe names it ("" when it has none to give)
        const char* report;    // as the report names it
    } cases[] = {
        {"sox 4 ch 16 bit", "sox -n -r 48000 -b 16 -c 4 in.wav " + tones + "gain -3", "in.wav", 4, 16, 0x33, "quad", "quad"},
        {"sox 6 ch 24 bit", "sox -n -r 48000 -b 24 -c 6 in.wav " + tones + "gain -3", "in.wav", 6, 24, 0x3F,
         "5.1", "5.1"},
        {"sox 8 ch float without a mask", "sox -n -r 48000 -e float -b 32 -c 8 in.wav " + tones + "gain -3",
         "in.wav", 8, 32, 0, "", "discrete"},
        {"ffmpeg 5.1(side) 24 bit",
         "sox -n -r 48000 -b 24 -c 6 s.wav " + tones + "gain -3 && ffmpeg -nostdin -v error -y -i s.wav "
         "-af aformat=channel_layouts=5.1\\(side\\) -c:a pcm_s24le in.wav",
         "in.wav", 6, 24, 0x60F, "5.1(side)", "5.1"},
        {"ffmpeg 7.1 float",
         "sox -n -r 48000 -b 24 -c 8 s.wav " + tones + "gain -3 && ffmpeg -nostdin -v error -y -i s.wav "
         "-af aformat=channel_layouts=7.1 -c:a pcm_f32le in.wav",
         "in.wav", 8, 32, 0x63F, "7.1", "7.1"},
        {"ffmpeg RF64 5.1",
         "sox -n -r 48000 -b 24 -c 6 s.wav " + tones + "gain -3 && ffmpeg -nostdin -v error -y -i s.wav "
         "-rf64 always -c:a pcm_s24le in.wav",
         "in.wav", 6, 24, 0x3F, "5.1", "5.1"},
        // flac keeps sox's 5.1 (back) in its channel-mask comment
        {"FLAC 6 ch", "sox -n -r 48000 -b 24 -c 6 s.wav " + tones + "gain -3 && flac -s -f -o in.flac s.wav",
         "in.flac", 6, 24, 0x3F, "5.1", "5.1"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ASSERT_TRUE(sh("cd " + d.path + " && rm -f in.wav in.flac s.wav && " + k.make));
        auto r = run_tonekit({k.input, "out.wav"}, d.path);
        ASSERT_EQ(r.status, 0) << r.err;
        const WaveFile out = parse_wave(read_file(d.file("out.wav")));
        ASSERT_TRUE(out.ok);
        EXPECT_TRUE(out.extensible);
        EXPECT_EQ(out.channels, k.channels);
        EXPECT_EQ(out.bits, k.bits);
        EXPECT_EQ(out.channel_mask, k.mask);
        const WaveFile in = parse_wave(read_file(d.file(std::string(k.input) == "in.flac" ? "s.wav" : "in.wav")));
        ASSERT_TRUE(in.ok);
        EXPECT_EQ(samples_of(out), samples_of(in));
        if (*k.layout) {
            EXPECT_EQ(ffprobe_layout(d, "out.wav"), k.layout);
        }
        // the final peaks: a line per channel
        size_t peak_lines = 0;
        for (size_t at = r.err.find(": peak = "); at != std::string::npos; at = r.err.find(": peak = ", at + 1))
            ++peak_lines;
        EXPECT_EQ(peak_lines, k.channels) << r.err;
        // the report names the layout
        EXPECT_NE(r.err.find(std::to_string(k.channels) + " ch (" + k.report + "), "), std::string::npos) << r.err;
    }

    // a 6-channel FLAC output holds the same samples
    ASSERT_TRUE(sh("cd " + d.path + " && sox -n -r 48000 -b 16 -c 6 s.wav " + tones + "gain -3"));
    auto r = run_tonekit({"s.wav", "out.flac"}, d.path);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(sh("cd " + d.path + " && flac -s -d -f -o back.wav out.flac"));
    EXPECT_EQ(samples_of(parse_wave(read_file(d.file("back.wav")))),
              samples_of(parse_wave(read_file(d.file("s.wav")))));
}

// Every stage that works on each channel by itself gives a 6-channel file what it gives each of
// its channels as a mono file. (The automatic DC offset is measured per block, and the blocks
// of six channels hold fewer frames; the linked stages and dither tie the channels together.)
TEST(Multichannel, PerChannelStagesEqualTheirMonoRuns)
{
    ASSERT_TRUE(have_tools()) << "sox, ffmpeg and flac are needed (scripts/build-packages)";
    TempDir d;
    ASSERT_TRUE(sh("cd " + d.path +
                   " && sox -n -r 48000 -b 16 -c 6 in.wav synth 1.5 pinknoise sine 300 brownnoise sine 60 "
                   "whitenoise sine 3000 gain -6 fade 0 1.5 0.4 2>/dev/null"
                   " && for k in 1 2 3 4 5 6; do sox in.wav m$k.wav remix $k; done"));
    const std::vector<std::vector<std::string>> rows = {
        {},
        {"-vol", "0.5"},
        {"-fir_lpf", "4000"},
        {"-fir_bsf", "1000", "3000", "-firln", "511"},
        {"-fir_eq", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10"},
        {"-iir_hpf", "200"},
        {"-iir_bpf", "200", "5000"},
        {"-demp"},
        {"-pkeq", "1000", "6", "1"},
        {"-sveq_l", "200", "3"},
        {"-sveq_h", "5000", "-3"},
        {"-adp", "1"},
        {"-rsmp"},
        {"-rate", "44100"},
        {"-rate", "96000", "-bit24"},
        {"-fin", "0.5", "-fout", "0.5"},
        {"-phinv"},
        {"-addsin", "1", "1000", "-20", "0"},
        {"-bit32float"},
        {"-normal", "-1", "-normal_nolink"},
        {"-normal_rms", "-20", "-normal_nolink"},
        {"-cut", "0.5", "1"},
        {"-addspc", "0.1", "0.2"},
    };
    for (const auto& row : rows) {
        std::string what;
        for (const std::string& w : row)
            what += w + " ";
        SCOPED_TRACE(what);
        std::vector<std::string> args = row;
        args.insert(args.end(), {"in.wav", "out.wav"});
        auto r = run_tonekit(args, d.path);
        ASSERT_EQ(r.status, 0) << r.err;
        const WaveFile out = parse_wave(read_file(d.file("out.wav")));
        ASSERT_TRUE(out.ok);
        ASSERT_EQ(out.channels, 6u);
        for (int ch = 0; ch < 6; ++ch) {
            std::vector<std::string> mono = row;
            std::string in = std::to_string(ch + 1);
            in.insert(0, 1, 'm');
            in.append(".wav");
            mono.insert(mono.end(), {in, "mono.wav"});
            auto m = run_tonekit(mono, d.path);
            ASSERT_EQ(m.status, 0) << m.err;
            const WaveFile one = parse_wave(read_file(d.file("mono.wav")));
            EXPECT_TRUE(channel_of(out, ch) == samples_of(one)) << "channel " << ch + 1;
        }
    }
}

// Channel counts the program does not take, a mask of more positions than channels and a
// FLAC output of more channels than FLAC holds: the message, "Fatal error.", exit 1, no output.
TEST(Multichannel, BadChannelCountsAreRefused)
{
    TempDir d;
    write_file(d.file("raw.pcm"), std::string(65 * 2 * 100, '\0'));
    // a 4-channel extensible header that names the six positions of 5.1
    write_file(d.file("mask.wav"), extensible_wav(4, 0x3F, std::string(8, '\0')));
    write_file(d.file("nine.wav"), make_wav(9, 48000, 16, 1, std::string(9 * 2 * 100, '\0')));
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"-headofs", "0", "-format", "1", "48000", "65", "16", "1", "raw.pcm", "out.wav"}, "'65 channel' is not supported.\n"},
        {{"-headofs", "0", "-format", "1", "48000", "0", "16", "1", "raw.pcm", "out.wav"}, "'0 channel' is not supported.\n"},
        {{"mask.wav", "out.wav"}, "Channel mask 0x3F names 6 speaker positions for 4 channels.\n"},
        {{"nine.wav", "out.flac"}, "9 channels cannot be written into FLAC (at most 8).\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.message);
        auto r = run_tonekit(k.args, d.path);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(k.message), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Fatal error.\n"), std::string::npos) << r.err;
        EXPECT_FALSE(file_exists(d.file("out.wav")));
        EXPECT_FALSE(file_exists(d.file("out.flac")));
    }

    // 64 channels of raw samples are taken
    write_file(d.file("raw64.pcm"), std::string(64 * 2 * 100, '\x01'));
    auto r = run_tonekit({"-headofs", "0", "-format", "1", "48000", "64", "16", "1", "raw64.pcm", "out.wav"}, d.path);
    ASSERT_EQ(r.status, 0) << r.err;
    const WaveFile out = parse_wave(read_file(d.file("out.wav")));
    EXPECT_EQ(out.channels, 64u);
    EXPECT_EQ(out.channel_mask, 0u);
    EXPECT_EQ(samples_of(out), std::string(64 * 2 * 100, '\x01'));
}

// -channels keeps and orders channels by number; -downmix mixes by the BS.775 matrix; both refuse
// what the input does not have before anything is written.
TEST(Multichannel, ChannelSelectionAndDownmix)
{
    ASSERT_TRUE(have_tools()) << "sox, ffmpeg and flac are needed (scripts/build-packages)";
    TempDir d;
    ASSERT_TRUE(sh("cd " + d.path +
                   " && sox -n -r 48000 -b 24 -c 6 in.wav synth 0.5 sine 300 sine 500 sine 700 sine 60 sine 1100 "
                   "sine 1300 gain -6 && sox in.wav st.wav remix 1 2"));
    const WaveFile in = parse_wave(read_file(d.file("in.wav")));
    ASSERT_TRUE(in.ok);

    auto r = run_tonekit({"-channels", "2,1", "st.wav", "out.wav"}, d.path);
    ASSERT_EQ(r.status, 0) << r.err;
    WaveFile out = parse_wave(read_file(d.file("out.wav")));
    const WaveFile st = parse_wave(read_file(d.file("st.wav")));
    EXPECT_FALSE(out.extensible);
    EXPECT_EQ(channel_of(out, 0), channel_of(st, 1));
    EXPECT_EQ(channel_of(out, 1), channel_of(st, 0));

    r = run_tonekit({"-channels", "5,6,1,2", "in.wav", "out.wav"}, d.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("channels: 5, 6, 1, 2 of 6\n"), std::string::npos) << r.err;
    out = parse_wave(read_file(d.file("out.wav")));
    ASSERT_EQ(out.channels, 4u);
    EXPECT_EQ(out.channel_mask, 0u);  // out of the layout's order: no positions
    const int picked[] = {4, 5, 0, 1};
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(channel_of(out, k), channel_of(in, picked[k])) << "channel " << k + 1;
    // in the layout's order the positions stay
    r = run_tonekit({"-channels", "1,2,3", "in.wav", "out.wav"}, d.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(parse_wave(read_file(d.file("out.wav"))).channel_mask, 0x7u);

    // stereo of 5.1 as 64-bit floats: Lo = L + 0.707 C + 0.707 Ls, Ro = R + 0.707 C + 0.707 Rs
    r = run_tonekit({"-downmix", "stereo", "-bit64", "in.wav", "out.wav"}, d.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("downmix: L = 1.000 L + 0.707 C + 0.707 Ls\ndownmix: R = 1.000 R + 0.707 C + 0.707 Rs\n"),
              std::string::npos)
        << r.err;
    out = parse_wave(read_file(d.file("out.wav")));
    ASSERT_EQ(out.channels, 2u);
    const std::vector<double> mixed = unpack64(samples_of(out));
    // the channels as the program reads them, in 64-bit floats
    r = run_tonekit({"-bit64", "in.wav", "six.wav"}, d.path);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<double> six = unpack64(samples_of(parse_wave(read_file(d.file("six.wav")))));
    auto sample = [&](int ch, size_t frame) { return six[6 * frame + static_cast<size_t>(ch)]; };
    const double h = 1.0 / std::sqrt(2.0);
    ASSERT_EQ(mixed.size(), 2 * (six.size() / 6));
    double worst = 0;
    for (size_t f = 0; f < mixed.size() / 2; ++f) {
        worst = std::max(worst, std::fabs(mixed[2 * f] - (sample(0, f) + h * sample(2, f) + h * sample(4, f))));
        worst = std::max(worst, std::fabs(mixed[2 * f + 1] - (sample(1, f) + h * sample(2, f) + h * sample(5, f))));
    }
    EXPECT_LT(worst, 1e-12);

    // -mix folds the front pair into one channel and keeps the other four behind it
    r = run_tonekit({"-mix", "0.25", "-bit64", "in.wav", "out.wav"}, d.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("LR-mixing: channels 1 and 2 into one, channels 3 to 6 kept\n"), std::string::npos) << r.err;
    out = parse_wave(read_file(d.file("out.wav")));
    ASSERT_EQ(out.channels, 5u);
    const std::vector<double> folded = unpack64(samples_of(out));
    ASSERT_EQ(folded.size(), 5 * (six.size() / 6));
    bool same = true;
    for (size_t f = 0; f < six.size() / 6; ++f) {
        same = same && folded[5 * f] == 0.25 * sample(0, f) + 0.75 * sample(1, f);
        for (int ch = 2; ch < 6; ++ch)
            same = same && folded[5 * f + static_cast<size_t>(ch) - 1] == sample(ch, f);
    }
    EXPECT_TRUE(same);

    struct Bad {
        std::vector<std::string> args;
        const char* message;
    } bad[] = {
        {{"-channels", "7", "in.wav", "out.wav"}, "-channels: the input has no channel 7 (it has 6).\n"},
        {{"-channels", "2,1,2", "in.wav", "out.wav"}, "-channels: channel 2 is named more than once.\n"},
        {{"-downmix", "5.1", "st.wav", "out.wav"}, "-downmix 5.1: the input has only 2 channels (stereo).\n"},
        {{"-channels", "1,2,3,4,5,6,6", "in.wav", "out.wav"}, "-channels: channel 6 is named more than once.\n"},
        {{"-downmix", "quad", "in.wav", "out.wav"}, "-downmix: 'quad' is none of mono, stereo and 5.1.\n"},
        {{"-mix", "0.5", "-downmix", "stereo", "in.wav", "out.wav"}, "-downmix cannot be used with -mix.\n"},
        {{"-channels", "5,6,1,2", "-downmix", "stereo", "in.wav", "out.wav"},
         "-downmix stereo: the input's channels have no speaker positions to mix by.\n"},
    };
    for (const Bad& k : bad) {
        SCOPED_TRACE(k.message);
        ::unlink(d.file("out.wav").c_str());
        auto b = run_tonekit(k.args, d.path);
        EXPECT_EQ(b.status, 1);
        EXPECT_NE(b.err.find(std::string(k.message) + "Fatal error.\n"), std::string::npos) << b.err;
        EXPECT_FALSE(file_exists(d.file("out.wav")));
    }
}

namespace {

// `frames` frames of `channels` channels of 16-bit sines, a frequency of its own in each channel.
std::string channel_tones(int channels, int frames)
{
    std::vector<int16_t> s;
    for (int i = 0; i < frames; ++i)
        for (int ch = 0; ch < channels; ++ch)
            s.push_back(static_cast<int16_t>(std::lround(0.3 * 32767 * std::sin(2 * M_PI * (200 + 150 * ch) * i / 48000.0))));
    return pcm16(s);
}

// The channel mask comment of a FLAC file as metaflac reads it ("" when it has none).
std::string mask_comment(const TempDir& d, const std::string& name)
{
    return shell_line("metaflac --show-tag=WAVEFORMATEXTENSIBLE_CHANNEL_MASK " + d.file(name));
}

}  // namespace

// A FLAC file holds its layout where it is not FLAC's own for the channel count in the comment
// WAVEFORMATEXTENSIBLE_CHANNEL_MASK, as flac and ffmpeg write and read it: WAVE -> FLAC -> WAVE
// keeps the mask and every sample, flac and ffprobe read the same layout, and FLAC's own layouts
// (and mono and stereo) get no comment, as before.
TEST(Multichannel, FlacKeepsTheMaskInItsComment)
{
    ASSERT_TRUE(have_tools()) << "sox, ffmpeg and flac are needed (scripts/build-packages)";
    TempDir d;
    struct Case {
        int channels;
        uint32_t mask;
        const char* comment;  // as metaflac shows it, "" for none
    } cases[] = {
        {4, 0x33, ""},  // FL FR BL BR: FLAC's quad
        {4, 0x107, "WAVEFORMATEXTENSIBLE_CHANNEL_MASK=0x0107"},
        {4, 0x603, "WAVEFORMATEXTENSIBLE_CHANNEL_MASK=0x0603"},
        {3, 0xB, "WAVEFORMATEXTENSIBLE_CHANNEL_MASK=0x000B"},
        {6, 0x3F, "WAVEFORMATEXTENSIBLE_CHANNEL_MASK=0x003F"},
        {6, 0x60F, ""},
        {8, 0x63F, ""},
        // discrete tracks: a mask of 0 (which flac and ffmpeg pass over for FLAC's layout)
        {4, 0, "WAVEFORMATEXTENSIBLE_CHANNEL_MASK=0x0000"},
        {2, 0x3, ""},
        {2, 0x600, "WAVEFORMATEXTENSIBLE_CHANNEL_MASK=0x0600"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.channels) + " ch, mask " + std::to_string(k.mask));
        write_file(d.file("in.wav"), extensible_wav(static_cast<unsigned>(k.channels), k.mask, channel_tones(k.channels, 4800)));
        auto r = run_tonekit({"in.wav", "out.flac"}, d.path);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(mask_comment(d, "out.flac"), k.comment);
        r = run_tonekit({"out.flac", "back.wav"}, d.path);
        ASSERT_EQ(r.status, 0) << r.err;
        const WaveFile in = parse_wave(read_file(d.file("in.wav")));
        const WaveFile back = parse_wave(read_file(d.file("back.wav")));
        ASSERT_TRUE(back.ok);
        // stereo at its usual positions keeps its plain header
        EXPECT_EQ(back.channel_mask, k.channels == 2 && !*k.comment ? 0 : k.mask);
        EXPECT_EQ(samples_of(back), samples_of(in));
        if (k.mask != 0 && k.channels > 2) {
            // flac decodes to the same mask, ffprobe reads the same layout as of the WAVE input
            ASSERT_TRUE(sh("cd " + d.path + " && flac -s -d -f -o flac.wav out.flac"));
            EXPECT_EQ(parse_wave(read_file(d.file("flac.wav"))).channel_mask, k.mask);
            EXPECT_EQ(ffprobe_layout(d, "out.flac"), ffprobe_layout(d, "in.wav"));
        }
        // FLAC to FLAC: one comment, the output's
        r = run_tonekit({"out.flac", "again.flac"}, d.path);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(mask_comment(d, "again.flac"), k.comment);
    }

    // what flac and ffmpeg write: flac's comment for a WAVE input's mask, ffmpeg's "5.1" FLAC
    // ("0x3f"), also on standard input
    ASSERT_TRUE(sh("cd " + d.path + " && sox -n -r 48000 -b 16 -c 6 s.wav synth 0.3 sine 300 sine 500 sine 700 sine 60 "
                   "sine 1100 sine 1300 gain -3 && ffmpeg -nostdin -v error -y -i s.wav -c:a flac ff.flac && "
                   "ffmpeg -nostdin -v error -y -i s.wav -af aformat=channel_layouts=4.0 -c:a pcm_s16le f4.wav && "
                   "flac -s -f --channel-map=none -o f4.flac f4.wav"));
    for (const char* name : {"ff.flac", "f4.flac"}) {
        SCOPED_TRACE(name);
        const uint32_t mask = std::string(name) == "ff.flac" ? 0x3F : 0x107;
        auto r = run_tonekit({name, "out.wav"}, d.path);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(parse_wave(read_file(d.file("out.wav"))).channel_mask, mask);
        EXPECT_NE(r.err.find(mask == 0x3F ? " 6 ch (5.1), " : " 4 ch (4.0), "), std::string::npos) << r.err;
        ASSERT_TRUE(sh("cd " + d.path + " && " + binary_path() + " stdin piped.wav < " + name + " 2>/dev/null"));
        EXPECT_EQ(parse_wave(read_file(d.file("piped.wav"))).channel_mask, mask);
    }
    // a comment that holds no mask for the channels leaves FLAC's own layout (quad for four)
    struct Comment {
        const char* value;
        uint32_t mask;
    } comments[] = {{"0x107", 0x107}, {"0X0603", 0x603}, {"0x", 0x33},        {"0xZZ", 0x33},
                    {"107", 0x33},    {"0x1FFFFFFFF", 0x33}, {"0x3F", 0x33}, {"", 0x33}};
    for (const Comment& c : comments) {
        SCOPED_TRACE(c.value);
        ASSERT_TRUE(sh("cd " + d.path + " && cp f4.flac tagged.flac && metaflac --remove-tag=WAVEFORMATEXTENSIBLE_CHANNEL_MASK "
                       "--set-tag='WAVEFORMATEXTENSIBLE_CHANNEL_MASK=" + c.value + "' tagged.flac"));
        auto r = run_tonekit({"tagged.flac", "out.wav"}, d.path);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(parse_wave(read_file(d.file("out.wav"))).channel_mask, c.mask);
    }
    // the output's layout, not the input's: channels picked out of a 4.0 FLAC
    auto r = run_tonekit({"-channels", "1,2,4", "f4.flac", "picked.flac"}, d.path);
    ASSERT_EQ(r.status, 0) << r.err;
    r = run_tonekit({"-channels", "1,2,4", "f4.flac", "picked.wav"}, d.path);
    ASSERT_EQ(r.status, 0) << r.err;
    r = run_tonekit({"picked.flac", "back.wav"}, d.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(parse_wave(read_file(d.file("back.wav"))).channel_mask, 0x103u);
    EXPECT_EQ(parse_wave(read_file(d.file("picked.wav"))).channel_mask, 0x103u);
}

// CAF and AIFF hold a layout in their channel chunk, written and read through libsndfile for the
// layouts its table holds (5.1's surround pair for both back and side pairs); W64 files of ffmpeg
// hold an extensible mask. The samples stay as they are.
TEST(Multichannel, CafAiffAndW64KeepTheLayout)
{
    ASSERT_TRUE(have_tools()) << "sox, ffmpeg and flac are needed (scripts/build-packages)";
    TempDir d;
    struct Case {
        unsigned channels;
        uint32_t mask, read_back;
        const char* output;
    } cases[] = {
        {6, 0x3F, 0x3F, "out.caf"},
        {6, 0x3F, 0x3F, "out.aiff"},
        {6, 0x60F, 0x3F, "out.caf"},
        {4, 0x33, 0x33, "out.caf"},
        {4, 0x33, 0x33, "out.aif"},
        {3, 0x7, 0x7, "out.caf"},
        {4, 0, 0, "out.caf"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.output) + " of mask " + std::to_string(k.mask));
        write_file(d.file("in.wav"), extensible_wav(k.channels, k.mask, channel_tones(static_cast<int>(k.channels), 4800)));
        auto r = run_tonekit({"in.wav", k.output}, d.path);
        ASSERT_EQ(r.status, 0) << r.err;
        r = run_tonekit({k.output, "back.wav"}, d.path);
        ASSERT_EQ(r.status, 0) << r.err;
        const WaveFile back = parse_wave(read_file(d.file("back.wav")));
        EXPECT_EQ(back.channel_mask, k.read_back);
        EXPECT_EQ(samples_of(back), samples_of(parse_wave(read_file(d.file("in.wav")))));
        if (k.mask == 0x3F || k.mask == 0x60F) {
            EXPECT_EQ(ffprobe_layout(d, k.output).substr(0, 3), "5.1");
        }
    }
    ASSERT_TRUE(sh("cd " + d.path + " && sox -n -r 48000 -b 16 -c 6 s.wav synth 0.3 sine 300 sine 500 gain -3 && "
                   "ffmpeg -nostdin -v error -y -i s.wav -c:a pcm_s16le -f w64 ff.w64 && "
                   "ffmpeg -nostdin -v error -y -i s.wav -c:a pcm_s16le ff.caf"));
    for (const char* name : {"ff.w64", "ff.caf"}) {
        SCOPED_TRACE(name);
        auto r = run_tonekit({name, "out.wav"}, d.path);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(parse_wave(read_file(d.file("out.wav"))).channel_mask, 0x3Fu);
        EXPECT_NE(r.err.find(" 6 ch (5.1), "), std::string::npos) << r.err;
    }
}

// The normalisers and the compressor on 5.1 scale the LFE by the gain of the other five and keep
// its relation to them: an LFE louder than the group (here 6 dB above it) does not change the
// loudness normaliser's gain, the compressor's follows the group; only the peak normaliser's
// gain stops where the LFE's peak reaches the level, so that none of its samples is cut off.
TEST(Multichannel, NormalisersAndCompressorKeepTheLfeToTheGroup)
{
    TempDir d;
    write_file(d.file("loud.wav"), extensible_wav(6, 0x3F, six_channel_sines(0.2, 0.4)));
    write_file(d.file("quiet.wav"), extensible_wav(6, 0x3F, six_channel_sines(0.2, 0.05)));
    write_file(d.file("none.wav"), extensible_wav(6, 0x3F, six_channel_sines(0.2, 0.0)));
    const double level = std::pow(10.0, -0.05);  // -1 dB
    struct Case {
        std::vector<std::string> options;
        const char* input;
        double gain;  // of every channel (NAN: that of the same run on none.wav)
        const char* line;
    } cases[] = {
        {{"-normal", "-1"}, "loud.wav", level / 0.4,
         "channel 4 (LFE) follows the linked gain, lowered to keep its peak at the level\n"},
        {{"-normal", "-1"}, "quiet.wav", level / 0.2, "channel 4 (LFE) follows the linked gain\n"},
        {{"-normal_lufs", "-23"}, "loud.wav", NAN, "gain(loudness)"},
        {{"-normal_lufs", "-30", "-normal_linear"}, "loud.wav", NAN, "gain(loudness)"},
        {{"-normal_rms", "-20"}, "loud.wav", 0.1 / (0.2 / std::sqrt(2.0)), "channel 4 (LFE) follows the linked gain\n"},
        // the group above the threshold: its gain is lowered, the LFE's with it
        {{"-comp", "4", "-30", "1", "50", "10"}, "loud.wav", NAN, ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.input) + " " + k.options[0] + " " + k.options[1]);
        std::vector<std::string> args = k.options;
        args.insert(args.end(), {k.input, "out.wav"});
        auto r = run_tonekit(args, d.path);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find(k.line), std::string::npos) << r.err;
        double gain = k.gain;
        if (std::isnan(gain)) {
            // without an LFE the group gets the same gain
            std::vector<std::string> alone = k.options;
            alone.insert(alone.end(), {"none.wav", "alone.wav"});
            ASSERT_EQ(run_tonekit(alone, d.path).status, 0);
            gain = channel_peak(parse_wave(read_file(d.file("alone.wav"))), 0) / 0.2;
        }
        const WaveFile in = parse_wave(read_file(d.file(k.input)));
        const WaveFile out = parse_wave(read_file(d.file("out.wav")));
        for (int ch = 0; ch < 6; ++ch)
            EXPECT_NEAR(channel_peak(out, ch) / channel_peak(in, ch), gain, 0.01 * gain) << "channel " << ch + 1;
        // nothing passes full scale
        EXPECT_LT(channel_peak(out, 3), 1.0);
    }
}

namespace {

// The integrated loudness and the true peak of the information mode's loudness line.
bool info_loudness(const std::string& err, double& lufs, double& true_peak)
{
    const size_t at = err.find("\nloudness: I = ");
    return at != std::string::npos &&
           std::sscanf(err.c_str() + at, "\nloudness: I = %lf LUFS, LRA = %*f LU, true peak = %lf dBTP", &lufs, &true_peak) == 2;
}

// A piece of a 5.1 test signal: `seconds` of 1 kHz sines at the levels of EBU Tech 3341's
// five-channel case (L and R at -28 dBFS, C at -24, Ls and Rs at -30: -23 LUFS) moved by
// `offset_db`, and a 60 Hz sine in the LFE at `lfe_db` dBFS (none when NAN).
struct SurroundPiece {
    double seconds, offset_db, lfe_db;
};

// 16-bit 5.1 (mask 0x3F) samples of the pieces in turn, at 48 kHz.
std::string surround_signal(const std::vector<SurroundPiece>& pieces)
{
    const double levels_db[] = {-28, -28, -24, 0, -30, -30};
    std::vector<int16_t> s;
    uint64_t n = 0;
    for (const SurroundPiece& p : pieces) {
        const uint64_t end = n + static_cast<uint64_t>(std::llround(p.seconds * 48000));
        for (; n < end; ++n)
            for (int ch = 0; ch < 6; ++ch) {
                const bool lfe = ch == 3;
                const double db = lfe ? p.lfe_db : levels_db[ch] + p.offset_db;
                const double v = std::isnan(db) ? 0.0
                                                : std::pow(10.0, db / 20) * std::sin(2 * M_PI * (lfe ? 60 : 1000) * n / 48000.0);
                s.push_back(static_cast<int16_t>(std::lround(v * 32767)));
            }
    }
    return pcm16(s);
}

}  // namespace

// EBU Tech 3341's cases that apply to 5.1, made here: the five-channel sines (case 6) read
// -23.0 LUFS whatever the LFE holds; at the levels of cases 2 to 5 (-33 LUFS; the relative gate
// of cases 3 and 5, the absolute one of case 4, blocks across the edges of case 5) they read
// what those cases ask for, within 0.1 LU. A true peak between the samples of a surround
// channel (a quarter of the sampling rate at 45 degrees: samples at -9.01 dBFS) reads -6.0 dBTP.
TEST(Multichannel, SurroundLoudnessOfTheTech3341Cases)
{
    const double none = NAN;
    struct Case {
        const char* what;
        std::vector<SurroundPiece> pieces;
        double lufs;
    } cases[] = {
        {"case 6", {{20, 0, none}}, -23.0},
        {"case 6 with a loud LFE", {{20, 0, -6}}, -23.0},
        {"case 2", {{20, -10, none}}, -33.0},
        {"case 3", {{10, -13, none}, {60, 0, none}, {10, -13, none}}, -23.0},
        {"case 4", {{10, -49, none}, {10, -13, none}, {60, 0, -10}, {10, -13, none}, {10, -49, none}}, -23.0},
        {"case 5", {{20, -3, none}, {20.1, 3, none}, {20, -3, none}}, -23.0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        RunSpec job;
        job.args = {"-info", "stdin"};
        job.stdin_data = extensible_wav(6, 0x3F, surround_signal(k.pieces));
        const RunResult r = run_tonekit(job);
        ASSERT_EQ(r.status, 0) << r.err;
        double lufs = NAN, true_peak = NAN;
        ASSERT_TRUE(info_loudness(r.err, lufs, true_peak)) << r.err;
        EXPECT_NEAR(lufs, k.lufs, 0.1);
    }

    // faded in and out over 0.1 s: a sine cut off at its ends rings above its peak there
    std::vector<int16_t> s;
    for (int n = 0; n < 96000; ++n) {
        const double fade = std::min(1.0, std::min(n, 95999 - n) / 4800.0);
        const double amplitude = std::pow(10.0, -6.0 / 20) * std::sin(M_PI / 2 * fade) * std::sin(M_PI / 2 * fade);
        for (int ch = 0; ch < 6; ++ch)
            s.push_back(ch == 5 ? static_cast<int16_t>(std::lround(amplitude * 32767 * std::sin(M_PI / 2 * n + M_PI / 4))) : 0);
    }
    RunSpec job;
    job.args = {"-info", "stdin"};
    job.stdin_data = extensible_wav(6, 0x3F, pcm16(s));
    const RunResult r = run_tonekit(job);
    ASSERT_EQ(r.status, 0) << r.err;
    double lufs = NAN, true_peak = NAN;
    ASSERT_TRUE(info_loudness(r.err, lufs, true_peak)) << r.err;
    EXPECT_NEAR(true_peak, -6.0, 0.05);
    EXPECT_NE(r.err.find("\nRs  : peak = -9.01"), std::string::npos) << r.err;
}
