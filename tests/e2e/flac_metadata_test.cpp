// A tagged FLAC with a cover and a cue sheet into FLAC: metaflac lists the same comments and
// picture, and the cue sheet's offsets where a cut moves them; in place with -del too.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "test_support.h"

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
