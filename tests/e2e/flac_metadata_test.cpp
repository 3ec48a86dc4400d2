// A tagged FLAC with a cover and a cue sheet into FLAC: metaflac lists the same comments and
// picture, and the cue sheet's offsets where a cut moves them; in place with -del too.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "test_support.h"
#include "wave_reader.h"

namespace {

using tk::sh;

// The comments and the picture as metaflac lists them.
std::string comments_and_picture(const tk::TempDir& d, const std::string& name)
{
    return tk::shell_output("cd " + d.path + " && metaflac --export-tags-to=- " + name + " && metaflac --list --block-type=PICTURE " +
                     name + " | grep -v '^METADATA block'");
}

// The cue sheet's lines past its FILE line.
std::string cuesheet(const tk::TempDir& d, const std::string& name)
{
    const std::string text = tk::shell_output("cd " + d.path + " && metaflac --export-cuesheet-to=- " + name);
    return text.substr(std::min(text.size(), text.find('\n') + 1));
}

void make_input(const tk::TempDir& d)
{
    // a 1x1 PNG for the cover
    const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x02\0\0\0\x90wS\xde\0\0\0\x0cIDAT"
                          "x\x9c""c\xf8\xcf\xc0\0\0\x03\x01\x01\0\xc9\xfe\x92\xef\0\0\0\0IEND\xae""B`\x82", 69);
    tk::write_file(d.file("cover.png"), png);
    tk::write_file(d.file("in.cue"), "FILE \"in.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                                     "  TRACK 02 AUDIO\n    INDEX 00 00:09:00\n    INDEX 01 00:10:00\n"
                                     "  TRACK 03 AUDIO\n    INDEX 01 00:20:00\n");
    ASSERT_TRUE(sh("cd " + d.path + " && sox -n -r 44100 -c 2 -b 16 in.wav synth 30 sine 440 vol 0.3 && "
                   "flac -s -f --cuesheet=in.cue --picture=cover.png -T 'TITLE=The Title' -T 'ARTIST=An Artist' "
                   "-T ARTIST=Second -T DATE=2024 -o in.flac in.wav"));
}

}  // namespace

TEST(FlacMetadata, CommentsPictureAndCueSheetGoIntoTheOutput)
{
    ASSERT_TRUE(sh("command -v flac >/dev/null && command -v metaflac >/dev/null && command -v sox >/dev/null"))
        << "flac, metaflac and sox are needed";
    tk::TempDir d;
    make_input(d);
    const std::string tags = comments_and_picture(d, "in.flac");
    ASSERT_NE(tags.find("ARTIST=Second"), std::string::npos) << tags;
    ASSERT_NE(tags.find("image/png"), std::string::npos) << tags;

    ASSERT_EQ(tk::run_tonekit({"-vol", "0.5", "in.flac", "out.flac"}, d.path).status, 0);
    EXPECT_EQ(comments_and_picture(d, "out.flac"), tags);
    EXPECT_EQ(cuesheet(d, "out.flac"), cuesheet(d, "in.flac"));
    EXPECT_TRUE(tk::flac_accepts(d.file("out.flac")));

    // from 5 to 25 s: the tracks 5 s earlier, the first one starting with the file
    ASSERT_EQ(tk::run_tonekit({"-cut", "5", "25", "in.flac", "cut.flac"}, d.path).status, 0);
    EXPECT_EQ(comments_and_picture(d, "cut.flac"), tags);
    EXPECT_EQ(cuesheet(d, "cut.flac"), "  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    INDEX 00 00:04:00\n"
                                       "    INDEX 01 00:05:00\n  TRACK 03 AUDIO\n    INDEX 01 00:15:00\n"
                                       "REM FLAC__lead-in 88200\nREM FLAC__lead-out 170 882000\n");
    // another rate: offsets in samples of 48 kHz, no CD sheet any more
    ASSERT_EQ(tk::run_tonekit({"-rate", "48000", "in.flac", "rate.flac"}, d.path).status, 0);
    EXPECT_EQ(cuesheet(d, "rate.flac"), "  TRACK 01 AUDIO\n    INDEX 01 0\n  TRACK 02 AUDIO\n    INDEX 00 432000\n"
                                        "    INDEX 01 480000\n  TRACK 03 AUDIO\n    INDEX 01 960000\n"
                                        "REM FLAC__lead-in 88200\nREM FLAC__lead-out 255 1440000\n");
    EXPECT_TRUE(tk::flac_accepts(d.file("rate.flac")));

    // in place: the backup that held them is deleted, the file keeps them
    ASSERT_TRUE(sh("cd " + d.path + " && cp in.flac same.flac"));
    const tk::RunResult r = tk::run_tonekit({"-del", "-vol", "0.5", "same.flac", "same.flac"}, d.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(comments_and_picture(d, "same.flac"), tags);
    EXPECT_EQ(cuesheet(d, "same.flac"), cuesheet(d, "in.flac"));

    // -nometa: none of them
    ASSERT_EQ(tk::run_tonekit({"-nometa", "in.flac", "plain.flac"}, d.path).status, 0);
    EXPECT_EQ(tk::shell_output("cd " + d.path + " && metaflac --export-tags-to=- plain.flac"), "");
    EXPECT_EQ(cuesheet(d, "plain.flac"), "");
}

namespace {

// The sample numbers of a FLAC file's seek points, one line each.
std::string seek_samples(const tk::TempDir& d, const std::string& name)
{
    return tk::shell_output("cd " + d.path + " && metaflac --list --block-type=SEEKTABLE " + name +
                            " | sed -n 's/.*sample_number=\\([0-9]*\\).*/\\1/p'");
}

std::string chunk(const std::string& id, const std::string& body)
{
    return id + tk::le32(static_cast<uint32_t>(body.size())) + body + std::string(body.size() & 1u, '\0');
}

}  // namespace

// A point every 10 s, where flac puts them; the input's table (offsets of the old stream) is not
// kept: a cut output gets its own.
TEST(FlacMetadata, OutputsGetASeekTableOfTheirOwn)
{
    ASSERT_TRUE(sh("command -v flac >/dev/null && command -v metaflac >/dev/null && command -v sox >/dev/null"))
        << "flac, metaflac and sox are needed";
    tk::TempDir d;
    make_input(d);
    ASSERT_TRUE(sh("cd " + d.path + " && flac -s -f -o ref.flac in.wav"));
    ASSERT_EQ(seek_samples(d, "ref.flac"), "0\n438272\n880640\n");

    ASSERT_EQ(tk::run_tonekit({"in.wav", "out.flac"}, d.path).status, 0);
    EXPECT_EQ(tk::shell_output("cd " + d.path + " && metaflac --list --block-type=SEEKTABLE out.flac | grep -v 'METADATA block'"),
              tk::shell_output("cd " + d.path + " && metaflac --list --block-type=SEEKTABLE ref.flac | grep -v 'METADATA block'"));
    EXPECT_TRUE(tk::flac_accepts(d.file("out.flac")));

    // from 5 to 25 s of the tagged FLAC: 20 s, two points, behind its comments, picture and cue sheet
    ASSERT_EQ(tk::run_tonekit({"-cut", "5", "25", "in.flac", "cut.flac"}, d.path).status, 0);
    EXPECT_EQ(seek_samples(d, "cut.flac"), "0\n438272\n");
    EXPECT_TRUE(tk::flac_accepts(d.file("cut.flac")));
    EXPECT_EQ(comments_and_picture(d, "cut.flac"), comments_and_picture(d, "in.flac"));
    // a split: each file its own; -nometa: none
    ASSERT_EQ(tk::run_tonekit({"-split", "12", "in.wav", "part.flac"}, d.path).status, 0);
    EXPECT_EQ(seek_samples(d, "part-001.flac"), "0\n438272\n");
    EXPECT_TRUE(tk::flac_accepts(d.file("part-002.flac")));
    ASSERT_EQ(tk::run_tonekit({"-nometa", "in.wav", "plain.flac"}, d.path).status, 0);
    EXPECT_EQ(seek_samples(d, "plain.flac"), "");
    EXPECT_EQ(tk::shell_output("cd " + d.path + " && metaflac --list plain.flac | grep -c 'type:'"), "2\n");
}

// WAVE markers make a FLAC output's cue sheet (a track per marker, offsets in samples) and a FLAC
// cue sheet's tracks a WAVE output's markers, both moved by a cut.
TEST(FlacMetadata, MarkersAndCueSheetsTurnIntoEachOther)
{
    ASSERT_TRUE(sh("command -v flac >/dev/null && command -v metaflac >/dev/null && command -v sox >/dev/null"))
        << "flac, metaflac and sox are needed";
    tk::TempDir d;
    make_input(d);
    // markers at 2, 12 and 25 s of the 30-second WAVE, labelled
    std::string cue = tk::le32(3), adtl = "adtl";
    const uint32_t at[] = {88200, 529200, 1102500};
    for (uint32_t i = 0; i < 3; ++i) {
        cue += tk::le32(i + 1) + tk::le32(at[i]) + "data" + tk::le32(0) + tk::le32(0) + tk::le32(at[i]);
        adtl += chunk("labl", tk::le32(i + 1) + "m" + std::to_string(i + 1) + '\0');
    }
    std::string wav = tk::read_file(d.file("in.wav")) + chunk("cue ", cue) + chunk("LIST", adtl);
    tk::write_file(d.file("marked.wav"), wav.replace(4, 4, tk::le32(static_cast<uint32_t>(wav.size() - 8))));

    ASSERT_EQ(tk::run_tonekit({"marked.wav", "marked.flac"}, d.path).status, 0);
    EXPECT_EQ(cuesheet(d, "marked.flac"), "  TRACK 01 AUDIO\n    INDEX 01 88200\n  TRACK 02 AUDIO\n    INDEX 01 529200\n"
                                          "  TRACK 03 AUDIO\n    INDEX 01 1102500\n"
                                          "REM FLAC__lead-in 0\nREM FLAC__lead-out 255 1323000\n");
    // from 5 s on: the first track (2 s to 12 s) starts with the file, the others 5 s earlier
    ASSERT_EQ(tk::run_tonekit({"-cut", "5", "30", "marked.wav", "cut.flac"}, d.path).status, 0);
    EXPECT_EQ(cuesheet(d, "cut.flac"), "  TRACK 01 AUDIO\n    INDEX 01 0\n  TRACK 02 AUDIO\n    INDEX 01 308700\n"
                                       "  TRACK 03 AUDIO\n    INDEX 01 882000\n"
                                       "REM FLAC__lead-in 0\nREM FLAC__lead-out 255 1102500\n");
    EXPECT_TRUE(tk::flac_accepts(d.file("cut.flac")));

    // the tagged FLAC's sheet (tracks at 0, 10 and 20 s, the second with a pregap from 9 s) into
    // WAVE: a marker at each track's index 1, "Track NN"; from 5 to 25 s the first is cut away
    ASSERT_EQ(tk::run_tonekit({"-quiet", "in.flac", "tracks.wav"}, d.path).status, 0);
    ASSERT_EQ(tk::run_tonekit({"-quiet", "-cut", "5", "25", "in.flac", "tracks_cut.wav"}, d.path).status, 0);
    const auto markers = [&](const std::string& name) {
        const tk::WaveFile w = tk::parse_wave(tk::read_file(d.file(name)));
        std::string out;
        const tk::WaveChunk* c = w.chunk("cue ");
        for (uint32_t i = 0; c && i < tk::get32(c->body, 0); ++i)
            out += std::to_string(tk::get32(c->body, 4 + 24 * i + 20)) + " ";
        for (const tk::WaveChunk& l : w.chunks)
            if (l.id == "LIST" && l.body.compare(0, 4, "adtl") == 0)
                for (size_t p = 4; p + 12 <= l.body.size();) {
                    const uint32_t size = tk::get32(l.body, p + 4);
                    out += std::string(l.body.substr(p + 12, size - 4).c_str()) + ";";
                    p += 8 + size + (size & 1u);
                }
        return out;
    };
    EXPECT_EQ(markers("tracks.wav"), "0 441000 882000 Track 01;Track 02;Track 03;");
    EXPECT_EQ(markers("tracks_cut.wav"), "220500 661500 Track 02;Track 03;");
    ASSERT_EQ(tk::run_tonekit({"-quiet", "-nometa", "in.flac", "none.wav"}, d.path).status, 0);
    EXPECT_EQ(markers("none.wav"), "");
}

// More markers than a cue sheet takes: the first 254 by position become its tracks, and the
// report says how many are left out.
TEST(FlacMetadata, MarkersBeyondTheCueSheetsTracksAreLeftOutWithALine)
{
    ASSERT_TRUE(sh("command -v flac >/dev/null && command -v metaflac >/dev/null && command -v sox >/dev/null"))
        << "flac, metaflac and sox are needed";
    tk::TempDir d;
    make_input(d);
    // 300 markers, 4000 frames apart, written last to first
    std::string cue = tk::le32(300);
    for (uint32_t i = 0; i < 300; ++i) {
        const uint32_t at = 1000 + 4000 * (299 - i);
        cue += tk::le32(i + 1) + tk::le32(at) + "data" + tk::le32(0) + tk::le32(0) + tk::le32(at);
    }
    std::string wav = tk::read_file(d.file("in.wav")) + chunk("cue ", cue);
    tk::write_file(d.file("many.wav"), wav.replace(4, 4, tk::le32(static_cast<uint32_t>(wav.size() - 8))));
    const tk::RunResult r = tk::run_tonekit({"many.wav", "many.flac"}, d.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(tk::has(r.err, "metadata: the cue sheet of 'many.flac' takes the first 254 markers: 46 are left out\n"))
        << r.err;
    const std::string sheet = cuesheet(d, "many.flac");
    EXPECT_TRUE(tk::has(sheet, "  TRACK 01 AUDIO\n    INDEX 01 1000\n")) << sheet;
    EXPECT_TRUE(tk::has(sheet, "  TRACK 254 AUDIO\n    INDEX 01 1013000\nREM FLAC__lead-in 0\n")) << sheet;
    EXPECT_TRUE(tk::flac_accepts(d.file("many.flac")));
    // a WAVE output keeps them all
    const tk::RunResult w = tk::run_tonekit({"many.wav", "many_out.wav"}, d.path);
    ASSERT_EQ(w.status, 0) << w.err;
    EXPECT_FALSE(tk::has(w.err, "left out")) << w.err;
}
