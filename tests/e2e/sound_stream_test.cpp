// FLAC and Ogg inputs decoded as they are read: no copy of the decoded samples is written
// anywhere (a missing TMPDIR changes nothing), and on standard input they are read front to back
// as a WAVE stream is, with the same samples as the run on the file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using tk::sh;

using tk::has;

tk::RunResult run_in(const std::string& dir, const std::vector<std::string>& args, const std::string& stdin_data = "",
                     const std::map<std::string, std::string>& env = {})
{
    tk::RunSpec job;
    job.args = args;
    job.stdin_data = stdin_data;
    job.cwd = dir;
    job.env = env;
    return tk::run_tonekit(job);
}

// In a folder of its own: 2 s of two different tones as 16-bit WAVE, and the same as FLAC and
// Ogg Vorbis.
struct SoundStream : ::testing::Test {
    tk::TempDir d;
    void SetUp() override
    {
        ASSERT_TRUE(sh("command -v sox >/dev/null && command -v flac >/dev/null")) << "sox and flac are needed";
        ASSERT_TRUE(sh("cd " + d.path +
                       " && sox -n -r 44100 -c 2 -b 16 src.wav synth 2 sine 440 sine 1000 vol 0.5 && "
                       "flac -s -f -o in.flac src.wav && sox src.wav in.ogg && head -c 60000 in.flac >cut.flac"));
    }

    // The run's output file `out` with `args` before the input and output names; its samples.
    std::string samples(std::vector<std::string> args, const std::string& input, const std::string& out,
                        const std::string& stdin_data = "", const std::map<std::string, std::string>& env = {},
                        std::string* err = nullptr)
    {
        args.insert(args.begin(), "-noextrahdr");
        args.push_back(input);
        args.push_back(out);
        const tk::RunResult r = run_in(d.path, args, stdin_data, env);
        EXPECT_EQ(r.status, 0) << r.err;
        if (err)
            *err = r.err;
        return r.status == 0 ? tk::checked_data_of(d.file(out)) : std::string();
    }
};

}  // namespace

// Every reading of a FLAC input, both passes of the normaliser, ranges in any order, a split
// that carries frames into the next file, the information mode and a FLAC mixing file, works
// with TMPDIR naming a folder that does not exist, and gives what the same audio as WAVE gives.
TEST_F(SoundStream, AFlacInputNeedsNoTemporaryFile)
{
    const std::map<std::string, std::string> no_tmp = {{"TMPDIR", d.file("missing")}};
    ASSERT_TRUE(sh("cp " + d.file("in.flac") + " " + d.file("mix.flac")));
    const std::vector<std::vector<std::string>> option_sets = {
        {},
        {"-normal", "-1"},
        {"-cutm", "2", "1.2", "1.9", "0.1", "0.7"},
        {"-split", "0.7"},
        {"-mixfile", "0.5", "0.5", "0.2", "0.1", "mix.flac"},
    };
    for (const auto& options : option_sets) {
        SCOPED_TRACE(options.empty() ? std::string("copy") : options[0]);
        const std::string want = samples(options, "src.wav", "from_wave.wav");
        ASSERT_GT(want.size(), 1000u);
        EXPECT_TRUE(samples(options, "in.flac", "from_flac.wav", "", no_tmp) == want);
    }
    const tk::RunResult r = run_in(d.path, {"-info", "in.flac"}, "", no_tmp);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "done. (tonekit2)")) << r.err;
    EXPECT_FALSE(tk::file_exists(d.file("missing")));
}

// A FLAC, Ogg Vorbis, Opus, MP3, AU or CAF stream on standard input is told by its first bytes and decoded front to
// back: the samples of the run on the file, a cut range reached by reading forward, a normaliser
// through a spool of the stream, and a stream cut short reported as the file is.
TEST_F(SoundStream, FlacAndOggOnStandardInputGiveTheSamplesOfTheFileRun)
{
    // MP3 and Opus where an encoder for them is at hand
    std::vector<std::pair<std::string, std::string>> streams = {
        {"in.flac", "FLAC, 16 bit"}, {"in.ogg", "Ogg Vorbis"}, {"in.au", "AU, 16 bit"}, {"in.caf", "CAF, 16 bit"}};
    ASSERT_TRUE(sh("cd " + d.path + " && sox src.wav in.au && sox src.wav in.caf"));
    if (sh("cd " + d.path + " && lame --quiet src.wav in.mp3"))
        streams.emplace_back("in.mp3", "MP3");
    else
        std::fprintf(stderr, "note: lame not installed, MP3 on standard input not checked\n");
    if (sh("cd " + d.path + " && ffmpeg -v error -i src.wav -c:a libopus in.opus"))
        streams.emplace_back("in.opus", "Opus");
    else
        std::fprintf(stderr, "note: ffmpeg with libopus not installed, Opus on standard input not checked\n");
    for (const auto& [name, description] : streams) {
        SCOPED_TRACE(name);
        const std::string bytes = tk::read_file(d.file(name));
        for (const std::vector<std::string>& options :
             {std::vector<std::string>{}, std::vector<std::string>{"-cut", "0.5", "1.5"}}) {
            SCOPED_TRACE(options.empty() ? std::string("copy") : options[0]);
            std::string err;
            const std::string from_file = samples(options, name, "from_file.wav");
            ASSERT_GT(from_file.size(), 1000u);
            EXPECT_TRUE(samples(options, "stdin", "from_stdin.wav", bytes, {}, &err) == from_file);
            EXPECT_TRUE(has(err, "input file: stdin (" + description + ")\n")) << err;
        }
        // a normaliser reads a spool of the stream: the output of the run on the file
        std::string err;
        const std::string normal_file = samples({"-normal", "-1"}, name, "normal_file.wav");
        EXPECT_TRUE(samples({"-normal", "-1"}, "-", "normal.wav", bytes, {{"TMPDIR", d.path}}, &err) == normal_file);
        EXPECT_TRUE(has(err, "spooled to " + d.path + " (")) << err;
        tk::RunResult info = run_in(d.path, {"-info", "-"}, bytes);
        tk::RunResult info_file = tk::run_tonekit({"-info", name}, d.path);
        ASSERT_EQ(info.status, 0) << info.err;
        ASSERT_EQ(info_file.status, 0) << info_file.err;
        EXPECT_EQ(info.err.substr(info.err.find("peak:")), info_file.err.substr(info_file.err.find("peak:")));
    }

    std::string err_file, err_stdin;
    const std::string from_file = samples({}, "cut.flac", "cut_file.wav", "", {}, &err_file);
    EXPECT_TRUE(samples({}, "-", "cut_stdin.wav", tk::read_file(d.file("cut.flac")), {}, &err_stdin) == from_file);
    const std::string said = "Input is shorter than its header says: ";
    ASSERT_TRUE(has(err_file, said)) << err_file;
    const std::string line = err_file.substr(err_file.find(said), err_file.find('\n', err_file.find(said)) -
                                                                   err_file.find(said));
    EXPECT_TRUE(has(err_stdin, line)) << err_stdin;

    // AIFF is read by seeking: on a pipe it is refused with the reason
    ASSERT_TRUE(sh("cd " + d.path + " && sox src.wav in.aiff"));
    tk::RunResult aiff = run_in(d.path, {"-", "x.wav"}, tk::read_file(d.file("in.aiff")));
    EXPECT_EQ(aiff.status, 1);
    EXPECT_TRUE(has(aiff.err, "'-' holds AIFF, which cannot be read from a pipe; give it as a file\nFatal error.\n"))
        << aiff.err;
    EXPECT_FALSE(tk::file_exists(d.file("x.wav")));

    // bytes that start no stream this program reads are refused as before
    tk::RunResult junk = run_in(d.path, {"-", "x.wav"}, "junkjunkjunk");
    EXPECT_EQ(junk.status, 1);
    EXPECT_TRUE(has(junk.err, "'stdin': Could not find 'RIFF'. This is not wave file.\nFatal error.\n")) << junk.err;
}

// A spool that cannot be made or written fails the run with exit 1 before anything
// un-normalised is written: a $TMPDIR that does not exist, and one that fills up (a file size
// limit that the spool, twice the output's size here, reaches first).
TEST_F(SoundStream, ASpoolThatCannotBeWrittenFailsTheRun)
{
    const std::string wav = tk::read_file(d.file("src.wav"));
    const tk::RunResult r = run_in(d.path, {"-normal", "-1", "-", "out.wav"}, wav, {{"TMPDIR", d.file("none")}});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "Could not write the spool in '" + d.file("none") + "': No such file or directory\n"))
        << r.err;
    EXPECT_TRUE(has(r.err, "Fatal error.\n")) << r.err;

    ASSERT_TRUE(sh("cd " + d.path + " && sox -n -r 44100 -c 2 -b 16 long.wav synth 8 sine 440"));
    tk::RunSpec job;
    job.binary = "/bin/sh";
    job.args = {"-c", "ulimit -f 1000 && exec \"$0\" -normal -1 - out.wav", TONEKIT2_BINARY};
    job.stdin_data = tk::read_file(d.file("long.wav"));
    job.cwd = d.path;
    job.env["TMPDIR"] = d.path;
    const tk::RunResult full = tk::run_tonekit(job);
    EXPECT_EQ(full.status, 1) << full.err;
    EXPECT_TRUE(has(full.err, "Could not write the spool in '" + d.path + "': File too large\n")) << full.err;
    EXPECT_TRUE(has(full.err, "Fatal error.\n")) << full.err;
    EXPECT_LE(tk::read_file(d.file("out.wav")).size(), 44u);
}

// A stream of any format that ffmpeg decodes, piped in as WAVE, is normalised to its loudness
// target as ffmpeg measures it.
TEST_F(SoundStream, ALoudnessTargetIsReachedFromAPipe)
{
    if (!sh("command -v ffmpeg >/dev/null"))
        GTEST_SKIP() << "ffmpeg not installed: the loudness from a pipe is not checked";
    const std::string out = d.file("loud.txt");
    ASSERT_TRUE(sh("cd " + d.path + " && ffmpeg -v error -i src.wav -c:a aac x.m4a && ffmpeg -v error -i x.m4a -f wav - | " +
                   TONEKIT2_BINARY + " -normal_lufs -16 - out.wav 2>run.txt && ffmpeg -hide_banner -nostats -i out.wav "
                   "-af ebur128 -f null - 2>&1 | grep -E '^ +I:' | tail -1 >" + out));
    const std::string line = tk::read_file(out);
    ASSERT_TRUE(has(line, "LUFS")) << line;
    EXPECT_NEAR(std::atof(line.substr(line.find(':') + 1).c_str()), -16.0, 0.15) << line;
    EXPECT_TRUE(has(tk::read_file(d.file("run.txt")), "spooled to ")) << tk::read_file(d.file("run.txt"));
}
