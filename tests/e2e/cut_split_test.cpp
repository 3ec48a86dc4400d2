// Cutting ranges out of the input and splitting the output into files, on inputs whose frames
// carry their own numbers, so every output shows exactly which frames it holds.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>

#include "test_support.h"

using namespace tk;

namespace {

using Frames = std::vector<uint32_t>;

// 16-bit stereo at 1000 Hz: frame i holds the low 16 bits of i on the left, the high on the right.
std::string numbered16(uint32_t frames)
{
    std::string data;
    // Low half then high half, both little-endian, make the four bytes of a frame the 32-bit
    // number i, which frames_of reads back. With at most 10000 frames the left sample stays below
    // 32767 and the right one is 0, so nothing is clipped.
    for (uint32_t i = 0; i < frames; ++i)
        data += le16(static_cast<uint16_t>(i & 0xffff)) + le16(static_cast<uint16_t>(i >> 16));
    // At 1000 Hz one frame is one millisecond and a second is 4000 bytes, so times and byte counts
    // in the options convert to frame numbers at sight.
    return make_wav(2, 1000, 16, 1, data);
}

// 24-bit mono at 1000 Hz: frame i holds i.
std::string numbered24(uint32_t frames)
{
    std::string data;
    // Low byte first, as WAV stores it. A frame is 3 bytes, so limits in kbytes or in multiples of
    // 4 bytes fall inside frames.
    for (uint32_t i = 0; i < frames; ++i) {
        data += static_cast<char>(i & 0xff);
        data += static_cast<char>((i >> 8) & 0xff);
        data += static_cast<char>((i >> 16) & 0xff);
    }
    return make_wav(1, 1000, 24, 1, data);
}

// The end is exclusive, so range(0, 3000) and range(3000, 6000) join without a gap or a double. If
// from is not below to, the result is empty.
Frames range(uint32_t from, uint32_t to)
{
    Frames f;
    for (uint32_t i = from; i < to; ++i)
        f.push_back(i);
    return f;
}

// Joins the pieces in the order written, so range(5000, 6000) + range(1000, 2000) expects the
// later frames first. The left side is taken by value, which leaves the caller's list unchanged.
Frames operator+(Frames a, const Frames& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The frame numbers of a numbered output file, after checking that its header describes the
// file.
Frames frames_of(const std::string& path, unsigned bits = 16)
{
    const std::string wav = checked_data_of(path);
    Frames f;
    // The bytes are read as unsigned, since a plain char of 0x80 or more could be negative and its
    // sign bits would spread over the rest of the number.
    const auto* p = reinterpret_cast<const uint8_t*>(wav.data());
    if (bits == 16) {
        // The bound asks for a whole frame, so the loop never reads past the data, and empty data
        // gives an empty list.
        for (size_t at = 0; at + 4 <= wav.size(); at += 4)
            f.push_back(static_cast<uint32_t>(p[at] | p[at + 1] << 8 | p[at + 2] << 16 | p[at + 3] << 24));
    } else {
        for (size_t at = 0; at + 3 <= wav.size(); at += 3)
            f.push_back(static_cast<uint32_t>(p[at] | p[at + 1] << 8 | p[at + 2] << 16));
    }
    return f;
}

// Returns the names of all entries in the folder, whatever their extension: the input, name lists
// and subfolders are in it too. Comparing the whole list therefore also catches files that should
// not exist.
std::vector<std::string> wav_files(const TempDir& d)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(d.path))
        names.push_back(e.path().filename().string());
    // A directory iterator promises no order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
}

// The run works inside the temporary folder, so the tests can pass bare file names and find them
// in the messages unchanged. Standard input gets data, and close_stdin is set, just when
// stdin_data is not empty.
RunResult run_in(const TempDir& d, std::vector<std::string> args, const std::string& stdin_data = "")
{
    RunSpec job;
    job.args = std::move(args);
    job.cwd = d.path;
    job.stdin_data = stdin_data;
    job.close_stdin = !stdin_data.empty();
    return run_tonekit(job);
}

}  // namespace

TEST(Cut, OutputsHoldExactlyTheFramesOfTheRanges)
{
    // The input is 10 seconds, frames 0 to 9999. Byte ranges give a start and a length, each cut
    // to whole frames by itself: 4003 / 4 = 1000 and 8001 / 4 = 2000 select frames 1000 to 2999.
    // In the short buffer case 40 and 402 bytes give 100 frames from frame 10, and the second
    // range of 2 bytes is less than a frame and adds none. For -cuttail, 1 and 8 run from second 1
    // to 8 seconds before the end.
    struct Case {
        const char* what;
        std::vector<std::string> options;
        Frames want;
    } cases[] = {
        {"seconds", {"-cut", "2", "5"}, range(2000, 5000)},
        {"h:m:s", {"-cut", "0:0:1.5", "0:0:2"}, range(1500, 2000)},
        {"bytes off frame boundaries", {"-cutb", "4003", "8001"}, range(1000, 3000)},
        {"several ranges out of order, past the end",
         {"-cutm", "3", "5", "6", "1", "2", "9.5", "200"},
         range(5000, 6000) + range(1000, 2000) + range(9500, 10000)},
        {"times after a zero range", {"-cutm", "2", "0", "0", "3", "4"}, range(3000, 4000)},
        {"from the end", {"-cuttail", "1", "8"}, range(1000, 2000)},
        {"end before start: an empty file", {"-cut", "20", "10"}, {}},
        {"short buffer", {"-buf", "1", "-cutmb", "2", "40", "402", "4", "2"}, range(10, 110)},
    };
    for (const auto& k : cases) {
        TempDir d;
        write_file(d.file("in.wav"), numbered16(10000));
        std::vector<std::string> args = k.options;
        // The file names go behind the options of the case, and each case gets its own folder, so
        // no output of an earlier case can be read by mistake.
        args.insert(args.end(), {"-silent", "in.wav", "out.wav"});
        auto r = run_in(d, args);
        ASSERT_EQ(r.status, 0) << k.what << r.err;
        EXPECT_EQ(frames_of(d.file("out.wav")), k.want) << k.what;
    }
}

TEST(Cut, StandardInputSkipsForwardAndNeverBack)
{
    TempDir d;
    const std::string in = numbered16(10000);
    // Frames between the two ranges have to be read and thrown away, since a pipe cannot seek.
    auto r = run_in(d, {"-silent", "-cutm", "2", "1", "2", "5", "6", "-", "out.wav"}, in);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(frames_of(d.file("out.wav")), range(1000, 2000) + range(5000, 6000));

    // a range before the current position starts where the input is
    r = run_in(d, {"-silent", "-cutm", "2", "5", "6", "1", "2", "-", "back.wav"}, in);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(frames_of(d.file("back.wav")), range(5000, 6000) + range(6000, 7000));
}

TEST(Split, FilesOfEveryKindTogetherAreTheStream)
{
    // want[i] is the content of file i. A list such as 1 and 4 seconds repeats its last length,
    // giving splits at 1000, 5000 and 9000 frames, whereas -split3 names positions in the input,
    // so 2 and 7 split at frames 2000 and 7000. One kbyte of 24-bit mono is 1024 / 3 = 341 whole
    // frames. With two cut ranges the count runs on across the gap: file 1 takes 500 frames from
    // each range.
    struct Case {
        const char* what;
        std::vector<std::string> options;
        std::vector<Frames> want;
        // These two members come last with default values, so a case names them just when it needs
        // another width or length.
        unsigned bits = 16;
        uint32_t frames = 10000;
    } cases[] = {
        {"by time", {"-split", "3"}, {range(0, 3000), range(3000, 6000), range(6000, 9000), range(9000, 10000)}},
        {"list of times",
         {"-split2", "2", "1", "4"},
         {range(0, 1000), range(1000, 5000), range(5000, 9000), range(9000, 10000)}},
        {"input times", {"-split3", "2", "2", "7"}, {range(0, 2000), range(2000, 7000), range(7000, 10000)}},
        // 1001 bytes are 250 frames and a part of one; 2003 bytes 500 frames
        {"byte list, not whole frames",
         {"-splitbm", "2", "1001", "2003"},
         {range(0, 250), range(250, 750), range(750, 1250), range(1250, 1750), range(1750, 2000)},
         16, 2000},
        {"kbytes of 24-bit mono: 341 frames a file",
         {"-splitkbyte", "1"},
         {range(0, 341), range(341, 682), range(682, 1000)},
         24, 1000},
        {"several splits in one block, short buffer",
         {"-buf", "1", "-splitbm", "1", "40"},
         {range(0, 10), range(10, 20), range(20, 30), range(30, 40), range(40, 45)},
         16, 45},
        // the shift drops the first 500 output frames (uncounted), so each file still gets
        // 2 s of output; no frame twice, none lost, the shift's silence at the end
        {"a shift dropping output",
         {"-shift", "500", "-split", "2"},
         {range(500, 2500), range(2500, 4500), range(4500, 5000) + Frames(500, 0)},
         16, 5000},
        // here the split point falls in the block whose output the shift drops: the first
        // file ends at input frame 100, and the carry starts there
        {"a shift dropping output in the split block",
         {"-buf", "1", "-shift", "50", "-splitbm", "1", "400"},
         {range(50, 100), range(100, 200), range(200, 300), Frames(50, 0)},
         16, 300},
        {"across range boundaries",
         {"-cutm", "2", "0", "1.5", "5", "6.5", "-split", "1"},
         {range(0, 1000), range(1000, 1500) + range(5000, 5500), range(5500, 6500)}},
    };
    for (const auto& k : cases) {
        TempDir d;
        write_file(d.file("in.wav"), k.bits == 16 ? numbered16(k.frames) : numbered24(k.frames));
        std::vector<std::string> args = k.options;
        args.insert(args.end(), {"-silent", "in.wav", "out.wav"});
        auto r = run_in(d, args);
        ASSERT_EQ(r.status, 0) << k.what << r.err;
        // The input stands in the same folder and so belongs to the list. The names are added in
        // sorted order: "in" comes before "out", and the zero-padded numbers sort as they count.
        std::vector<std::string> want_files = {"in.wav"};
        for (size_t i = 0; i < k.want.size(); ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "out-%03zu.wav", i);
            want_files.push_back(name);
            EXPECT_EQ(frames_of(d.file(name), k.bits), k.want[i]) << k.what << " " << name;
        }
        // Equal lists mean that no further file was made behind the last expected one.
        EXPECT_EQ(wav_files(d), want_files) << k.what;
    }
}

// Every split kind with a list, at block sizes that hold one split point or several (-buf 50
// takes 8192 frames of 16-bit stereo at 1000 Hz, 5461 of 24-bit mono; -buf 1 128 or 170):
// file k takes the k-th listed length (the last one repeating), whatever the block size, and
// its "split file" line reports that length.
TEST(Split, EachFileTakesItsOwnListedLengthAtEveryBlockSize)
{
    // Lengths are in frames, worked out from the options: -split3 at 0.5, 0.7 and 2 s gives the
    // distances 500, 200 and 1300. At 24 bits, 1001, 2003 and 302 bytes are cut to 333, 667 and
    // 100 frames, and at 16-bit stereo 1 kbyte is 256.
    struct Case {
        const char* what;
        std::vector<std::string> options;
        std::vector<uint32_t> lengths;  // frames of files 0, 1, ...; the last one repeats
        unsigned bits = 16;
        uint32_t frames = 10000;
    } cases[] = {
        {"time list", {"-split2", "3", "1", "2", "3"}, {1000, 2000, 3000}},
        {"short time list", {"-split2", "4", "0.1", "0.1", "0.15", "0.2"}, {100, 100, 150, 200}, 16, 1000},
        {"input times", {"-split3", "3", "0.5", "0.7", "2"}, {500, 200, 1300}, 16, 5000},
        {"byte list", {"-splitbm", "3", "4000", "1000", "400"}, {1000, 250, 100}, 16, 2500},
        {"byte list, part frames of 24 bits", {"-splitbm", "3", "1001", "2003", "302"}, {333, 667, 100}, 24, 2000},
        {"kbytes", {"-splitkbyte", "1"}, {256}, 16, 1000},
        {"one time", {"-split", "1"}, {1000}, 16, 3500},
    };
    for (const auto& k : cases) {
        // The expected files and lines are the same for all four buffers. A split that used the
        // wrong list entry when one block holds several split points would show up as a difference
        // between them.
        for (const char* buf : {"1", "3", "10", "50"}) {
            const std::string what = std::string(k.what) + ", -buf " + buf;
            TempDir d;
            write_file(d.file("in.wav"), k.bits == 16 ? numbered16(k.frames) : numbered24(k.frames));
            std::vector<std::string> args = {"-buf", buf};
            args.insert(args.end(), k.options.begin(), k.options.end());
            args.insert(args.end(), {"-silent", "in.wav", "out.wav"});
            auto r = run_in(d, args);
            ASSERT_EQ(r.status, 0) << what << r.err;

            std::vector<std::string> want_files = {"in.wav"};
            std::string want_lines;
            uint32_t from = 0;
            for (int i = 0; from < k.frames; ++i) {
                // Past the end of the list the index stays on the last entry. For lengths 1000,
                // 2000, 3000 and 10000 frames the files start at 0, 1000, 3000, 6000 and 9000.
                const uint32_t listed = k.lengths[std::min<size_t>(i, k.lengths.size() - 1)];
                // The input may end before the listed length is used up, so the last file is cut
                // there. This also makes from reach k.frames exactly and ends the loop.
                const uint32_t to = std::min(from + listed, k.frames);
                char name[32], line[64];
                std::snprintf(name, sizeof name, "out-%03d.wav", i);
                // The line gives the listed length, not the one reached: in the time list, file 4
                // holds 1000 frames but is still announced with 3.00 sec.
                std::snprintf(line, sizeof line, "split file: [%3d] %.2f sec (0 M)\n", i, listed / 1000.0);
                want_files.push_back(name);
                want_lines += line;
                EXPECT_EQ(frames_of(d.file(name), k.bits), range(from, to)) << what << " " << name;
                from = to;
            }
            EXPECT_EQ(wav_files(d), want_files) << what;
            std::string lines;
            // Collects each "split file" line up to and including its newline, in the order
            // printed. The search resumes one character further on, so the same place is not found
            // twice. If a newline were missing, the length would wrap to a huge number and substr
            // would take the rest of the text.
            for (size_t at = r.err.find("split file: "); at != std::string::npos; at = r.err.find("split file: ", at + 1))
                lines += r.err.substr(at, r.err.find('\n', at) + 1 - at);
            EXPECT_EQ(lines, want_lines) << what;
        }
    }
}

// A decimal time is the whole number of frames it names, not one less from its binary value.
TEST(Split, DecimalTimesCountWholeFrames)
{
    TempDir d;
    std::string data(66150 * 4, '\0');  // 1.5 s of 16-bit stereo at 44100 Hz
    write_file(d.file("in.wav"), make_wav(2, 44100, 16, 1, data));
    // 0.7 has no exact binary form, and the nearest double is slightly smaller. Its product with
    // 44100 comes out just below 30870, and plain truncation would give 30869 frames.
    auto r = run_in(d, {"-silent", "-split2", "1", "0.7", "in.wav", "out.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Two files of 0.7 s leave 66150 - 2 * 30870 = 4410 frames for the third. Since the data is
    // all zeros, the test goes by the size fields of the headers.
    const uint32_t want[] = {30870, 30870, 4410};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(get32(read_file(d.file("out-00" + std::to_string(i) + ".wav")), 40), want[i] * 4) << i;

    // Both ends are decimal times here: 1.4 s is frame 61740, and 61740 - 30870 leaves 30870
    // frames. An error at either end would change the count.
    r = run_in(d, {"-silent", "-cut", "0.7", "1.4", "in.wav", "cut.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(get32(read_file(d.file("cut.wav")), 40), 30870u * 4);
}

TEST(Split, ListedNamesThenNumberedOnesFromStandardInput)
{
    TempDir d;
    // The blanks around the second name are to be dropped and the one inside it kept.
    write_file(d.file("names.txt"), "first.wav\n  second one.wav  \n");
    auto r = run_in(d, {"-silent", "-outfile", "names.txt", "-split", "1", "-", "out.wav"}, numbered16(3500));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(frames_of(d.file("first.wav")), range(0, 1000));
    EXPECT_EQ(frames_of(d.file("second one.wav")), range(1000, 2000));
    // The number counts all files of the split, so the first name after a list of two is out-002
    // and not out-000.
    EXPECT_EQ(frames_of(d.file("out-002.wav")), range(2000, 3000));
    EXPECT_EQ(frames_of(d.file("out-003.wav")), range(3000, 3500));
    EXPECT_NE(r.err.find("outfile: names.txt\n"), std::string::npos);
    // The message pairs the listed name with index 1, the second file, which shows that names and
    // split numbers advance together.
    EXPECT_NE(r.err.find("\n\n----------------\nchange output\noutput: second one.wav\nsplit file: [  1] 1.00 sec (0 M)\n"),
              std::string::npos)
        << r.err;
}

TEST(Split, TimeListGivesTheListedLengthsThenRepeatsTheLast)
{
    TempDir d;
    std::string data(100 * 1000 * 2, '\0');  // 100 s of 16-bit mono at 1000 Hz
    write_file(d.file("in.wav"), make_wav(1, 1000, 16, 1, data));
    auto r = run_in(d, {"-silent", "-split2", "3", "10", "20", "30", "in.wav", "out.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    // 10 + 20 + 30 + 30 makes 90 of the 100 seconds, so the fifth file gets the remaining 10. One
    // second of 16-bit mono at 1000 Hz is 2000 bytes, hence the factor below.
    const uint32_t seconds[] = {10, 20, 30, 30, 10};
    for (int i = 0; i < 5; ++i) {
        const std::string wav = read_file(d.file("out-00" + std::to_string(i) + ".wav"));
        EXPECT_EQ(get32(wav, 40), seconds[i] * 2000) << i;
    }
    EXPECT_FALSE(file_exists(d.file("out-005.wav")));
}

TEST(Split, ASplitOnTheLastFrameMakesNoEmptyFile)
{
    TempDir d;
    write_file(d.file("in.wav"), numbered16(6000));
    // 6000 frames are exactly two files of 3 seconds, so the second split point falls on the end
    // of the input, where nothing is left to fill a third file.
    auto r = run_in(d, {"-silent", "-split", "3", "in.wav", "out.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(wav_files(d), (std::vector<std::string>{"in.wav", "out-000.wav", "out-001.wav"}));
    EXPECT_EQ(frames_of(d.file("out-001.wav")), range(3000, 6000));
}

TEST(Split, ListTooShortForItsCountFailsBeforeAnyFile)
{
    TempDir d;
    write_file(d.file("in.wav"), numbered16(100));
    // The count promises three times, but the third place holds in.wav. The run has to stop with
    // the usage line before it creates any output.
    auto r = run_in(d, {"-split2", "3", "10", "20", "in.wav", "out.wav"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("\n-split2: -split2 n t1 t2 ...\nFatal error.\n"), std::string::npos) << r.err;
    EXPECT_EQ(wav_files(d), (std::vector<std::string>{"in.wav"}));
}

TEST(Split, SpecialOutputs)
{
    TempDir d;
    write_file(d.file("in.wav"), numbered16(3000));
    // The splits still take place and are announced, though the discarding sink makes no files.
    auto r = run_in(d, {"-silent", "-split", "1", "in.wav", "null"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("change output\noutput: null\n"), std::string::npos) << r.err;
    EXPECT_EQ(wav_files(d), (std::vector<std::string>{"in.wav"}));

    r = run_in(d, {"-silent", "-split", "1", "in.wav", "stdout"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The whole input comes back as one stream with a single header. Headers of several files in a
    // row would make it differ.
    EXPECT_EQ(r.out, read_file(d.file("in.wav")));  // splitting is off for standard output
    EXPECT_EQ(r.err.find("change output"), std::string::npos);
}

// A later file's name that is the input, or one that cannot be created, was found only when
// the run reached that file, after the earlier files were written. Every listed name and the
// numbered names the split can reach are checked before any file is made; with a split by
// silence, whose files cannot be counted ahead, the first numbered names.
TEST(Split, ANameThatCannotBeWrittenIsRefusedBeforeAnyFile)
{
    // The output name comes last and has a default value, so a case gives it just when the
    // numbered names need another folder. The message is the text expected directly before "Fatal
    // error."
    struct Case {
        const char* what;
        const char* input;
        const char* names;  // the -outfile list, or null
        std::vector<std::string> options;
        std::string message;
        const char* output = "out.wav";
    };
    std::vector<Case> cases = {
        {"numbered name is the input", "out-001.wav", nullptr, {"-split", "1"},
         "\nThe output file 'out-001.wav' is the input file.\n"},
        {"listed name is the input", "in.wav", "a.wav\nin.wav\n", {"-split", "1"},
         "\nThe output file 'in.wav' is the input file.\n"},
        {"numbered name behind the list is the input", "out-001.wav", "a.wav\n", {"-split", "1"},
         "\nThe output file 'out-001.wav' is the input file.\n"},
        {"listed name in a missing folder", "in.wav", "a.wav\nno/such/dir/b.wav\n", {"-split", "1"},
         "\nCould not open 'no/such/dir/b.wav': No such file or directory\n"},
        {"listed name in a file", "in.wav", "a.wav\nin.wav/b.wav\n", {"-split", "1"},
         "\nCould not open 'in.wav/b.wav': Not a directory\n"},
        {"listed name is a folder", "in.wav", "a.wav\nsub\n", {"-split", "1"},
         "\nCould not open 'sub': Is a directory\n"},
        {"listed name past the files the split makes", "in.wav", "a.wav\nb.wav\nc.wav\nno/d.wav\n", {"-split", "1"},
         "\nCould not open 'no/d.wav': No such file or directory\n"},
        {"split by silence", "out-002.wav", nullptr, {"-nosound_detail", "0", "1000", "-60", "-60"},
         "\nThe output file 'out-002.wav' is the input file.\n"},
        {"numbered names in a missing folder", "in.wav", nullptr, {"-split", "1"},
         "\nCould not open 'none/out-000.wav': No such file or directory\n", "none/out.wav"},
    };
    // The superuser may write to a folder whatever its mode bits say, so this case could not fail
    // as expected under root and is added for other users alone.
    if (geteuid() != 0)
        cases.push_back({"listed name in a folder that is not writable", "in.wav", "a.wav\nlocked/b.wav\n",
                         {"-split", "1"}, "\nCould not open 'locked/b.wav': Permission denied\n"});
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        TempDir d;
        // 3000 frames split by 1 second make three files, out-000 to out-002. The case with four
        // listed names therefore has one that no file would use, and it is still refused.
        const std::string in = numbered16(3000);
        write_file(d.file(k.input), in);
        ASSERT_EQ(mkdir(d.file("sub").c_str(), 0755), 0);
        // Mode 0555 lets the folder be listed and entered but allows no new files in it. The
        // folder sub is there to be named as an output.
        ASSERT_EQ(mkdir(d.file("locked").c_str(), 0555), 0);
        std::vector<std::string> args = {"-silent"};
        if (k.names) {
            write_file(d.file("names.txt"), k.names);
            args.insert(args.end(), {"-outfile", "names.txt"});
        }
        args.insert(args.end(), k.options.begin(), k.options.end());
        args.insert(args.end(), {k.input, k.output});
        // Taken after the setup, so the input, the name list and both folders are in it. The same
        // list after the run means that not even the first, valid output was created.
        const std::vector<std::string> before = wav_files(d);
        auto r = run_in(d, args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(k.message + "Fatal error.\n"), std::string::npos) << r.err;
        EXPECT_EQ(wav_files(d), before);
        // Where an output name is the input itself, the refusal must come before the input is
        // renamed or written over.
        EXPECT_EQ(read_file(d.file(k.input)), in);
        chmod(d.file("locked").c_str(), 0755);
    }

    // the first file may be the input: it is moved to its backup as for an output without split
    TempDir d;
    write_file(d.file("out-000.wav"), numbered16(2000));
    // The first numbered name, out-000.wav, is the input. It must be moved away before the output
    // is opened, and the run then reads from the moved file.
    auto r = run_in(d, {"-silent", "-split", "1", "out-000.wav", "out.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(frames_of(d.file("out-000.wav")), range(0, 1000));
    EXPECT_EQ(frames_of(d.file("out-001.wav")), range(1000, 2000));
    // The backup is the whole input with its header, not just the part that went into the first
    // file.
    EXPECT_EQ(read_file(d.file("out-000.bkp")), numbered16(2000));
}

TEST(Split, FirstFileGetsTheInputTimesLaterFilesTheTimeTheyWereStarted)
{
    TempDir d;
    write_file(d.file("in.wav"), numbered16(2500));
    const timespec old_times[2] = {{978307200, 0}, {978307200, 0}};  // 2001-01-01
    ASSERT_EQ(utimensat(AT_FDCWD, d.file("in.wav").c_str(), old_times, 0), 0);
    // Noted before the run starts, so the files begun during the run cannot be older than this,
    // while the time copied from the input lies years earlier.
    const time_t before = time(nullptr);
    auto r = run_in(d, {"-silent", "-fstamp", "-split", "1", "in.wav", "out.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st;
    ASSERT_EQ(stat(d.file("out-000.wav").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 978307200);
    for (const char* name : {"out-001.wav", "out-002.wav"}) {
        ASSERT_EQ(stat(d.file(name).c_str(), &st), 0);
        EXPECT_GE(st.st_mtim.tv_sec, before) << name;
    }
    // 2500 frames split by 1 second make three files, and setting the time is reported once for
    // each, whether it came from the input or from the clock.
    size_t lines = 0;
    for (size_t at = r.err.find("set timestamp to: "); at != std::string::npos; at = r.err.find("set timestamp to: ", at + 1))
        ++lines;
    EXPECT_EQ(lines, 3u);
}
