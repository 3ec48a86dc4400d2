// -split_channels: one mono file for each channel, named by the iXML track names, the layout or
// the numbers, each holding its channel bit for bit with a plain header; with a split each file
// of the split has its channels' files; outputs that are no files are refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"
#include "wave_reader.h"

using namespace tk;

namespace {

// Channel `ch` of the interleaved samples of `w`.
std::string channel_of(const WaveFile& w, int ch)
{
    const size_t width = w.block_align / w.channels;
    const std::string all = w.data.substr(0, static_cast<size_t>(w.data_size));
    std::string out;
    for (size_t at = static_cast<size_t>(ch) * width; at + width <= all.size(); at += w.block_align)
        out.append(all, at, width);
    return out;
}

// An 8-track 24-bit poly WAVE file of 0.1 s of noise at 48 kHz, with an iXML chunk naming the
// tracks `names` (by INTERLEAVE_INDEX from 1, listed backwards to show the index counts).
std::string poly_wav(const std::vector<std::string>& names)
{
    const unsigned channels = 8, frames = 4800;
    std::string data;
    uint32_t x = 12345;
    for (unsigned i = 0; i < frames * channels; ++i) {
        x = x * 1664525u + 1013904223u;
        data.append(le32(x >> 8), 0, 3);
    }
    std::string tracks;
    for (size_t k = names.size(); k-- > 0;)
        tracks += "<TRACK><CHANNEL_INDEX>" + std::to_string(k + 1) + "</CHANNEL_INDEX><INTERLEAVE_INDEX>" +
                  std::to_string(k + 1) + "</INTERLEAVE_INDEX><NAME>" + names[k] + "</NAME></TRACK>\n";
    std::string ixml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><BWFXML><SCENE>12</SCENE><TRACK_LIST><TRACK_COUNT>8"
                       "</TRACK_COUNT>\n" + tracks + "</TRACK_LIST></BWFXML>";
    if (ixml.size() % 2)
        ixml += ' ';
    const unsigned align = channels * 3;
    const std::string fmt = le16(1) + le16(channels) + le32(48000) + le32(48000 * align) + le16(align) + le16(24);
    const std::string chunks = "fmt " + le32(16) + fmt + "iXML" + le32(static_cast<uint32_t>(ixml.size())) + ixml +
                               "data" + le32(static_cast<uint32_t>(data.size())) + data;
    return "RIFF" + le32(static_cast<uint32_t>(4 + chunks.size())) + "WAVE" + chunks;
}

// The mono file `name` holds channel `ch` of `in` bit for bit, with a plain 16-byte "fmt ".
void expect_channel_file(const TempDir& d, const std::string& name, const WaveFile& in, int ch)
{
    SCOPED_TRACE(name);
    ASSERT_TRUE(file_exists(d.file(name)));
    const WaveFile w = parse_wave(read_file(d.file(name)));
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.channels, 1u);
    EXPECT_FALSE(w.extensible);
    EXPECT_EQ(w.tag, in.tag);
    EXPECT_EQ(w.bits, in.bits);
    EXPECT_EQ(w.rate, in.rate);
    EXPECT_EQ(w.data.substr(0, static_cast<size_t>(w.data_size)), channel_of(in, ch));
}

}  // namespace

TEST(SplitChannels, PolyWavTracksAreNamedByTheirIxmlNamesAndBitExact)
{
    TempDir d;
    // names a file cannot take as they are, and two alike
    const std::vector<std::string> names = {"Boom", "Lav 1", "Lav/2", "Lav 1", "..", "", "Mix &amp; L", "Mix R"};
    write_file(d.file("poly.wav"), poly_wav(names));
    const WaveFile in = parse_wave(read_file(d.file("poly.wav")));
    ASSERT_TRUE(in.ok);
    auto r = run_tonekit({"-split_channels", "poly.wav", "take.wav"}, d.path);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> files = {"take-Boom.wav", "take-Lav 1.wav", "take-Lav_2.wav", "take-Lav 1-2.wav",
                                            "take-5.wav",    "take-6.wav",     "take-Mix & L.wav", "take-Mix R.wav"};
    for (int ch = 0; ch < 8; ++ch) {
        expect_channel_file(d, files[static_cast<size_t>(ch)], in, ch);
        EXPECT_TRUE(has(r.err, "channel " + std::to_string(ch + 1) + " (")) << r.err;
    }
    EXPECT_FALSE(file_exists(d.file("take.wav")));

    // -channels keeps the tracks' names with their channels
    r = run_tonekit({"-split_channels", "-channels", "8,1", "poly.wav", "pick.wav"}, d.path);
    ASSERT_EQ(r.status, 0) << r.err;
    expect_channel_file(d, "pick-Mix R.wav", in, 7);
    expect_channel_file(d, "pick-Boom.wav", in, 0);
    // without metadata the tracks are numbered
    r = run_tonekit({"-split_channels", "-nometa", "poly.wav", "n.wav"}, d.path);
    ASSERT_EQ(r.status, 0) << r.err;
    for (int ch = 0; ch < 8; ++ch)
        expect_channel_file(d, "n-" + std::to_string(ch + 1) + ".wav", in, ch);
}

TEST(SplitChannels, FiveOneIsNamedByTheLayoutAndSplitsCombine)
{
    ASSERT_TRUE(sh("command -v sox >/dev/null && command -v ffmpeg >/dev/null")) << "sox and ffmpeg are needed";
    TempDir d;
    ASSERT_TRUE(sh("cd " + d.path +
                   " && sox -n -r 48000 -b 16 -c 6 s.wav synth 2.5 sine 300 sine 500 sine 700 sine 60 sine 1100 "
                   "sine 1300 gain -6 && ffmpeg -loglevel error -y -i s.wav -af channelmap=channel_layout=5.1 "
                   "-c:a pcm_s16le in.wav"));
    const WaveFile in = parse_wave(read_file(d.file("in.wav")));
    ASSERT_TRUE(in.ok);
    ASSERT_EQ(in.channel_mask, 0x3Fu);
    const char* names[] = {"L", "R", "C", "LFE", "Ls", "Rs"};
    auto r = run_tonekit({"-split_channels", "-exec_nowin", "touch %a.done", "in.wav", "out.wav"}, d.path);
    ASSERT_EQ(r.status, 0) << r.err;
    for (int ch = 0; ch < 6; ++ch) {
        const std::string name = std::string("out-") + names[ch] + ".wav";
        expect_channel_file(d, name, in, ch);
        EXPECT_TRUE(file_exists(d.file(name + ".done"))) << name;  // the command ran for each file
    }

    // with -split 1 every file of the split has its six: out-000-L.wav ... out-002-Rs.wav, which
    // put together are the channels
    r = run_tonekit({"-split", "1", "-split_channels", "in.wav", "sp.wav"}, d.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "change output\noutput: sp-001-L.wav\noutput: sp-001-R.wav\n")) << r.err;
    for (int ch = 0; ch < 6; ++ch) {
        std::string joined;
        for (int k = 0; k < 3; ++k) {
            const std::string name = "sp-00" + std::to_string(k) + "-" + names[ch] + ".wav";
            ASSERT_TRUE(file_exists(d.file(name))) << name;
            const WaveFile w = parse_wave(read_file(d.file(name)));
            EXPECT_EQ(w.channels, 1u);
            EXPECT_EQ(w.data_size, k < 2 ? 96000u : 48000u) << name;
            joined += w.data.substr(0, static_cast<size_t>(w.data_size));
        }
        EXPECT_EQ(joined, channel_of(in, ch)) << names[ch];
    }
}

TEST(SplitChannels, OutputsThatAreNoFilesAreRefused)
{
    TempDir d;
    write_file(d.file("in.wav"), make_wav(4, 48000, 16, 1, std::string(4 * 2 * 480, '\x01')));
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"-split_channels", "in.wav", "-"}, "-split_channels writes a file for each channel, not into 'stdout'.\n"},
        {{"-split_channels", "in.wav", "stdout"}, "-split_channels writes a file for each channel, not into 'stdout'.\n"},
        {{"-split_channels", "in.wav", "null"}, "-split_channels writes a file for each channel, not into 'null'.\n"},
        {{"-split_channels", "-pipeout", "cat > %s", "in.wav", "out.wav"},
         "-split_channels writes a file for each channel, not into a pipe (-pipeout).\n"},
        // a channel's file that would be the input
        {{"-split_channels", "a-1.wav", "a.wav"}, "The output file 'a-1.wav' is the input file.\n"},
    };
    write_file(d.file("a-1.wav"), make_wav(4, 48000, 16, 1, std::string(4 * 2 * 480, '\x01')));
    const std::string before = read_file(d.file("a-1.wav"));
    for (const Case& k : cases) {
        SCOPED_TRACE(k.message);
        auto r = run_tonekit(k.args, d.path);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(has(r.err, k.message)) << r.err;
        EXPECT_TRUE(has(r.err, "Fatal error.\n")) << r.err;
        EXPECT_TRUE(r.out.empty());
        for (const char* name : {"out.wav", "out-1.wav", "-1", "stdout-1", "null-1", "a-2.wav"})
            EXPECT_FALSE(file_exists(d.file(name))) << name;
        EXPECT_TRUE(read_file(d.file("a-1.wav")) == before);
    }
}
