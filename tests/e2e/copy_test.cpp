// A file's road through the chain without stages: copies, format conversions, sources and sinks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>

#include "test_support.h"
#include "wave_reader.h"

using namespace tk;

namespace {

// Gives the samples as little-endian bytes, frames * channels * 2 of them. Values run from -32767
// to 32767: the remainder is 0 to 65534, so index 0 gives -32767, index 1 gives -24848, and index
// 9 wraps (71271 % 65535 = 5736) to -27031. The code -32768 cannot occur, so no sample lies beyond
// full scale and a plain copy has nothing to clip.
std::string ramp16(size_t frames, unsigned channels)
{
    std::vector<int16_t> s;
    // The product is computed as int, so frames * channels must stay below about 271,000. The
    // largest call here, 100000 stereo frames, reaches 199999 * 7919, still under 2^31.
    for (size_t i = 0; i < frames * channels; ++i)
        s.push_back(static_cast<int16_t>((static_cast<int>(i) * 7919) % 65535 - 32767));
    return pcm16(s);
}

std::string data_of(const std::string& wav) { return tk::wave_data(wav); }

}  // namespace

TEST(Copy, WaveFileIsCopiedBitForBitWithAFreshHeader)
{
    TempDir d;
    std::string in = make_wav(2, 44100, 16, 1, ramp16(100000, 2));
    write_file(d.file("in.wav"), in);
    auto r = run_tonekit({"in.wav", "out.wav"}, d.path);
    ASSERT_EQ(r.status, 0) << r.err;
    // The comparison takes in the header as well as the 400000 data bytes, so make_wav has to lay
    // out its header exactly as the program writes it.
    EXPECT_EQ(read_file(d.file("out.wav")), in);
    EXPECT_NE(r.err.find("done. (tonekit2)\n"), std::string::npos);
}

TEST(Copy, SmallBuffersAndOddSizesKeepEveryFrame)
{
    TempDir d;
    // 24-bit stereo: a buffer of 32768 bytes is not a whole number of 6-byte frames
    std::string data;
    // 180006 bytes are 30001 frames. A block of 32768 bytes holds 5461 of them and 2 bytes of the
    // next, so a reader that dropped or repeated that remainder would shift all later bytes. No
    // sample is the most negative code 0x800000, because the high byte is the low byte plus 6 (mod
    // 256).
    for (int i = 0; i < 30001 * 6; ++i)
        data += static_cast<char>((i * 131) & 0xff);
    std::string in = make_wav(2, 48000, 24, 1, data);
    write_file(d.file("in.wav"), in);
    auto r = run_tonekit({"-buf", "1", "in.wav", "out.wav"}, d.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(d.file("out.wav")), in);
}

// Data of odd size (8-bit or 24-bit mono, an odd frame count) is followed by a zero pad byte
// that the RIFF size counts and the data size does not, as RIFF asks and as sox writes it: in a
// file, in each file of a split, on standard output. Output without a header has none.
TEST(Copy, OddSizedDataGetsItsPadByte)
{
    // A missing sox fails the test instead of skipping it, since the expected file below is made
    // by sox itself.
    ASSERT_EQ(std::system("command -v sox >/dev/null"), 0) << "sox is needed (scripts/build-packages)";
    TempDir d;
    std::string bytes;
    // The i / 7 term makes the pattern drift, so a displaced piece does not match its neighbour.
    // With no byte below 2, three of them never form the 24-bit code 0x800000 either, and the same
    // bytes serve both widths.
    for (int i = 0; i < 5000 * 3; ++i)  // 8-bit codes 2 to 253: none beyond full scale
        bytes += static_cast<char>(2 + (i * 131 + i / 7) % 252);
    // Both are 1001 mono frames: 1001 bytes at 8 bits and 1001 * 3 = 3003 bytes at 24 bits, odd in
    // either case.
    const std::string data8 = bytes.substr(0, 1001), data24 = bytes.substr(0, 3003);
    write_file(d.file("in8.wav"), make_wav(1, 8000, 8, 1, data8));
    write_file(d.file("in24.wav"), make_wav(1, 8000, 24, 1, data24));

    auto r = run_tonekit({"in8.wav", "out8.wav"}, d.path);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string out8 = read_file(d.file("out8.wav"));
    // 44 header bytes, 1001 data bytes and 1 pad byte.
    EXPECT_EQ(out8.size(), 1046u);
    EXPECT_EQ(checked_data_of(d.file("out8.wav")), data8);
    // The same copy made by sox is the reference, and it has to match in the header and the pad
    // byte too.
    ASSERT_EQ(std::system(("cd " + d.path + " && sox in8.wav sox8.wav").c_str()), 0);
    EXPECT_EQ(out8, read_file(d.file("sox8.wav")));

    r = run_tonekit({"in24.wav", "out24.wav"}, d.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(d.file("out24.wav")).size(), 44u + 3003u + 1u);
    EXPECT_EQ(checked_data_of(d.file("out24.wav")), data24);

    // Standard output has to carry the same bytes as the file, pad byte included.
    r = run_tonekit({"in8.wav", "stdout"}, d.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, out8);

    // Without a header there is no RIFF structure to pad, so the file is the bare 1001 bytes.
    r = run_tonekit({"-nowavehdr", "in8.wav", "out.raw"}, d.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(d.file("out.raw")), data8);

    // files of 1001, 2003 and 1996 bytes
    write_file(d.file("long8.wav"), make_wav(1, 8000, 8, 1, bytes.substr(0, 5000)));
    // The first two files have odd sizes and need a pad byte. The last length repeats, but 5000 -
    // 1001 - 2003 leaves 1996 bytes, an even size without one. Joining the data parts shows that
    // no pad byte was taken from, or slipped into, the samples.
    r = run_tonekit({"-splitbm", "2", "1001", "2003", "long8.wav", "split.wav"}, d.path);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string joined;
    for (const char* name : {"split-000.wav", "split-001.wav", "split-002.wav"})
        joined += checked_data_of(d.file(name));
    EXPECT_EQ(joined, bytes.substr(0, 5000));
    EXPECT_EQ(read_file(d.file("split-000.wav")).size(), 44u + 1001u + 1u);
}

TEST(Copy, FormatConversionsScaleAndTruncate)
{
    // Each case converts a single sample. An integer is divided by the full scale of its width
    // (127, 32767 or 8388607), multiplied by that of the output and cut toward zero: 1000 at 16
    // bits is 256007.78 at 24 bits and is stored as 256007, and 4194303 at 24 bits is 16383.498 at
    // 16 bits and is stored as 16383. Float outputs keep the quotient itself.
    struct Case {
        unsigned in_bits;
        const char* option;
        int64_t in_value;   // integer input sample
        unsigned out_bits;
        // A double holds all the integer and float results here exactly, so the check below can
        // ask for equality without a tolerance.
        double want;        // expected stored value
    } cases[] = {
        {16, "-bit24", 32767, 24, 8388607},
        {16, "-bit24", -32767, 24, -8388607},
        {16, "-bit24", 1000, 24, std::trunc(1000.0 / 32767.0 * 8388607.0)},
        {16, "-bit8", 32767, 8, 127},
        {16, "-bit8", -32768, 8, -126},   // |x| = 127.0039 lies beyond full scale: clipped to -(127 - 1)
        {16, "-bit32long", 32767, 32, 2147483647},
        {24, "-bit16", 8388607, 16, 32767},
        {24, "-bit16", 4194303, 16, std::trunc(4194303.0 / 8388607.0 * 32767.0)},
        {8, "-bit16", 255 - 128, 16, 32767},
        {16, "-bit32float", 16384, 32, static_cast<float>(16384.0 / 32767.0)},
        {16, "-bit64", -16384, 64, -16384.0 / 32767.0},
    };
    for (const auto& k : cases) {
        TempDir d;
        std::string sample;
        // 8-bit WAV samples are unsigned around 128, so 127 is stored as 255. A 24-bit sample is
        // the low three bytes of the little-endian 32-bit value, which keeps its sign in bit 23.
        if (k.in_bits == 8)
            sample = std::string(1, static_cast<char>(k.in_value + 128));
        else if (k.in_bits == 16)
            sample = le16(static_cast<uint16_t>(k.in_value));
        else
            sample = le32(static_cast<uint32_t>(k.in_value)).substr(0, 3);
        write_file(d.file("in.wav"), make_wav(1, 8000, k.in_bits, 1, sample));
        auto r = run_tonekit({k.option, "in.wav", "out.wav"}, d.path);
        ASSERT_EQ(r.status, 0) << r.err;
        std::string out = read_file(d.file("out.wav"));
        const size_t bytes = k.out_bits / 8;  // one sample, and the pad byte behind odd ones
        // One 8-bit sample gives 44 + 1 + 1 = 46 bytes, one 24-bit sample 44 + 3 + 1 = 48, and the
        // even widths get no pad byte.
        ASSERT_EQ(out.size(), 44 + bytes + bytes % 2) << k.option;
        double got = 0;
        const std::string data = tk::wave_data(out);
        const char* p = data.data();
        if (k.out_bits == 8) got = static_cast<uint8_t>(p[0]) - 128;
        if (k.out_bits == 16) { int16_t v; std::memcpy(&v, p, 2); got = v; }
        // The added zero byte lets get32 read four bytes. Shifting left by 8 moves the sign from
        // bit 23 to bit 31, and shifting back as a signed value extends it: 0x800001 becomes
        // 0x80000100 and then -8388607.
        if (k.out_bits == 24) { int32_t v = static_cast<int32_t>(get32(data + '\0', 0) << 8) >> 8; got = v; }
        // Two options give 32-bit output, so the width alone does not tell whether the bytes are
        // an integer or a float.
        if (k.out_bits == 32 && std::string(k.option) == "-bit32long") { int32_t v; std::memcpy(&v, p, 4); got = v; }
        if (k.out_bits == 32 && std::string(k.option) == "-bit32float") { float v; std::memcpy(&v, p, 4); got = v; }
        if (k.out_bits == 64) { double v; std::memcpy(&v, p, 8); got = v; }
        EXPECT_EQ(got, k.want) << k.in_bits << " bit " << k.in_value << " " << k.option;
        // The format tag is the 16-bit field at offset 20. The channel count sits in the upper
        // half of the four bytes read, so it is masked off. Tag 1 is integer PCM and tag 3 is IEEE
        // float.
        uint16_t tag = static_cast<uint16_t>(get32(out, 20) & 0xffff);
        EXPECT_EQ(tag, (std::string(k.option) == "-bit32float" || k.out_bits == 64) ? 3 : 1) << k.option;
    }
}

TEST(Copy, OverloadsAreCountedInTheSummary)
{
    TempDir d;
    // 16-bit full scale plus an 8-bit conversion that overloads the negative peak twice
    write_file(d.file("in.wav"), make_wav(1, 8000, 16, 1, pcm16({-32768, -32768, 100, 32767})));
    auto r = run_tonekit({"-bit8", "in.wav", "out.wav"}, d.path);
    ASSERT_EQ(r.status, 0) << r.err;
    // Each -32768 is 32768 / 32767 of full scale and counts as one overload, while 32767 is
    // exactly full scale and does not count.
    EXPECT_NE(r.err.find("peak over: 2 times.\n"), std::string::npos) << r.err;
    // The input is mono, so the right channel has a peak of zero, which prints as -inf dB.
    EXPECT_NE(r.err.find("peak: L =  0.000 dB ( 1.000), R =   -inf dB ( 0.000)\n"), std::string::npos) << r.err;
}

TEST(Sources, NosignalIsThreeMinutesOfSilence)
{
    TempDir d;
    auto r = run_tonekit({"nosignal", "out.wav"}, d.path);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string out = read_file(d.file("out.wav"));
    // 180 s * 44100 frames * 4 bytes = 31752000, followed through to the size field at offset 40
    // of the header.
    ASSERT_EQ(out.size(), 31752000u + 44u);
    EXPECT_EQ(get32(out, 40), 31752000u);
    // The set is built from a count and a character because a string literal would end at its zero
    // byte. Finding nothing outside the set means that all data bytes are zero.
    EXPECT_EQ(tk::wave_data(out).find_first_not_of(std::string(1, 0)), std::string::npos);
    EXPECT_EQ(r.err.find("peak: L"), std::string::npos);  // silence prints no peak line
}

TEST(Sources, EightBitSilenceIs128)
{
    TempDir d;
    auto r = run_tonekit({"-format", "1", "8000", "1", "8", "1", "nosignal", "out.wav"}, d.path);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string out = read_file(d.file("out.wav"));
    ASSERT_EQ(out.size(), 8044u);
    // One second at 8000 Hz in 8-bit mono is 8000 bytes. Silence is the midpoint of the unsigned
    // range, not zero.
    EXPECT_EQ(tk::wave_data(out), std::string(8000, static_cast<char>(128)));
}

TEST(Sources, RawInputWithHeaderOffset)
{
    TempDir d;
    // The first 100 bytes are to be skipped, and the 10 seconds given in -format cover 10 * 8000
    // bytes. The tail lies past that length and must not reach the output.
    std::string raw = std::string(100, 'x') + std::string(80000, 'a') + "tail-not-data";
    write_file(d.file("in.raw"), raw);
    auto r = run_tonekit({"-headofs", "100", "-format", "10", "8000", "1", "8", "1", "in.raw", "out.wav"}, d.path);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string out = read_file(d.file("out.wav"));
    EXPECT_EQ(tk::wave_data(out), std::string(80000, 'a'));
    EXPECT_NE(r.err.find("offset = 100 byte\n"), std::string::npos) << r.err;
}

TEST(Sources, ABufferHoldsAtLeastOneFrameAtVeryLowRates)
{
    TempDir d;
    // 1 Hz 16-bit stereo: the 100 ms of -buf 1 are less than one frame
    std::string raw = ramp16(10, 2);
    write_file(d.file("in.raw"), raw);
    auto r = run_tonekit({"-buf", "1", "-headofs", "0", "-format", "10", "1", "2", "16", "1", "in.raw", "out.wav"},
                         d.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(data_of(read_file(d.file("out.wav"))), raw);
}

// "-" names standard output as it names standard input; no file of that name is made.
TEST(Streams, StandardInputToStandardOutput)
{
    std::string data = ramp16(50000, 2);
    std::string in = make_wav(2, 44100, 16, 1, data);
    for (const char* name : {"stdout", "-"}) {
        SCOPED_TRACE(name);
        TempDir d;
        RunSpec s;
        s.args = {"-", name};
        s.stdin_data = in;
        s.cwd = d.path;
        auto r = run_tonekit(s);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, in);  // the stream header announces the expected size, which is exact here
        EXPECT_NE(r.err.find("input file: stdin\n"), std::string::npos);
        EXPECT_NE(r.err.find("output file: [stdout]\n"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("endless mode\n"), std::string::npos);
        EXPECT_NE(r.err.find(" (endless mode)]\n"), std::string::npos);
        EXPECT_FALSE(file_exists(d.file("-")));
    }
}

TEST(Streams, EndlessReadsPastAShortDataChunk)
{
    TempDir d;
    std::string data = ramp16(1000, 2);
    // The header announces 400 bytes, and the other 3600 follow directly behind the data chunk.
    std::string in = make_wav(2, 44100, 16, 1, data.substr(0, 400)) + data.substr(400);
    write_file(d.file("in.wav"), in);
    auto r = run_tonekit({"-endless", "in.wav", "out.wav"}, d.path);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string out = read_file(d.file("out.wav"));
    EXPECT_EQ(data_of(out), data);
    // The written header must give the 4000 bytes really copied, not the 400 that the input
    // announced.
    EXPECT_EQ(get32(out, 40), data.size());

    // Without -endless the announced size is the limit, and the bytes behind it are left out.
    auto plain = run_tonekit({"in.wav", "plain.wav"}, d.path);
    ASSERT_EQ(plain.status, 0);
    EXPECT_EQ(data_of(read_file(d.file("plain.wav"))), data.substr(0, 400));
}

TEST(Sinks, TextOutputLines)
{
    TempDir d;
    write_file(d.file("in.wav"), make_wav(2, 8000, 16, 1, pcm16({1, -2, 32767, -32768})));
    auto r = run_tonekit({"-text", "in.wav", "out.txt"}, d.path);
    ASSERT_EQ(r.status, 0) << r.err;
    // Each line is one frame: left and right, each right-aligned in 12 columns with a space
    // between them, ended by CR LF. The value -32768 appears unchanged.
    EXPECT_EQ(read_file(d.file("out.txt")),
              "           1           -2\r\n       32767       -32768\r\n");
    EXPECT_NE(r.err.find("text out\nno wave header\n"), std::string::npos);

    auto bad = run_tonekit({"-text", "-bit64", "in.wav", "out.txt"}, d.path);
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("\n'out.txt': Cannot create 64bit text file.\nFatal error.\n"), std::string::npos) << bad.err;
}

TEST(Sinks, NullAndNoHeader)
{
    TempDir d;
    std::string data = ramp16(100, 1);
    write_file(d.file("in.wav"), make_wav(1, 8000, 16, 1, data));
    auto r = run_tonekit({"in.wav", "NULL"}, d.path);
    ASSERT_EQ(r.status, 0) << r.err;
    // NULL in capitals is the sink that discards its output, so no file may appear under either
    // spelling.
    EXPECT_FALSE(file_exists(d.file("NULL")));
    EXPECT_FALSE(file_exists(d.file("null")));

    auto raw = run_tonekit({"-nowavehdr", "in.wav", "out.raw"}, d.path);
    ASSERT_EQ(raw.status, 0) << raw.err;
    EXPECT_EQ(read_file(d.file("out.raw")), data);
    EXPECT_NE(raw.err.find("no wave header\n"), std::string::npos);
}

TEST(Sinks, WriteFailuresAreReported)
{
    TempDir d;
    write_file(d.file("in.wav"), make_wav(2, 44100, 16, 1, ramp16(20000, 2)));
    // On Linux a write to /dev/full fails with "No space left on device", which gives a full disk
    // without filling one.
    auto r = run_tonekit({"-nochkhdd", "in.wav", "/dev/full"}, d.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Could not write to '/dev/full': No space left on device\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Fatal error.\n"), std::string::npos);
}

TEST(Sinks, AReaderThatStopsEarlyFailsTheRun)
{
    TempDir d;
    // standard output into a pipe whose reader leaves after a few bytes
    std::string script = "'";
    script += binary_path();
    // PIPESTATUS is a bash array, so the script is run with bash and not left to the shell of
    // std::system. Its first entry is the status of the program, where $? would give that of head.
    // The output of over 31 MB is far more than a pipe holds, so writing goes on after head has
    // left.
    script += "' nosignal stdout 2>err.txt | head -c 100 >/dev/null\necho ${PIPESTATUS[0]} >status.txt\n";
    write_file(d.file("run.sh"), script);
    ASSERT_EQ(std::system(("cd '" + d.path + "' && bash run.sh").c_str()), 0);
    // Status 1 and the message show that the program met the failed write itself. Had SIGPIPE
    // ended it, bash would have reported 141.
    EXPECT_EQ(read_file(d.file("status.txt")), "1\n");
    std::string err = read_file(d.file("err.txt"));
    EXPECT_NE(err.find("\nCould not write to 'stdout': Broken pipe\nFatal error.\n"), std::string::npos) << err;
}

// A second in-place run once replaced a.bkp, the only copy of the original, with the
// once-processed file. Each run moves its input to the first free backup name and names it.
TEST(Backup, InPlaceRunsNeverReplaceABackup)
{
    TempDir d;
    const std::string original = make_wav(1, 8000, 16, 1, ramp16(500, 1));
    write_file(d.file("a.wav"), original);
    write_file(d.file("b.wav"), original);
    write_file(d.file("b.bkp"), "older file");
    struct Case {
        const char* name;
        const char* backup;
    } runs[] = {{"a.wav", "a.bkp"}, {"a.wav", "a-1.bkp"}, {"a.wav", "a-2.bkp"}, {"b.wav", "b-1.bkp"}};
    for (const Case& k : runs) {
        SCOPED_TRACE(k.backup);
        // Read before the run, because the run renames this file and puts a new one in its place.
        const std::string input = read_file(d.file(k.name));
        auto r = run_tonekit({"-vol", "0.5", k.name, k.name}, d.path);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("\nChanged input file name to \"" + std::string(k.backup) + "\"."), std::string::npos)
            << r.err;
        EXPECT_EQ(read_file(d.file(k.backup)), input);
        // Halving the volume changes the samples, so a difference proves that the name now holds
        // processed data and not the old input.
        EXPECT_NE(read_file(d.file(k.name)), input);
    }
    EXPECT_EQ(read_file(d.file("a.bkp")), original);
    EXPECT_EQ(read_file(d.file("b.bkp")), "older file");
}

TEST(Delete, InputIsDeletedOnlyAfterSuccess)
{
    TempDir d;
    write_file(d.file("in.wav"), make_wav(1, 8000, 16, 1, ramp16(10, 1)));
    // The combination of -text and -bit64 is refused, which makes a run that fails with -del set.
    // The input has to survive it, and the second run then uses the same file.
    auto fail = run_tonekit({"-del", "-text", "-bit64", "in.wav", "out.txt"}, d.path);
    EXPECT_EQ(fail.status, 1);
    EXPECT_TRUE(file_exists(d.file("in.wav")));

    auto ok = run_tonekit({"-del", "in.wav", "out.wav"}, d.path);
    ASSERT_EQ(ok.status, 0) << ok.err;
    EXPECT_FALSE(file_exists(d.file("in.wav")));
    EXPECT_NE(ok.err.find("delete : in.wav\n"), std::string::npos);
}

TEST(Timestamp, OutputGetsTheTimesOfTheInput)
{
    TempDir d;
    write_file(d.file("in.wav"), make_wav(1, 8000, 16, 1, pcm16({1, 2, 3})));
    // utimensat takes the access time first and the modification time second, so 1200000000 is the
    // value expected in st_mtim below.
    struct timespec times[2] = {{1000000000, 0}, {1200000000, 0}};  // 2001 and 2008
    ASSERT_EQ(utimensat(AT_FDCWD, d.file("in.wav").c_str(), times, 0), 0);
    auto r = run_tonekit({"-tstamp", "in.wav", "out.wav"}, d.path);
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st;
    ASSERT_EQ(stat(d.file("out.wav").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
    // The day is left out because it depends on the time zone: this moment is late on 10 January
    // in UTC and already 11 January further east.
    EXPECT_NE(r.err.find("set timestamp to: 2008/1/"), std::string::npos) << r.err;
}
