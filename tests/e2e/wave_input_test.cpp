// WAVE files from other writers, read through a file name, standard input and a pipe path.
// The fixtures are made here with ffmpeg and sox (test dependencies) or built byte by byte;
// sox's own decoding of each file is the reference for the samples.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"
#include "wave_reader.h"

using tk::le16;
using tk::le32;
using tk::le64;

namespace {

using tk::sh;

bool have_tools() { return sh("command -v sox >/dev/null && command -v ffmpeg >/dev/null"); }

// The size field counts the body alone. A body of "data!" gets size 5 but takes 14 bytes in the
// file: 4 for the id, 4 for the size, 5 of text and 1 pad byte. A reader that forgets the pad byte
// looks for the next id one byte too early.
std::string chunk(const std::string& id, const std::string& body)
{
    std::string c = id + le32(static_cast<uint32_t>(body.size())) + body;
    if (body.size() % 2)
        c += '\0';
    return c;
}

// The size leaves out "RIFF" and the size field itself but counts the 4 bytes of "WAVE". With the
// 24-byte format chunk and 8000 bytes of samples it is 4 + 24 + 8008 = 8036.
std::string riff(const std::string& chunks) { return "RIFF" + le32(static_cast<uint32_t>(4 + chunks.size())) + "WAVE" + chunks; }

// 16-bit stereo at 8000 Hz.
std::string fmt_chunk() { return chunk("fmt ", le16(1) + le16(2) + le32(8000) + le32(32000) + le16(4) + le16(16)); }

// The samples of our own output file.
std::string data_of(const std::string& wav) { return tk::wave_data(wav); }

struct Fixture {
    const char* name;
    std::string make;  // shell command run in the folder, or empty for `bytes`
    std::string bytes;
};

// Writes `bytes` into the FIFO `path` once a reader has opened it; gives up after a few seconds.
void feed_fifo(const std::string& path, const std::string& bytes)
{
    int fd = -1;
    for (int i = 0; i < 500 && fd < 0; ++i) {
        // Opening a FIFO for writing without blocking fails as long as nobody reads it, so the
        // loop can retry and give up after 500 tries of 10 ms. A blocking open would hang the
        // thread, and with it the join in the test, if the program never opened the FIFO.
        fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (fd < 0)
        return;
    // Back to blocking writes. Otherwise a full pipe would make write() fail, and the loop below
    // would stop there and cut the input short.
    fcntl(fd, F_SETFL, 0);
    size_t done = 0;
    while (done < bytes.size()) {
        // write() may take fewer bytes than offered, so `done` marks where the next call goes on.
        ssize_t k = write(fd, bytes.data() + done, bytes.size() - done);
        if (k <= 0)
            break;
        done += static_cast<size_t>(k);
    }
    // Closing the only writing end is what lets the reader see the end of the stream.
    close(fd);
}

}  // namespace

TEST(WaveInput, FilesOfOtherWritersDecodeLikeSoxThroughFileStdinAndPipePath)
{
    ASSERT_TRUE(have_tools()) << "sox and ffmpeg are needed (scripts/build-packages)";
    tk::TempDir d;
    // Two different tones, so that a swapped or shifted channel shows.
    ASSERT_TRUE(sh("cd " + d.path + " && ffmpeg -nostdin -y -v error -f lavfi -i 'aevalsrc=0.5*sin(2*PI*440*t)|0.3*sin(2*PI*1000*t)"
                   ":s=8000:d=0.25' -c:a pcm_s16le src.wav && sox src.wav -t raw src.raw"));
    const std::string pcm = tk::read_file(d.file("src.raw"));
    ASSERT_EQ(pcm.size(), 8000u);
    const std::string list = chunk("LIST", "INFOICMT" + le32(5) + std::string("data\0", 5) + std::string(1, '\0'));

    const std::string ff = "ffmpeg -nostdin -y -v error -i src.wav -c:a pcm_s16le ";
    Fixture fixtures[] = {
        {"ffmpeg default (LIST/ISFT)", ff + "out.wav", ""},
        {"ffmpeg with a comment 'data'", ff + "-metadata comment=data out.wav", ""},
        {"ffmpeg broadcast WAVE (bext)", ff + "-write_bext 1 out.wav", ""},
        {"ffmpeg RF64", ff + "-rf64 always out.wav", ""},
        {"ffmpeg to a pipe (sizes unknown)", ff + "-f wav pipe:1 > out.wav", ""},
        {"sox 24-bit (extensible)", "sox src.wav -b 24 out.wav", ""},
        {"sox 32-bit float", "sox src.wav -e floating-point -b 32 out.wav", ""},
        {"JUNK of 4096 bytes", "", riff(chunk("JUNK", std::string(4096, '\0')) + fmt_chunk() + chunk("data", pcm))},
        {"odd-sized chunk, pad byte, trailing LIST", "",
         riff(fmt_chunk() + chunk("note", "data!") + chunk("data", pcm) + list)},
        {"our own 64-byte layout with tkxh", "",
         "RIFF" + le32(static_cast<uint32_t>(56 + pcm.size())) + "WAVE" + fmt_chunk() + "tkxh" + le32(12) +
             le64(pcm.size()) + le32(0) + "data" + le32(static_cast<uint32_t>(pcm.size())) + pcm + list},
    };
    for (const Fixture& f : fixtures) {
        SCOPED_TRACE(f.name);
        if (!f.make.empty())
            ASSERT_TRUE(sh("cd " + d.path + " && " + f.make));
        else
            tk::write_file(d.file("out.wav"), f.bytes);
        ASSERT_TRUE(sh("cd " + d.path + " && sox -V1 out.wav -t raw want.raw"));
        const std::string want = tk::read_file(d.file("want.raw"));
        ASSERT_FALSE(want.empty());
        const std::string in = tk::read_file(d.file("out.wav"));
        const tk::WaveFile parsed = tk::parse_wave(in);
        const bool trailing = !parsed.chunks.empty() && parsed.chunks.back().after_data;

        auto r = tk::run_tonekit({"-silent", "-noextrahdr", "out.wav", "file.wav"}, d.path);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string by_file = tk::read_file(d.file("file.wav"));
        EXPECT_TRUE(data_of(by_file) == want);
        EXPECT_EQ(tk::parse_wave(by_file).data_size, want.size());

        for (const char* name : {"-", "/dev/stdin"}) {
            SCOPED_TRACE(name);
            tk::RunSpec s;
            s.args = {"-silent", "-noextrahdr", name, "stream.wav"};
            s.stdin_data = in;
            s.cwd = d.path;
            auto p = tk::run_tonekit(s);
            ASSERT_EQ(p.status, 0) << p.err;
            // a stream's chunks behind its data are not reached before its samples are: the
            // output keeps only those before
            if (trailing)
                EXPECT_TRUE(data_of(tk::read_file(d.file("stream.wav"))) == want);
            else
                EXPECT_TRUE(tk::read_file(d.file("stream.wav")) == by_file);
        }
    }
}

TEST(WaveInput, FifoIsReadAsAStreamLikeStandardInput)
{
    tk::TempDir d;
    const std::string pcm = tk::pcm16({100, -100, 2000, -2000, 300, 30, -5, 5});
    // A FIFO cannot seek, so the 300 bytes before the samples have to be read past, and the chunk
    // after them must not reach the output.
    const std::string wav = riff(fmt_chunk() + chunk("LIST", std::string(300, 'x')) + chunk("data", pcm) +
                                 chunk("LIST", "INFOtail"));
    const std::string fifo = d.file("in.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The feeder needs its own thread: it can open the FIFO only while the program, started on the
    // next line, has it open for reading.
    std::thread writer(feed_fifo, fifo, wav);
    // The end of a stream cannot be foreseen: like standard input, a FIFO drops the fade-out.
    auto r = tk::run_tonekit({"-noextrahdr", "-fout", "1", "in.fifo", "out.wav"}, d.path);
    // Joined before the first ASSERT below, because a failed ASSERT returns from the test and
    // destroying a thread that is still joinable ends the whole process.
    writer.join();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("input file: in.fifo\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("endless mode\n"), std::string::npos);
    // Equal samples prove that the requested fade-out was not applied.
    EXPECT_TRUE(data_of(tk::read_file(d.file("out.wav"))) == pcm);
}

TEST(WaveInput, InformationModeOnAStreamOfUnknownSizeReadsToItsEnd)
{
    tk::TempDir d;
    const std::string pcm = tk::pcm16({16384, -8192, 16384, -8192});
    // what a writer that cannot seek back leaves: both sizes 0xFFFFFFFF
    const std::string wav =
        "RIFF" + le32(0xFFFFFFFFu) + "WAVE" + fmt_chunk() + "data" + le32(0xFFFFFFFFu) + pcm;
    tk::RunSpec s;
    s.args = {"-info", "-"};
    s.stdin_data = wav;
    auto r = tk::run_tonekit(s);
    ASSERT_EQ(r.status, 0) << r.err;
    // The peak is a magnitude relative to 32767: 16384 / 32767 = 0.500015, which is -6.0203 dB and
    // prints as -6.020. Dividing by 32768 would give -6.021. The negative right channel gives
    // 0.250 in the same way.
    EXPECT_NE(r.err.find("peak: L = -6.020 dB ( 0.500), R = -12.041 dB ( 0.250)\n"), std::string::npos) << r.err;
}

// A file whose header leaves the sizes open (as ffmpeg writes into a pipe, saved to a file, or
// with sizes of 0) holds the whole frames behind its data offset: the report shows its length,
// a fade-out and a cut from the tail work, -info reads all of it, each run giving what the same
// samples in a file of real sizes give. The same bytes on standard input are read to their end.
TEST(WaveInput, StreamingSizesInAFileTakeTheLengthOfTheFile)
{
    ASSERT_TRUE(have_tools()) << "sox and ffmpeg are needed (scripts/build-packages)";
    tk::TempDir d;
    ASSERT_TRUE(sh("cd " + d.path + " && ffmpeg -nostdin -y -v error -f lavfi -i 'aevalsrc=0.5*sin(2*PI*440*t)|0.3*sin(2*PI*1000*t)"
                   ":s=8000:d=1' -c:a pcm_s16le -f wav - > ff.wav && sox ff.wav -t raw src.raw"));
    const std::string pcm = tk::read_file(d.file("src.raw"));
    ASSERT_EQ(pcm.size(), 32000u);
    const std::string ff = tk::read_file(d.file("ff.wav"));
    ASSERT_EQ(ff.substr(4, 4), le32(0xFFFFFFFFu));
    const size_t data_at = ff.find("data" + le32(0xFFFFFFFFu));
    ASSERT_NE(data_at, std::string::npos);
    // the same header with sizes of 0, and a RIFF size of the header alone; a part frame at the end
    std::string zero = ff;
    zero.replace(4, 4, le32(0));
    zero.replace(data_at + 4, 4, le32(0));
    std::string header_only = ff;
    header_only.replace(4, 4, le32(static_cast<uint32_t>(data_at)));
    header_only.replace(data_at + 4, 4, le32(0));
    header_only += "xy";
    tk::write_file(d.file("zero.wav"), zero);
    tk::write_file(d.file("header.wav"), header_only);
    tk::write_file(d.file("ref.wav"), riff(fmt_chunk() + chunk("data", pcm)));

    const std::vector<std::vector<std::string>> runs = {
        {}, {"-fout", "0.25"}, {"-cuttail", "0.1", "0.2"}, {"-cut", "0.5", "2"}, {"-fin", "0.1", "-vol", "0.5"}};
    for (const char* name : {"ff.wav", "zero.wav", "header.wav"}) {
        SCOPED_TRACE(name);
        for (const auto& options : runs) {
            SCOPED_TRACE(options.empty() ? std::string("copy") : options[0]);
            auto run = [&](const std::string& in, const std::string& out) {
                std::vector<std::string> args = {"-nometa", "-noextrahdr"};
                args.insert(args.end(), options.begin(), options.end());
                args.insert(args.end(), {in, out});
                return tk::run_tonekit(args, d.path);
            };
            auto want = run("ref.wav", "want.wav");
            ASSERT_EQ(want.status, 0) << want.err;
            auto got = run(name, "got.wav");
            ASSERT_EQ(got.status, 0) << got.err;
            EXPECT_TRUE(tk::has(got.err, "data size = 32000 byte, time = 1.00 sec \n")) << got.err;
            EXPECT_FALSE(tk::has(got.err, "switched off")) << got.err;
            EXPECT_TRUE(tk::read_file(d.file("got.wav")) == tk::read_file(d.file("want.wav")));
        }
        auto info = tk::run_tonekit({"-info", name, "ref.wav"}, d.path);
        ASSERT_EQ(info.status, 0) << info.err;
        const size_t second = info.err.find("ref.wav");
        ASSERT_NE(second, std::string::npos) << info.err;
        const size_t peak = info.err.find("peak: L");
        ASSERT_LT(peak, second) << info.err;
        EXPECT_NE(info.err.find(info.err.substr(peak, info.err.find('\n', peak) - peak), second), std::string::npos)
            << info.err;
    }
    // on standard input the same bytes are read to their end
    for (const std::string& bytes : {ff, zero}) {
        tk::RunSpec s;
        s.args = {"-silent", "-nometa", "-noextrahdr", "-", "stream.wav"};
        s.stdin_data = bytes;
        s.cwd = d.path;
        auto p = tk::run_tonekit(s);
        ASSERT_EQ(p.status, 0) << p.err;
        EXPECT_TRUE(data_of(tk::read_file(d.file("stream.wav"))) == pcm);
    }
}

TEST(WaveInput, BrokenHeadersFailWithTheReaderMessage)
{
    tk::TempDir d;
    const std::string pcm = tk::pcm16({1, 2, 3, 4});
    // by its name, a file that does not start as WAVE is a sound file of another format
    const char* kUnknown = "The format of 'bad.wav' is unknown: it is neither WAVE nor a sound file this program reads.\n";
    struct Case { const char* what; std::string bytes; const char* message; const char* file_message = nullptr; } cases[] = {
        {"no data chunk", riff(fmt_chunk() + chunk("LIST", "INFOdata")), "Wave header may be broken.\n"},
        {"chunk running past the end", riff(fmt_chunk() + "JUNK" + le32(100000) + chunk("data", pcm)),
         "Wave header may be broken.\n"},
        {"RF64 truncated in ds64", "RF64" + le32(0xFFFFFFFFu) + "WAVE" + "ds64" + le32(28) + le64(0),
         "Wave header may be broken.\n"},
        {"not RIFF at the start", " RIFF" + le32(100) + "WAVE" + fmt_chunk() + chunk("data", pcm),
         "Could not find 'RIFF'. This is not wave file.\n", kUnknown},
    };
    for (auto& k : cases) {
        SCOPED_TRACE(k.what);
        tk::write_file(d.file("bad.wav"), k.bytes);
        // the reader's message after the name of the input (a message naming it already stays)
        const std::string tail = std::string("input: \n'stdin': ") + k.message + "Fatal error.\n";
        const std::string file_tail =
            std::string("input: \n") + (k.file_message ? k.file_message : "'bad.wav': " + std::string(k.message)) +
            "Fatal error.\n";
        auto r = tk::run_tonekit({"bad.wav", "out.wav"}, d.path);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(file_tail), std::string::npos) << r.err;
        tk::RunSpec s;
        s.args = {"-", "out.wav"};
        s.stdin_data = k.bytes;
        s.cwd = d.path;
        auto p = tk::run_tonekit(s);
        EXPECT_EQ(p.status, 1);
        EXPECT_NE(p.err.find(tail), std::string::npos) << p.err;
    }
}

// G.711 input decodes as sox decodes it: every A-law and mu-law code, and sox's own files
// (an 18-byte format chunk and a "fact" chunk, stereo) through a volume change. The output is
// 16-bit integers unless another depth is asked for.
TEST(WaveInput, G711CodesDecodeLikeSox)
{
    ASSERT_TRUE(have_tools()) << "sox and ffmpeg are needed (scripts/build-packages)";
    tk::TempDir d;
    // One sample for each possible byte value, so position i in the decoded output belongs to code
    // i.
    std::string codes;
    for (int i = 0; i < 256; ++i)
        codes += static_cast<char>(i);
    // The WAVE format tags 6 and 7 stand for A-law and mu-law.
    for (unsigned tag : {6u, 7u}) {
        SCOPED_TRACE(tag);
        tk::write_file(d.file("codes.wav"), tk::make_wav(1, 8000, 8, tag, codes));
        ASSERT_TRUE(sh("cd " + d.path + " && sox -V1 codes.wav -t raw -e signed-integer -b 16 want.raw"));
        const std::string want = tk::read_file(d.file("want.raw"));
        ASSERT_EQ(want.size(), 512u);
        for (const char* depth : {"", "-bit16"}) {
            std::vector<std::string> args = {"-silent", "codes.wav", "out.wav"};
            // For the empty entry no argument is passed at all, which tests the default depth.
            if (*depth)
                args.insert(args.begin(), depth);
            auto r = tk::run_tonekit(args, d.path);
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_NE(r.err.find("\noutput: tag = 1, 1 ch, 8000 Hz, 16 bit\n"), std::string::npos) << r.err;
            EXPECT_TRUE(tk::checked_data_of(d.file("out.wav")) == want);
        }
    }

    for (const char* encoding : {"a-law", "u-law"}) {
        SCOPED_TRACE(encoding);
        ASSERT_TRUE(sh("cd " + d.path + " && sox -V1 -n -r 8000 -c 2 -e " + encoding +
                       " g.wav synth 1 sine 440 sine 1000 gain -3"));
        ASSERT_TRUE(sh("cd " + d.path + " && sox -V1 g.wav -t raw -e signed-integer -b 16 g.raw"));
        auto r = tk::run_tonekit({"-silent", "-vol", "0.5", "g.wav", "out.wav"}, d.path);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<int16_t> got = tk::unpack16(tk::checked_data_of(d.file("out.wav")));
        const std::vector<int16_t> full = tk::unpack16(tk::read_file(d.file("g.raw")));
        // The loop below indexes `full` by the length of `got`, so the sizes must agree first. 1 s
        // of stereo at 8000 Hz makes 16000 samples.
        ASSERT_EQ(got.size(), full.size());
        ASSERT_EQ(got.size(), 16000u);
        size_t differing = 0;
        for (size_t i = 0; i < got.size(); ++i)
            differing += got[i] != full[i] / 2;  // G.711 values are even: halving is exact
        EXPECT_EQ(differing, 0u);
    }
}

// Encodings other than integer, float and G.711 samples that libsndfile cannot read either are
// refused, naming the format tag, whether the file comes from ffmpeg or is built byte by byte;
// so is an encoding libsndfile reads when it comes through standard input, which only the WAVE
// reader reads.
TEST(WaveInput, CompressedEncodingsAreRefusedByTheirTag)
{
    ASSERT_TRUE(have_tools()) << "sox and ffmpeg are needed (scripts/build-packages)";
    tk::TempDir d;
    const std::string ffmpeg = "ffmpeg -nostdin -y -v error -f lavfi -i sine=d=0.1:r=8000 -f wav -c:a ";
    struct Case {
        const char* name;
        std::string make;  // shell command run in the folder, or empty for `bytes`
        std::string bytes;
        const char* message;
        bool from_stdin = false;
    } cases[] = {
        {"G.726 ADPCM", ffmpeg + "adpcm_g726 out.wav", "", "Format tag 69 is not supported.\n"},
        {"Yamaha ADPCM", ffmpeg + "adpcm_yamaha out.wav", "", "Format tag 32 is not supported.\n"},
        {"a tag without a name", "",
         riff(chunk("fmt ", le16(0x1234) + le16(1) + le32(8000) + le32(16000) + le16(2) + le16(16)) +
              chunk("data", std::string(8, '\0'))),
         "Format tag 4660 is not supported.\n"},
        {"IMA ADPCM through standard input", "sox -V1 -n -r 8000 -c 1 -e ima-adpcm out.wav synth 0.1 sine 440", "",
         "Format tag 17 (IMA ADPCM) is not supported.\n", true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        if (!k.make.empty())
            ASSERT_TRUE(sh("cd " + d.path + " && " + k.make));
        else
            tk::write_file(d.file("out.wav"), k.bytes);
        tk::RunSpec job;
        job.args = {k.from_stdin ? "-" : "out.wav", "o.wav"};
        job.cwd = d.path;
        if (k.from_stdin)
            job.stdin_data = tk::read_file(d.file("out.wav"));
        auto r = tk::run_tonekit(job);
        EXPECT_EQ(r.status, 1);
        const std::string named = std::string("'") + (k.from_stdin ? "stdin" : "out.wav") + "': ";
        EXPECT_NE(r.err.find("input: \n" + named + k.message + "Fatal error.\n"), std::string::npos) << r.err;
    }
}

// ADPCM and GSM 6.10 WAVE files, which the WAVE reader refuses, are read through libsndfile:
// the report names the codec and the output holds the 16-bit samples sox decodes, as input,
// as mixing file and in information mode. A GSM file of an odd number of blocks, whose writer
// counts the pad byte into its data chunk, decodes to its whole blocks as sox does; a file cut
// short is processed as far as it goes and reported. MPEG audio in WAVE decodes too.
TEST(WaveInput, CompressedEncodingsThatLibsndfileReadsDecodeLikeSox)
{
    ASSERT_TRUE(have_tools()) << "sox and ffmpeg are needed (scripts/build-packages)";
    tk::TempDir d;
    struct Case {
        const char* encoding;  // sox's name
        const char* codec;     // as the report names it
        int channels;
        int rate;
        const char* seconds;
    } cases[] = {
        {"ima-adpcm", "IMA ADPCM", 1, 8000, "0.3"},
        {"ima-adpcm", "IMA ADPCM", 2, 44100, "0.5"},
        {"ms-adpcm", "Microsoft ADPCM", 1, 8000, "0.3"},
        {"ms-adpcm", "Microsoft ADPCM", 2, 44100, "0.5"},
        {"gsm-full-rate", "GSM 6.10", 1, 8000, "0.1"},  // 2.5 blocks of samples: 3 blocks and a pad byte
        {"gsm-full-rate", "GSM 6.10", 1, 8000, "0.6"},
    };
    for (const Case& k : cases) {
        const std::string what = std::string(k.encoding) + ", " + std::to_string(k.channels) + " ch, " + k.seconds + " s";
        SCOPED_TRACE(what);
        ASSERT_TRUE(sh("cd " + d.path + " && sox -V1 -n -r " + std::to_string(k.rate) + " -c " +
                       std::to_string(k.channels) + " -e " + k.encoding + " in.wav synth " + k.seconds +
                       " sine 440 sine 1000 gain -9 && sox -V1 in.wav -e signed -b 16 ref.wav && "
                       "sox -V1 ref.wav -t raw ref.raw"));
        const std::string want = tk::read_file(d.file("ref.raw"));
        ASSERT_FALSE(want.empty());

        auto r = tk::run_tonekit({"-noextrahdr", "in.wav", "out.wav"}, d.path);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find(std::string("input file: in.wav (WAVE, ") + k.codec + ")\n"), std::string::npos) << r.err;
        EXPECT_TRUE(tk::checked_data_of(d.file("out.wav")) == want);

        // as the mixing file the same as its samples in 16-bit WAVE, and measured
        for (const char* mixed : {"in.wav", "ref.wav"}) {
            auto m = tk::run_tonekit(
                {"-noextrahdr", "-mixfile", "0.5", "1", "0", "0", mixed, "ref.wav", std::string("mixed-") + mixed},
                d.path);
            ASSERT_EQ(m.status, 0) << m.err;
        }
        EXPECT_TRUE(tk::checked_data_of(d.file("mixed-in.wav")) == tk::checked_data_of(d.file("mixed-ref.wav")));
        auto info = tk::run_tonekit({"-info", "in.wav"}, d.path);
        EXPECT_EQ(info.status, 0) << info.err;
        EXPECT_NE(info.err.find("peak: L = "), std::string::npos) << info.err;

        // cut in the middle of its data: the front part and the notice
        const std::string whole = tk::read_file(d.file("in.wav"));
        tk::write_file(d.file("cut.wav"), whole.substr(0, whole.size() / 2));
        auto c = tk::run_tonekit({"-noextrahdr", "cut.wav", "out.wav"}, d.path);
        ASSERT_EQ(c.status, 0) << c.err;
        EXPECT_NE(c.err.find("Input is shorter than its header says: "), std::string::npos) << c.err;
        const std::string front = tk::checked_data_of(d.file("out.wav"));
        EXPECT_GT(front.size(), 0u);
        EXPECT_LT(front.size(), want.size());
        EXPECT_TRUE(front == want.substr(0, front.size()));
    }

    // MPEG audio in WAVE, which sox does not read: the length ffmpeg decodes
    ASSERT_TRUE(sh("cd " + d.path + " && ffmpeg -nostdin -y -v error -f lavfi -i sine=d=0.5 -c:a libmp3lame -f wav "
                   "mp3.wav && ffmpeg -nostdin -y -v error -i mp3.wav -f s16le mp3.raw"));
    auto r = tk::run_tonekit({"-noextrahdr", "mp3.wav", "out.wav"}, d.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("input file: mp3.wav (WAVE, MPEG Layer III)\n"), std::string::npos) << r.err;
    EXPECT_EQ(tk::checked_data_of(d.file("out.wav")).size(), tk::read_file(d.file("mp3.raw")).size());
}
