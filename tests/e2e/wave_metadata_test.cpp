// Metadata kept through a run: a broadcast WAVE from ffmpeg (bext with a time reference and a
// coding history, INFO tags) with an iXML chunk, cue markers with their labels and a chunk of
// its own added, through a gain, a cut, a rate change, head space, a shift and a split. Every
// field is read back through the test WAVE reader, the bext time reference by ffprobe too.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "test_support.h"
#include "wave_reader.h"

using tk::le32;

namespace {

using tk::sh;

std::string chunk(const std::string& id, const std::string& body)
{
    return id + le32(static_cast<uint32_t>(body.size())) + body + (body.size() % 2 ? std::string(1, '\0') : "");
}

constexpr uint64_t kTimeReference = 172800000;  // 01:00:00 at 48 kHz
const std::string kHistory = "A=ANALOGUE,M=stereo,T=Studer A80\r\n";
const std::string kIxml = "<?xml version=\"1.0\"?><BWFXML><SCENE>12</SCENE><TAKE>3</TAKE></BWFXML>";
// markers at 5.5, 15.5 and 25.5 s of the 30-second input
const uint64_t kMarks[] = {264000, 744000, 1224000};

// A cue chunk of the markers (at a rate of `rate`) and their LIST/adtl labels "m1".. "m3".
std::string markers(unsigned rate = 48000)
{
    std::string cue = le32(3), adtl = "adtl";
    for (uint32_t i = 0; i < 3; ++i) {
        const uint32_t at = static_cast<uint32_t>(kMarks[i] * rate / 48000);
        cue += le32(i + 1) + le32(at) + "data" + le32(0) + le32(0) + le32(at);
        adtl += chunk("labl", le32(i + 1) + "m" + std::to_string(i + 1) + std::string(1, '\0'));
    }
    return chunk("cue ", cue) + chunk("LIST", adtl);
}

// The BWF of 30 s at 48 kHz (or `rate`, the time reference and the markers at the same times)
// from ffmpeg, with iXML before its data and markers and a chunk "tkts" behind it; `more` gives
// ffmpeg further metadata.
void make_input(const tk::TempDir& d, unsigned rate = 48000, const std::string& more = "")
{
    ASSERT_TRUE(sh("cd " + d.path + " && ffmpeg -nostdin -y -v error -f lavfi -i 'sine=f=440:d=30:r=" +
                   std::to_string(rate) + "' -ac 2 -c:a pcm_s16le -write_bext 1 -metadata time_reference=" +
                   std::to_string(kTimeReference * rate / 48000) +
                   " -metadata coding_history='A=ANALOGUE,M=stereo,T=Studer A80' -metadata description='Take 5' "
                   "-metadata originator=Field -metadata title='My Title' -metadata artist=Someone " + more + " ff.wav"));
    const std::string ff = tk::read_file(d.file("ff.wav"));
    const tk::WaveFile w = tk::parse_wave(ff);
    ASSERT_TRUE(w.ok);
    ASSERT_NE(w.chunk("bext"), nullptr) << "ffmpeg wrote no bext";
    std::string body;
    for (const tk::WaveChunk& c : w.chunks)
        body += chunk(c.id, c.body);
    body += chunk("iXML", kIxml) + chunk("data", w.data.substr(0, static_cast<size_t>(w.data_size))) + markers(rate) +
            chunk("tkts", "kept as read");
    tk::write_file(d.file("in.wav"), "RIFF" + le32(static_cast<uint32_t>(4 + body.size())) + "WAVE" + body);
}

// The subchunks of a LIST body of `type`: id and body.
std::vector<std::pair<std::string, std::string>> list_items(const tk::WaveFile& w, const std::string& type)
{
    std::vector<std::pair<std::string, std::string>> out;
    for (const tk::WaveChunk& c : w.chunks) {
        if (c.id != "LIST" || c.body.compare(0, 4, type) != 0)
            continue;
        for (size_t at = 4; at + 8 <= c.body.size();) {
            const uint32_t size = tk::get32(c.body, at + 4);
            out.emplace_back(c.body.substr(at, 4), c.body.substr(at + 8, size));
            at += 8 + size + (size & 1u);
        }
    }
    return out;
}

struct Marker {
    uint32_t id;
    uint64_t position;
    std::string label;
};

// The markers of a file: cue points with their labels.
std::vector<Marker> markers_of(const tk::WaveFile& w)
{
    std::vector<Marker> out;
    const tk::WaveChunk* cue = w.chunk("cue ");
    if (!cue)
        return out;
    for (uint32_t i = 0; i < tk::get32(cue->body, 0); ++i)
        out.push_back(Marker{tk::get32(cue->body, 4 + 24 * i), tk::get32(cue->body, 4 + 24 * i + 20), ""});
    for (const auto& [id, body] : list_items(w, "adtl"))
        for (Marker& m : out)
            if (id == "labl" && body.size() >= 4 && m.id == tk::get32(body, 0))
                m.label = body.substr(4).c_str();
    return out;
}

// The markers of a file are `want`, in that order.
void expect_markers(const tk::WaveFile& w, const std::vector<Marker>& want)
{
    const std::vector<Marker> got = markers_of(w);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].id, want[i].id);
        EXPECT_EQ(got[i].position, want[i].position);
        EXPECT_EQ(got[i].label, want[i].label);
    }
}

}  // namespace

// Each run's file: its time reference, the markers inside it at their new places, the coding
// history with the run's line, the other chunks as they were.
TEST(WaveMetadata, BroadcastWaveThroughGainCutRateSpaceShiftAndSplit)
{
    ASSERT_TRUE(sh("command -v ffmpeg >/dev/null && command -v ffprobe >/dev/null")) << "ffmpeg is needed";
    tk::TempDir d;
    make_input(d);
    struct Case {
        std::vector<std::string> options;
        std::string file;
        uint64_t time_reference;
        std::vector<Marker> markers;
        std::string history;  // the run's line
    } cases[] = {
        {{"-vol", "0.5"}, "out.wav", kTimeReference,
         {{1, kMarks[0], "m1"}, {2, kMarks[1], "m2"}, {3, kMarks[2], "m3"}}, "A=PCM,F=48000,W=16,M=stereo,T=tonekit2\r\n"},
        {{"-cut", "10", "20"}, "out.wav", kTimeReference + 480000, {{2, kMarks[1] - 480000, "m2"}},
         "A=PCM,F=48000,W=16,M=stereo,T=tonekit2\r\n"},
        {{"-rate", "44100", "-bit24"}, "out.wav", kTimeReference / 48000 * 44100,
         {{1, kMarks[0] * 44100 / 48000, "m1"}, {2, kMarks[1] * 44100 / 48000, "m2"}, {3, kMarks[2] * 44100 / 48000, "m3"}},
         "A=PCM,F=44100,W=24,M=stereo,T=tonekit2\r\n"},
        // head space: the file's first sample is that much earlier, its markers that much later
        {{"-addspc", "1", "0"}, "out.wav", kTimeReference - 48000,
         {{1, kMarks[0] + 48000, "m1"}, {2, kMarks[1] + 48000, "m2"}, {3, kMarks[2] + 48000, "m3"}},
         "A=PCM,F=48000,W=16,M=stereo,T=tonekit2\r\n"},
        // the shift drops the first 6 s: the first marker with them
        {{"-shift", "6000"}, "out.wav", kTimeReference + 288000, {{2, kMarks[1] - 288000, "m2"}, {3, kMarks[2] - 288000, "m3"}},
         "A=PCM,F=48000,W=16,M=stereo,T=tonekit2\r\n"},
        // files of 10 s: the second holds the marker at 15.5 s
        {{"-split", "10"}, "out-001.wav", kTimeReference + 480000, {{2, kMarks[1] - 480000, "m2"}},
         "A=PCM,F=48000,W=16,M=stereo,T=tonekit2\r\n"},
        {{"-split", "10"}, "out-002.wav", kTimeReference + 960000, {{3, kMarks[2] - 960000, "m3"}},
         "A=PCM,F=48000,W=16,M=stereo,T=tonekit2\r\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.options[0] + " " + k.file);
        std::vector<std::string> args = k.options;
        args.insert(args.end(), {"in.wav", "out.wav"});
        const tk::RunResult r = tk::run_tonekit(args, d.path);
        ASSERT_EQ(r.status, 0) << r.err;
        const tk::WaveFile w = tk::parse_wave(tk::read_file(d.file(k.file)));
        ASSERT_TRUE(w.ok);
        // bext and iXML before the data; markers, their labels and the INFO tags behind it, with
        // the chunk not known here as read
        EXPECT_EQ(w.layout(), "fmt ,bext,iXML,data,cue ,LIST,LIST,tkts");
        ASSERT_NE(w.chunk("bext"), nullptr);
        const tk::BextFields b = tk::parse_bext(w.chunk("bext")->body);
        EXPECT_EQ(b.time_reference, k.time_reference);
        EXPECT_EQ(b.description, "Take 5");
        EXPECT_EQ(b.originator, "Field");
        EXPECT_EQ(b.coding_history, kHistory + k.history);
        EXPECT_EQ(tk::shell_line("ffprobe -v error -show_entries format_tags=time_reference -of csv=p=0 '" + d.file(k.file) + "'"),
                  std::to_string(k.time_reference));
        EXPECT_EQ(w.chunk("iXML")->body, kIxml);
        EXPECT_EQ(w.chunk("tkts")->body, "kept as read");
        std::string info;
        for (const tk::WaveChunk& c : w.chunks)
            if (c.id == "LIST" && c.body.compare(0, 4, "INFO") == 0)
                info = c.body;
        EXPECT_NE(info.find("INAM"), std::string::npos);
        EXPECT_NE(info.find("My Title"), std::string::npos);
        expect_markers(w, k.markers);
    }
}

// A BWF at 44.1 kHz with every bext text field, iXML, markers with labels and INFO tags through
// a gain, a cut, a split and a rate change: each output read by a chunk walker of its own
// (tests/e2e/wave_chunks.py) and by ffprobe, every field where it belongs, the time references
// and markers where the time map puts them.
TEST(WaveMetadata, EveryFieldReadsBackThroughAChunkWalkerAndFfprobe)
{
    ASSERT_TRUE(sh("command -v ffmpeg >/dev/null && command -v ffprobe >/dev/null")) << "ffmpeg is needed";
    tk::TempDir d;
    make_input(d, 44100, "-metadata originator_reference=REF1 -metadata origination_date=2026-01-02 "
                         "-metadata origination_time=03:04:05");
    const uint64_t t = kTimeReference * 44100 / 48000;  // 01:00:00
    const uint64_t m[] = {kMarks[0] * 44100 / 48000, kMarks[1] * 44100 / 48000, kMarks[2] * 44100 / 48000};
    struct File {
        std::string name;
        unsigned rate;
        uint64_t frames, time_reference;
        std::vector<std::pair<uint32_t, uint64_t>> markers;  // id, position
    };
    struct Case {
        std::vector<std::string> options;
        std::vector<File> files;
    } cases[] = {
        {{"-vol", "0.5"}, {{"out.wav", 44100, 1323000, t, {{1, m[0]}, {2, m[1]}, {3, m[2]}}}}},
        {{"-cut", "10", "20"}, {{"out.wav", 44100, 441000, t + 441000, {{2, m[1] - 441000}}}}},
        {{"-split", "5"},
         {{"out-000.wav", 44100, 220500, t, {}},
          {"out-001.wav", 44100, 220500, t + 220500, {{1, 22050}}},
          {"out-002.wav", 44100, 220500, t + 441000, {}},
          {"out-003.wav", 44100, 220500, t + 661500, {{2, 22050}}},
          {"out-004.wav", 44100, 220500, t + 882000, {}},
          {"out-005.wav", 44100, 220500, t + 1102500, {{3, 22050}}}}},
        {{"-rate", "48000"}, {{"out.wav", 48000, 1440000, kTimeReference, {{1, kMarks[0]}, {2, kMarks[1]}, {3, kMarks[2]}}}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.options[0]);
        std::vector<std::string> args = k.options;
        args.insert(args.end(), {"in.wav", "out.wav"});
        const tk::RunResult r = tk::run_tonekit(args, d.path);
        ASSERT_EQ(r.status, 0) << r.err;
        for (const File& f : k.files) {
            SCOPED_TRACE(f.name);
            const std::string read = tk::shell_output("/usr/bin/python3 '" + tk::source_path("tests/e2e/wave_chunks.py") +
                                                      "' '" + d.file(f.name) + "'");
            const std::string history = "A=ANALOGUE,M=stereo,T=Studer A80\\r\\nA=PCM,F=" + std::to_string(f.rate) +
                                        ",W=16,M=stereo,T=tonekit2\\r\\n";
            std::vector<std::string> want = {
                "chunks=fmt ,bext,iXML,data,", "rate=" + std::to_string(f.rate), "frames=" + std::to_string(f.frames),
                "bext.description=Take 5", "bext.originator=Field", "bext.originator_reference=REF1",
                "bext.origination_date=2026-01-02", "bext.origination_time=03:04:05",
                "bext.time_reference=" + std::to_string(f.time_reference), "bext.coding_history=" + history,
                "iXML=" + kIxml, "INFO.INAM=My Title", "INFO.IART=Someone",
                "ffprobe.rate=" + std::to_string(f.rate), "ffprobe.frames=" + std::to_string(f.frames),
                "ffprobe.time_reference=" + std::to_string(f.time_reference), "ffprobe.comment=Take 5",
                "ffprobe.encoded_by=Field", "ffprobe.originator_reference=REF1", "ffprobe.date=2026-01-02",
                "ffprobe.creation_time=03:04:05", "ffprobe.coding_history=" + history, "ffprobe.title=My Title",
                "ffprobe.artist=Someone"};
            for (const auto& [id, position] : f.markers) {
                want.push_back("cue." + std::to_string(id) + "=" + std::to_string(position));
                want.push_back("labl." + std::to_string(id) + "=m" + std::to_string(id));
            }
            for (const std::string& line : want)
                EXPECT_TRUE(tk::has("\n" + read, "\n" + line)) << line << "\n" << read;
            // no marker but those
            size_t cues = 0;
            for (size_t at = read.find("\ncue."); at != std::string::npos; at = read.find("\ncue.", at + 1))
                ++cues;
            EXPECT_EQ(cues, f.markers.size()) << read;
        }
    }
}

// The silence detector's drops move time: a marker inside dropped silence is dropped, those
// behind it move back, and the bext time reference of each file is that of its first sample.
// The input (8 kHz mono): 0.5 s of silence, 1 s of sound, 2 s of silence, 1 s of sound; markers
// in the head silence, the first sound, the middle of the pause, late in the pause and in the
// second sound.
TEST(WaveMetadata, SilenceTheDetectorDropsTakesItsMarkersAndMovesTheTimeReference)
{
    tk::TempDir d;
    const uint64_t t0 = 1000000;
    std::vector<int16_t> samples(36000, 0);
    for (size_t i = 0; i < samples.size(); ++i)
        if ((i >= 4000 && i < 12000) || i >= 28000)
            samples[i] = i % 2 ? -8000 : 8000;
    const uint32_t marks[] = {2000, 8000, 20000, 26000, 32000};
    std::string cue = le32(5), adtl = "adtl";
    for (uint32_t i = 0; i < 5; ++i) {
        cue += le32(i + 1) + le32(marks[i]) + "data" + le32(0) + le32(0) + le32(marks[i]);
        adtl += chunk("labl", le32(i + 1) + "m" + std::to_string(i + 1) + std::string(1, '\0'));
    }
    const std::string bext = std::string(256 + 32 + 32, '\0') + "2026-01-02" + "03:04:05" + tk::le64(t0) + tk::le16(1) +
                             std::string(64 + 190, '\0') + kHistory;
    const std::string body = chunk("fmt ", tk::le16(1) + tk::le16(1) + le32(8000) + le32(16000) + tk::le16(2) + tk::le16(16)) +
                             chunk("bext", bext) + chunk("data", tk::pcm16(samples)) + chunk("cue ", cue) +
                             chunk("LIST", adtl);
    tk::write_file(d.file("in.wav"), "RIFF" + le32(static_cast<uint32_t>(4 + body.size())) + "WAVE" + body);

    struct File {
        std::string name;
        uint64_t time_reference;
        std::vector<Marker> markers;
        uint64_t frames;
    };
    struct Case {
        const char* what;
        std::vector<std::string> options;
        std::vector<File> files;
    } cases[] = {
        {"the head silence dropped", {"-headcutting", "-40"},
         {{"out.wav", t0 + 4000, {{2, 4000, "m2"}, {3, 16000, "m3"}, {4, 22000, "m4"}, {5, 28000, "m5"}}, 32000}}},
        // split 0.5 s into the pause; the next file drops silence until the sound
        {"split, the pause dropped", {"-nosound_detail", "2", "500", "-40", "-40"},
         {{"out-000.wav", t0 + 4000, {{2, 4000, "m2"}}, 12000}, {"out-001.wav", t0 + 28000, {{5, 4000, "m5"}}, 8000}}},
        // split 0.5 s into the pause; the next file keeps 1 s of silence and drops the rest
        {"split, the pause's end dropped", {"-nosound_detail2", "1", "500", "-40", "-40", "0", "1000", "14400000"},
         {{"out-000.wav", t0, {{1, 2000, "m1"}, {2, 8000, "m2"}}, 16000},
          {"out-001.wav", t0 + 16000, {{3, 4000, "m3"}, {5, 12000, "m5"}}, 16000}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        for (const char* name : {"out.wav", "out-000.wav", "out-001.wav", "out-002.wav"})
            std::remove(d.file(name).c_str());
        std::vector<std::string> args = k.options;
        args.insert(args.end(), {"in.wav", "out.wav"});
        const tk::RunResult r = tk::run_tonekit(args, d.path);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_FALSE(tk::file_exists(d.file(k.files.size() == 1 ? "out-000.wav" : "out-002.wav")));
        for (const File& f : k.files) {
            SCOPED_TRACE(f.name);
            const tk::WaveFile w = tk::parse_wave(tk::read_file(d.file(f.name)));
            ASSERT_TRUE(w.ok);
            EXPECT_EQ(w.data_size, f.frames * 2);
            ASSERT_NE(w.chunk("bext"), nullptr);
            EXPECT_EQ(tk::parse_bext(w.chunk("bext")->body).time_reference, f.time_reference);
            expect_markers(w, f.markers);
        }
    }
}

// -nometa writes the format and the samples alone, the same samples as with the metadata kept.
TEST(WaveMetadata, NometaWritesTheSamplesAlone)
{
    ASSERT_TRUE(sh("command -v ffmpeg >/dev/null")) << "ffmpeg is needed";
    tk::TempDir d;
    make_input(d);
    ASSERT_EQ(tk::run_tonekit({"-nometa", "-vol", "0.5", "in.wav", "plain.wav"}, d.path).status, 0);
    ASSERT_EQ(tk::run_tonekit({"-vol", "0.5", "in.wav", "kept.wav"}, d.path).status, 0);
    const std::string plain = tk::read_file(d.file("plain.wav"));
    const tk::WaveFile p = tk::parse_wave(plain), k = tk::parse_wave(tk::read_file(d.file("kept.wav")));
    EXPECT_EQ(p.layout(), "fmt ,data");
    EXPECT_EQ(p.data_offset, 44u);
    EXPECT_EQ(plain.size(), 44 + p.data_size);
    EXPECT_TRUE(p.data == k.data);
}

namespace {

// The INFO tags of a file: "INAM=My Title" lines.
std::string info_of(const tk::WaveFile& w)
{
    std::string out;
    for (const auto& [id, body] : list_items(w, "INFO"))
        out += id + "=" + body.c_str() + "\n";
    return out;
}

std::string flac_tags(const tk::TempDir& d, const std::string& name)
{
    return tk::shell_output("cd " + d.path + " && metaflac --export-tags-to=- " + name);
}

}  // namespace

// Between WAVE and FLAC the tags map by name, the bext description to the comment; -meta sets
// and replaces tags and bext fields in either.
TEST(WaveMetadata, TagsMapBetweenWaveAndFlacAndMetaSetsThem)
{
    ASSERT_TRUE(sh("command -v ffmpeg >/dev/null && command -v metaflac >/dev/null")) << "ffmpeg and metaflac are needed";
    tk::TempDir d;
    make_input(d);
    ASSERT_EQ(tk::run_tonekit({"in.wav", "out.flac"}, d.path).status, 0);
    const std::string tags = flac_tags(d, "out.flac");
    for (const char* tag : {"TITLE=My Title\n", "ARTIST=Someone\n", "COMMENT=Take 5\n"})
        EXPECT_NE(tags.find(tag), std::string::npos) << tags;

    ASSERT_EQ(tk::run_tonekit({"out.flac", "back.wav"}, d.path).status, 0);
    const std::string info = info_of(tk::parse_wave(tk::read_file(d.file("back.wav"))));
    for (const char* tag : {"INAM=My Title\n", "IART=Someone\n", "ICMT=Take 5\n"})
        EXPECT_NE(info.find(tag), std::string::npos) << info;

    ASSERT_EQ(tk::run_tonekit({"-meta", "title=New", "-meta", "originator=Me", "-meta", "genre=Field", "in.wav", "set.wav"},
                              d.path).status, 0);
    const tk::WaveFile w = tk::parse_wave(tk::read_file(d.file("set.wav")));
    const std::string set = info_of(w);
    EXPECT_NE(set.find("INAM=New\n"), std::string::npos) << set;
    EXPECT_EQ(set.find("My Title"), std::string::npos) << set;
    EXPECT_NE(set.find("IGNR=Field\n"), std::string::npos) << set;
    ASSERT_NE(w.chunk("bext"), nullptr);
    EXPECT_EQ(tk::parse_bext(w.chunk("bext")->body).originator, "Me");
    EXPECT_EQ(tk::parse_bext(w.chunk("bext")->body).time_reference, kTimeReference);

    ASSERT_EQ(tk::run_tonekit({"-meta", "title=New", "out.flac", "set.flac"}, d.path).status, 0);
    EXPECT_NE(flac_tags(d, "set.flac").find("TITLE=New\n"), std::string::npos);
    EXPECT_EQ(flac_tags(d, "set.flac").find("My Title"), std::string::npos);

    // an unknown key or a word without a value is refused with the arguments, before the input
    // is read or the output touched (also in place with -del)
    const std::string no_key = " is no key of title, artist, album, date, comment, genre, tracknumber, copyright, "
                               "software, license, description, originator, originator_reference, origination_date "
                               "or origination_time.\n";
    struct Refused { const char* word; std::string message; } refused[] = {
        {"colour=red", "\n-meta: 'colour'" + no_key},
        {"colour", "\n-meta: 'colour'" + no_key},
        {"=red", "\n-meta: ''" + no_key},
        {"Title=x", "\n-meta: 'Title'" + no_key},
        {"title", "\n-meta: 'title' has no value: give it as title=value.\n"},
    };
    tk::write_file(d.file("no.wav"), "kept");
    const std::string input = tk::read_file(d.file("in.wav"));
    for (const Refused& k : refused) {
        SCOPED_TRACE(k.word);
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"-meta", "title=ok", "-meta", k.word, "in.wav", "no.wav"},
              std::vector<std::string>{"-del", "-meta", k.word, "in.wav", "in.wav"}}) {
            const tk::RunResult r = tk::run_tonekit(args, d.path);
            EXPECT_EQ(r.status, 1);
            EXPECT_TRUE(tk::has(r.err, k.message + "Fatal error.\n")) << r.err;
            EXPECT_FALSE(tk::has(r.err, "input:")) << r.err;
            EXPECT_EQ(tk::read_file(d.file("no.wav")), "kept");
            EXPECT_TRUE(tk::read_file(d.file("in.wav")) == input);
        }
    }
}

// -bext_loudness: the bext keeps its fields and gets version 2 with the loudness of the file as
// the information mode measures it; an input without bext gets one.
TEST(WaveMetadata, BextLoudnessHoldsTheMeasuredLoudness)
{
    ASSERT_TRUE(sh("command -v ffmpeg >/dev/null")) << "ffmpeg is needed";
    tk::TempDir d;
    make_input(d);
    ASSERT_TRUE(sh("cd " + d.path + " && sox -n -r 44100 -c 2 -b 16 plain.wav synth 5 pinknoise vol 0.3"));
    for (const char* input : {"in.wav", "plain.wav"}) {
        SCOPED_TRACE(input);
        const tk::RunResult r = tk::run_tonekit({"-bext_loudness", "-vol", "0.5", input, "out.wav"}, d.path);
        ASSERT_EQ(r.status, 0) << r.err;
        const tk::WaveFile w = tk::parse_wave(tk::read_file(d.file("out.wav")));
        ASSERT_NE(w.chunk("bext"), nullptr);
        const tk::BextFields b = tk::parse_bext(w.chunk("bext")->body);
        EXPECT_EQ(b.version, 2);
        const tk::RunResult info = tk::run_tonekit({"-info", "out.wav"}, d.path);
        const size_t at = info.err.find("loudness: I = ");
        ASSERT_NE(at, std::string::npos) << info.err;
        const double lufs = std::atof(info.err.c_str() + at + 14);
        EXPECT_NEAR(b.loudness_value / 100.0, lufs, 0.011);
        const size_t tp = info.err.find("true peak = ", at);
        ASSERT_NE(tp, std::string::npos);
        EXPECT_NEAR(b.max_true_peak / 100.0, std::atof(info.err.c_str() + tp + 12), 0.011);
        EXPECT_NE(b.loudness_range, 0x7FFF);
        EXPECT_EQ(b.max_momentary, 0x7FFF) << "not measured";
        if (std::string(input) == "in.wav") {
            EXPECT_EQ(b.description, "Take 5");
            EXPECT_EQ(b.time_reference, kTimeReference);
        }
    }
}
