// The settings report, the information mode and the checks of the setup phase.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <utility>

#include "test_support.h"

using namespace tk;

namespace {

// Standard error after the banner and the current-directory line.
std::string report_of(const RunResult& r)
{
    // The search runs to the end of the line that holds the marker, so text that differs between
    // runs, such as the temporary folder, stays out of the comparison. If the marker is missing,
    // both searches give npos, npos + 1 wraps to 0 and the whole error text is returned, so a
    // comparison fails with everything shown.
    size_t at = r.err.find("current directory: ");
    at = r.err.find('\n', at);
    return r.err.substr(at + 1);
}

}  // namespace

// Each report is compared as a whole, so a change to any word, blank line or order in it has to be
// made here too. The cases pass -nosse2 because the processor line would otherwise depend on the
// machine, and -silent keeps the progress line out.
TEST(Report, GoldenOutputs)
{
    struct Case {
        std::vector<std::string> args;
        std::string stdin_data;
        // The figures follow from the input. The first case has 4000 bytes at 4 bytes a frame, so
        // 1000 frames at 44100 Hz, or 0.02 sec. The second has 2 sec of 8000 one-byte samples, so
        // 16000 bytes, shown as 0.02 M in the block line. The third is a bare header on standard
        // input: its data size is 0 and the run is reported as endless.
        std::string want;
    } cases[] = {
        {{"-silent", "-nosse2", "-threads", "1", "in.wav", "out.wav"}, "",
         "input: tag = 1, 2 ch, 44100 Hz, 16 bit, offset = 44 byte\n"
         "data size = 4000 byte, time = 0.02 sec \n"
         "input file: in.wav\n"
         "\noutput: tag = 1, 2 ch, 44100 Hz, 16 bit\n"
         "output file: out.wav\n"
         "\noption(s):\n"
         "buffer size: 256k\n"
         "threads: 1\n"
         "\n----------------\n[block 0 : offset = 0.00 M(0.00 sec), size = 0.00 M(0.02 sec)]\noutput: out.wav\n"
         "\n\ndone. (tonekit2)\n"},
        {{"-silent", "-nosse2", "-buf", "1", "-threads", "3", "-bit24", "-noextrahdr", "-format", "2", "8000", "1",
          "8", "1", "nosignal", "out.wav"},
         "",
         "input: tag = 1, 1 ch, 8000 Hz, 8 bit, offset = 0 byte\n"
         "data size = 16000 byte, time = 2.00 sec \n"
         "input file: nosignal\n"
         "\noutput: tag = 1, 1 ch, 8000 Hz, 24 bit\n"
         "no extra wave header\n"
         "output file: out.wav\n"
         "\noption(s):\n"
         "buffer size: 1k\n"
         "threads: 3\n"
         "\n----------------\n[block 0 : offset = 0.00 M(0.00 sec), size = 0.02 M(2.00 sec)]\noutput: out.wav\n"
         "\n\ndone. (tonekit2)\n"},
        {{"-silent", "-nosse2", "-threads", "64", "-", "stdout"}, make_wav(2, 44100, 16, 1, ""),
         "input: tag = 1, 2 ch, 44100 Hz, 16 bit, offset = 44 byte\n"
         "data size = 0 byte, time = 0.00 sec \n"
         "input file: stdin\n"
         "\noutput: tag = 1, 2 ch, 44100 Hz, 16 bit\n"
         "endless mode\n"
         "output file: [stdout]\n"
         "\noption(s):\n"
         "buffer size: 256k\n"
         "threads: 64\n"
         "\n----------------\n[block 0 : offset = 0.00 M (endless mode)]\noutput: [stdout]\n"
         "\n\ndone. (tonekit2)\n"},
    };
    for (const auto& k : cases) {
        // A new folder for each case keeps the out.wav of one run from being there for the next.
        TempDir d;
        write_file(d.file("in.wav"), make_wav(2, 44100, 16, 1, std::string(4000, '\0')));
        RunSpec s;
        s.args = k.args;
        s.cwd = d.path;
        s.stdin_data = k.stdin_data;
        // Only the case that feeds standard input has it closed, which gives the program an end of
        // input in endless mode.
        s.close_stdin = !k.stdin_data.empty();
        auto r = run_tonekit(s);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(report_of(r), k.want) << k.args.back();
    }
}

// A normaliser or fade-out that a setup rule switched off once said nothing about it.
TEST(Report, SwitchedOffNormaliserAndFadeOutSayWhy)
{
    struct Case {
        std::vector<std::string> options;
        bool from_stdin;
        // The text starts and ends with a newline so that a complete line has to match. The first
        // row gives both -endless and standard input, and standard input is the reason named; the
        // last row shows the endless reason with a file. The row with -fin also proves that the
        // fade-in stays on when the fade-out is switched off.
        std::string line;
    } cases[] = {
        {{"-normal", "-1", "-endless"}, true, "\nnormalizer: off (standard input)\n"},
        {{"-normal_rms", "-18", "-split", "1"}, false, "\nnormalizer: off (splitting)\n"},
        {{"-normal", "-1", "-nosound", "1000", "-60"}, false, "\nnormalizer: off (silence detection)\n"},
        {{"-fout", "2"}, true, "\nfade out: off (standard input)\n"},
        {{"-fin", "1", "-fout", "2", "-split", "1"}, false, "\nfade in: 1.000000 sec\nfade out: off (splitting)\n"},
        {{"-fout", "2", "-headcutting", "-50"}, false, "\nfade out: off (silence detection)\n"},
        {{"-fout", "2", "-endless"}, false, "\nfade out: off (endless mode)\n"},
    };
    for (const auto& k : cases) {
        TempDir d;
        // Two bytes of 1 make every sample 257, about -42 dB of full scale, so the silence
        // detection rows do not run on digital silence.
        const std::string wav = make_wav(2, 44100, 16, 1, std::string(4000, '\x01'));
        write_file(d.file("in.wav"), wav);
        RunSpec s;
        s.args = k.options;
        // The command line is built in the order -silent, options, input, output. The file names
        // come last so that they cannot be taken for the value of an option.
        s.args.insert(s.args.begin(), "-silent");
        s.args.push_back(k.from_stdin ? "-" : "in.wav");
        s.args.push_back("out.wav");
        s.cwd = d.path;
        if (k.from_stdin)
            s.stdin_data = wav;
        s.close_stdin = k.from_stdin;
        auto r = run_tonekit(s);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find(k.line), std::string::npos) << k.line << r.err;
    }
    // nothing to say when nothing was asked for, or when it runs
    TempDir d;
    write_file(d.file("in.wav"), make_wav(2, 44100, 16, 1, std::string(4000, '\x01')));
    for (std::vector<std::string> args : {std::vector<std::string>{"-split", "1", "in.wav", "out.wav"},
                                          std::vector<std::string>{"-normal", "-1", "-fout", "1", "in.wav", "out.wav"}}) {
        auto r = run_tonekit(args, d.path);
        EXPECT_EQ(r.status, 0) << r.err;
        // The fragment is common to the normaliser and fade-out lines and leaves the reason open,
        // so one search covers both features.
        EXPECT_EQ(r.err.find(": off ("), std::string::npos) << r.err;
    }
}

TEST(Report, DataSizeUnitsAndBufferSizes)
{
    TempDir d;
    // The values after -format are seconds, rate, channels, bits and tag. One second of mono 8-bit
    // sound therefore makes the rate equal to the data size in bytes, which places the two runs on
    // either side of 4 * 1024 * 1024 = 4194304, where the report changes from byte to Mbyte.
    auto small = run_tonekit({"-format", "1", "4194303", "1", "8", "1", "nosignal", "null"}, d.path);
    EXPECT_NE(small.err.find("data size = 4194303 byte, time = 1.00 sec \n"), std::string::npos) << small.err;
    auto big = run_tonekit({"-format", "1", "4194304", "1", "8", "1", "nosignal", "null"}, d.path);
    EXPECT_NE(big.err.find("data size = 4.00 Mbyte, time = 1.00 sec \n"), std::string::npos) << big.err;

    // The size shown is not simply the number given: 0 and 1 both end at 32k, 50 and 99 both at
    // 1024k. The golden case with -nosse2 and 8-bit mono shows 1k for the same -buf 1, so expected
    // values cannot be copied between the two tests.
    struct Case { const char* buf; const char* line; } cases[] = {
        {"0", "buffer size: 32k\n"}, {"1", "buffer size: 32k\n"}, {"10", "buffer size: 256k\n"},
        {"50", "buffer size: 1024k\n"}, {"99", "buffer size: 1024k\n"},
    };
    for (auto& k : cases) {
        auto r = run_tonekit({"-buf", k.buf, "-format", "1", "44100", "2", "16", "1", "nosignal", "null"}, d.path);
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.err.find(k.line), std::string::npos) << k.buf << r.err;
    }
}

TEST(Report, ProgressLineFormat)
{
    TempDir d;
    auto r = run_tonekit({"-format", "1", "8000", "1", "16", "1", "nosignal", "out.wav"}, d.path);
    ASSERT_EQ(r.status, 0);
    // One second is 16000 bytes, or 15.6 k, and the line shows 15, so the size is cut and not
    // rounded. Silence has no finite level, hence the peak of -inf. The trailing spaces are part
    // of the format.
    EXPECT_NE(r.err.find("\r[15 k][1.0 s][100 %][peak:   -inf dB]   \n"), std::string::npos) << r.err;
}

TEST(Report, HeaderErrorsAreFatal)
{
    TempDir d;
    write_file(d.file("bad.wav"), "RIFX nothing here");
    auto r = run_tonekit({"bad.wav", "out.wav"}, d.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("input: \nThe format of 'bad.wav' is unknown: it is neither WAVE nor a sound file this "
                         "program reads.\nFatal error.\n"),
              std::string::npos)
        << r.err;
    // a block align too small for one frame
    std::string wav = make_wav(2, 8000, 16, 1, pcm16({1, 2}));
    // In a header of 44 bytes the block align is the 16-bit little-endian value at byte 32. It is
    // 4 for 16-bit stereo, so clearing the low byte makes it 0.
    wav[32] = 0;
    write_file(d.file("align.wav"), wav);
    auto align = run_tonekit({"align.wav", "out.wav"}, d.path);
    EXPECT_EQ(align.status, 1);
    EXPECT_NE(align.err.find("input: \n'align.wav': Wave format is broken.\nFatal error.\n"), std::string::npos)
        << align.err;

    // an input that cannot be opened, or a folder given as the input: the reason is named
    ASSERT_EQ(mkdir(d.file("folder.wav").c_str(), 0755), 0);
    // The reasons are the C library's texts for ENOENT and EISDIR.
    const std::pair<const char*, const char*> unopened[] = {{"missing.wav", "No such file or directory"},
                                                             {"folder.wav", "Is a directory"}};
    for (const auto& [name, reason] : unopened) {
        // Information mode and conversion must refuse such an input with the same message and
        // status.
        for (const bool info : {false, true}) {
            auto r = info ? run_tonekit({"-info", name}, d.path) : run_tonekit({name, "out.wav"}, d.path);
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find("\nCould not open '" + std::string(name) + "': " + reason + "\nFatal error.\n"),
                      std::string::npos)
                << r.err;
        }
    }
    // One check at the end is enough, because all the conversions above share this folder and name
    // the same output.
    EXPECT_FALSE(file_exists(d.file("out.wav")));
}

TEST(InfoMode, MeasuresPeakAverageAndRms)
{
    TempDir d;
    // full-scale square wave on the left, half-scale constant on the right
    std::vector<int16_t> s;
    // The low half is -32767 and not -32768, so that both halves have the same magnitude and
    // average and RMS come out at exactly full scale.
    for (int i = 0; i < 8000; ++i) {
        s.push_back(i % 2 ? 32767 : -32767);
        s.push_back(16384);
    }
    write_file(d.file("sq.wav"), make_wav(2, 8000, 16, 1, pcm16(s)));
    auto r = run_tonekit({"-info", "sq.wav"}, d.path);
    ASSERT_EQ(r.status, 0) << r.err;
    // the progress line ends before the results
    EXPECT_NE(r.err.find("(100 %)\npeak: L =  0.000 dB ( 1.000), R = -6.020 dB ( 0.500)\n"), std::string::npos) << r.err;
    // The average is taken over magnitudes: the signed samples on the left add up to 0 and would
    // give -inf. On the right, 16384 / 32767 is -6.0203 dB, shown as -6.020; dividing by 32768
    // would give -6.021.
    EXPECT_NE(r.err.find("AV. : L =  0.000 dB, R = -6.020 dB\n"), std::string::npos);
    EXPECT_NE(r.err.find("RMS : L =  0.000 dB, R = -6.020 dB\n"), std::string::npos);
    EXPECT_NE(r.err.find("done. (tonekit2)\n"), std::string::npos);
    EXPECT_EQ(r.err.find("\n----------------\n"), std::string::npos);  // no block loop

    write_file(d.file("mono.wav"), make_wav(1, 8000, 16, 1, pcm16({32767, -32767})));
    auto m = run_tonekit({"-info", "mono.wav"}, d.path);
    ASSERT_EQ(m.status, 0);
    // A mono file still gets the right column, filled with silence.
    EXPECT_NE(m.err.find("peak: L =  0.000 dB ( 1.000), R =   -inf dB ( 0.000)\n"), std::string::npos) << m.err;
    EXPECT_NE(m.err.find("RMS : L =  0.000 dB, R =   -inf dB\n"), std::string::npos);

    auto missing = run_tonekit({"-info", "nothing.wav"}, d.path);
    EXPECT_EQ(missing.status, 1);  // the header cannot be read: the setup phase fails
}

TEST(FreeSpace, TooSmallFileSystemFailsBeforeTheOutputExists)
{
    TempDir d;
    std::string mnt = d.file("small");
    ASSERT_EQ(::mkdir(mnt.c_str(), 0755), 0);
    // Mounting needs privileges that a normal test run may lack, so the test is skipped and not
    // failed.
    if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    // Without -format the built-in length of nosignal applies, and its estimate has to exceed 1
    // Mbyte for this refusal. The next two runs write only 8000 samples of one byte, one with the
    // check switched off and one passing it.
    auto r = run_tonekit({"nosignal", mnt + "/out.wav"}, d.path);
    auto skipped = run_tonekit({"-nochkhdd", "-format", "1", "8000", "1", "8", "1", "nosignal", mnt + "/ok.wav"}, d.path);
    auto fits = run_tonekit({"-format", "1", "8000", "1", "8", "1", "nosignal", mnt + "/fits.wav"}, d.path);
    // This has to be read before the unmount. The content of a tmpfs goes with it, and the file
    // would then seem absent whatever the program did.
    bool out_exists = file_exists(mnt + "/out.wav");
    ::umount(mnt.c_str());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("\n'" + mnt + "/out.wav': Space of hdd (=1 Mbyte) is not enough.\nFatal error.\n"), std::string::npos) << r.err;
    EXPECT_FALSE(out_exists);
    EXPECT_EQ(skipped.status, 0) << skipped.err;
    EXPECT_EQ(fits.status, 0) << fits.err;
}

// FLAC output is taken at half the size of its samples, and a refusal says what was estimated:
// 60 s of 16-bit stereo (10.1 Mbyte of samples) fit into 6 Mbyte as FLAC, not as WAVE; 80 s
// (13.5 Mbyte) do not.
TEST(FreeSpace, FlacOutputIsEstimatedAtHalfItsSamples)
{
    TempDir d;
    std::string mnt = d.file("small");
    ASSERT_EQ(::mkdir(mnt.c_str(), 0755), 0);
    if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=6m") != 0)
        GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    auto wave = run_tonekit({"-format", "60", "44100", "2", "16", "1", "nosignal", mnt + "/big.wav"}, d.path);
    // 80 * 44100 * 4 is 14112000 bytes; half of that is 6.73 Mbyte, above the 6 available and
    // shown as 6.7 in the message. For 60 s the half is 5.05 Mbyte, which fits.
    auto big = run_tonekit({"-format", "80", "44100", "2", "16", "1", "nosignal", mnt + "/big.flac"}, d.path);
    // last: the file it makes takes some of the space
    auto fits = run_tonekit({"-format", "60", "44100", "2", "16", "1", "nosignal", mnt + "/fits.flac"}, d.path);
    bool refused_exist = file_exists(mnt + "/big.wav") || file_exists(mnt + "/big.flac");
    ::umount(mnt.c_str());
    EXPECT_EQ(fits.status, 0) << fits.err;
    EXPECT_EQ(wave.status, 1);
    EXPECT_NE(wave.err.find("\n'" + mnt + "/big.wav': Space of hdd (=6 Mbyte) is not enough.\nFatal error.\n"), std::string::npos) << wave.err;
    EXPECT_EQ(big.status, 1);
    // The sentence about the estimate stands between the refusal and the fatal error line. The
    // WAVE refusal above goes straight from one to the other.
    EXPECT_NE(big.err.find("\n'" + mnt + "/big.flac': Space of hdd (=6 Mbyte) is not enough.\nThe FLAC output was estimated at 6.7 Mbyte "
                           "(half the size of its samples).\nFatal error.\n"),
              std::string::npos)
        << big.err;
    EXPECT_FALSE(refused_exist);
}

TEST(FreeSpace, AFolderThatDoesNotExistSkipsTheCheckAndFailsAtTheOpen)
{
    TempDir d;
    auto r = run_tonekit({"-format", "1", "8000", "1", "8", "1", "nosignal", "nofolder/out.wav"}, d.path);
    EXPECT_EQ(r.status, 1);
    // The missing folder must not be reported as a lack of space; the error from opening the
    // output is the one the user sees.
    EXPECT_EQ(r.err.find("Space of hdd"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\nCould not open 'nofolder/out.wav': No such file or directory\n"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("Fatal error.\n"), std::string::npos) << r.err;
}

TEST(Report, ProcessorTestLine)
{
    TempDir d;
    auto with = run_tonekit({"-silent", "nosignal", "null"}, d.path);
    auto without = run_tonekit({"-silent", "-nosse2", "nosignal", "null"}, d.path);
#if defined(__x86_64__) || defined(__i386__)
    // The processor is asked at run time, so the expectation follows the machine that runs the
    // test.
    const bool sse2 = __builtin_cpu_supports("sse2");
#else
    const bool sse2 = false;
#endif
    // Comparing with sse2 checks both directions: the line must stand first among the options
    // where the processor has SSE2, and must not appear there otherwise.
    EXPECT_EQ(with.err.find("option(s):\nSSE2: supported\nbuffer size: 256k\n") != std::string::npos, sse2) << with.err;
    EXPECT_EQ(without.err.find("SSE2"), std::string::npos);
}
