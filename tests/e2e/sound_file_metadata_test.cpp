// Tags and markers between WAVE and the containers libsndfile writes and reads (AIFF, CAF, Ogg
// Vorbis, Opus, MP3) and FLAC: ffprobe and metaflac read what the outputs hold, and the outputs
// read back into WAVE keep it; -nometa writes none of it and -meta lands in every container.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "test_support.h"
#include "wave_reader.h"

namespace {

using tk::le32;
using tk::sh;

std::string chunk(const std::string& id, const std::string& body)
{
    return id + le32(static_cast<uint32_t>(body.size())) + body + std::string(body.size() & 1u, '\0');
}

// `wav` with `chunks` behind its data, its RIFF size set for them.
std::string with_chunks(std::string wav, const std::string& chunks)
{
    wav += chunks;
    return wav.replace(4, 4, le32(static_cast<uint32_t>(wav.size() - 8)));
}

// A 3-second stereo tone at 48 kHz (every container takes the rate) with INFO tags.
void make_tagged_wave(const tk::TempDir& d)
{
    ASSERT_TRUE(sh("cd " + d.path + " && sox -n -r 48000 -c 2 -b 16 plain.wav synth 3 sine 440 vol 0.3"));
    const std::string info = "INFO" + chunk("INAM", std::string("The Title") + '\0') +
                             chunk("IART", std::string("An Artist") + '\0') +
                             chunk("ICMT", std::string("A comment") + '\0') +
                             chunk("ICRD", std::string("2024-01-02") + '\0');
    tk::write_file(d.file("in.wav"), with_chunks(tk::read_file(d.file("plain.wav")), chunk("LIST", info)));
}

std::string lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The tags ffprobe reads of a file, of the format and its streams: "title=The Title" lines, the
// names in lower case.
std::string probed_tags(const tk::TempDir& d, const std::string& name)
{
    const std::string text = tk::shell_output("cd " + d.path + " && ffprobe -v error -show_format -show_streams " +
                                              "-of default=noprint_wrappers=1 " + name + " | grep '^TAG:'");
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = std::min(text.find('\n', at), text.size());
        const std::string line = text.substr(at + 4, end - at - 4);
        const size_t eq = line.find('=');
        out += lower(line.substr(0, eq)) + line.substr(eq) + "\n";
        at = end + 1;
    }
    return out;
}

// The INFO tags of a WAVE file: "INAM=The Title" lines.
std::string info_tags(const tk::TempDir& d, const std::string& name)
{
    const tk::WaveFile w = tk::parse_wave(tk::read_file(d.file(name)));
    std::string out;
    for (const tk::WaveChunk& c : w.chunks) {
        if (c.id != "LIST" || c.body.compare(0, 4, "INFO") != 0)
            continue;
        for (size_t at = 4; at + 8 <= c.body.size();) {
            const uint32_t size = tk::get32(c.body, at + 4);
            out += c.body.substr(at, 4) + "=" + c.body.substr(at + 8, size).c_str() + "\n";
            at += 8 + size + (size & 1u);
        }
    }
    return out;
}

struct Container {
    const char* ext;
    // what it holds of the tags: ffprobe's lines, then the INFO tags read back
    std::vector<std::string> probed, info;
};

}  // namespace

TEST(SoundFileMetadata, TagsOfAWaveGoIntoEveryContainerAndBack)
{
    ASSERT_TRUE(sh("command -v sox >/dev/null && command -v ffprobe >/dev/null")) << "sox and ffprobe are needed";
    tk::TempDir d;
    make_tagged_wave(d);
    const std::vector<std::string> all = {"INAM=The Title", "IART=An Artist", "ICMT=A comment", "ICRD=2024-01-02"};
    // AIFF holds no date in libsndfile's chunks, ID3 only the year
    const Container containers[] = {
        {"aiff", {"title=The Title", "author=An Artist", "comment=A comment"},
         {"INAM=The Title", "IART=An Artist", "ICMT=A comment"}},
        {"caf", {"title=The Title", "artist=An Artist", "comment=A comment", "date=2024-01-02"}, all},
        {"ogg", {"title=The Title", "artist=An Artist", "comment=A comment", "date=2024-01-02"}, all},
        {"opus", {"title=The Title", "artist=An Artist", "comment=A comment", "date=2024-01-02"}, all},
        {"mp3", {"title=The Title", "artist=An Artist", "comment=A comment", "date=2024"},
         {"INAM=The Title", "IART=An Artist", "ICMT=A comment", "ICRD=2024"}},
    };
    for (const Container& c : containers) {
        SCOPED_TRACE(c.ext);
        const std::string out = std::string("o.") + c.ext, back = std::string("back_") + c.ext + ".wav";
        const tk::RunResult r = tk::run_tonekit({"in.wav", out}, d.path);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string probed = probed_tags(d, out);
        for (const std::string& tag : c.probed)
            EXPECT_TRUE(tk::has(probed, tag + "\n")) << tag << " in\n" << probed;
        ASSERT_EQ(tk::run_tonekit({"-quiet", out, back}, d.path).status, 0);
        const std::string info = info_tags(d, back);
        for (const std::string& tag : c.info)
            EXPECT_TRUE(tk::has(info, tag + "\n")) << tag << " in\n" << info;

        // -nometa: none of them; -meta: the one it sets, beside the others
        ASSERT_EQ(tk::run_tonekit({"-quiet", "-nometa", "in.wav", out}, d.path).status, 0);
        EXPECT_FALSE(tk::has(probed_tags(d, out), "The Title")) << probed_tags(d, out);
        ASSERT_EQ(tk::run_tonekit({"-quiet", "-meta", "title=Another", "in.wav", out}, d.path).status, 0);
        EXPECT_TRUE(tk::has(probed_tags(d, out), "title=Another\n")) << probed_tags(d, out);
        EXPECT_TRUE(tk::has(probed_tags(d, out), "=An Artist\n")) << probed_tags(d, out);
    }
}

TEST(SoundFileMetadata, StringsOfAnAiffGoIntoFlacComments)
{
    ASSERT_TRUE(sh("command -v sox >/dev/null && command -v metaflac >/dev/null")) << "sox and metaflac are needed";
    tk::TempDir d;
    ASSERT_TRUE(sh("cd " + d.path + " && sox -n -r 44100 -c 2 -b 16 plain.aiff synth 2 sine 440 vol 0.3"));
    // NAME, AUTH and ANNO chunks behind the sound data (big-endian sizes, even lengths)
    const auto be = [](const std::string& id, const std::string& text) {
        const auto n = static_cast<uint32_t>(text.size());
        std::string size{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                         static_cast<char>(n)};
        return id + size + text + std::string(n & 1u, '\0');
    };
    std::string aiff = tk::read_file(d.file("plain.aiff")) + be("NAME", "Aiff Title") + be("AUTH", "Aiff Author") +
                       be("ANNO", "Aiff note");
    const auto form = static_cast<uint32_t>(aiff.size() - 8);
    aiff.replace(4, 4, std::string{static_cast<char>(form >> 24), static_cast<char>(form >> 16),
                                   static_cast<char>(form >> 8), static_cast<char>(form)});
    tk::write_file(d.file("in.aiff"), aiff);

    const tk::RunResult r = tk::run_tonekit({"in.aiff", "out.flac"}, d.path);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string tags = tk::shell_output("cd " + d.path + " && metaflac --export-tags-to=- out.flac");
    EXPECT_TRUE(tk::has(tags, "TITLE=Aiff Title\n")) << tags;
    EXPECT_TRUE(tk::has(tags, "ARTIST=Aiff Author\n")) << tags;
    EXPECT_TRUE(tk::has(tags, "COMMENT=Aiff note\n")) << tags;
    EXPECT_TRUE(tk::flac_accepts(d.file("out.flac")));
    // and into a WAVE output's INFO tags
    ASSERT_EQ(tk::run_tonekit({"-quiet", "in.aiff", "out.wav"}, d.path).status, 0);
    EXPECT_EQ(info_tags(d, "out.wav"), "INAM=Aiff Title\nIART=Aiff Author\nICMT=Aiff note\n");
    ASSERT_EQ(tk::run_tonekit({"-quiet", "-nometa", "in.aiff", "plain.wav"}, d.path).status, 0);
    EXPECT_EQ(info_tags(d, "plain.wav"), "");
}

namespace {

std::string be32(uint32_t n)
{
    return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
}

std::string be64(uint64_t n) { return be32(static_cast<uint32_t>(n >> 32)) + be32(static_cast<uint32_t>(n)); }

// An AIFF chunk whose header gives `size` (its body may hold fewer bytes: a size that runs past
// the file).
std::string aiff_chunk(const std::string& id, const std::string& body, uint32_t size)
{
    return id + be32(size) + body + std::string(body.size() & 1u, '\0');
}

// `file` (AIFF or CAF) with `chunk` put in front of its sound data chunk (`at_end`: behind the
// last chunk); an AIFF file's FORM size counts it.
std::string with_chunk(std::string file, const std::string& chunk, bool at_end)
{
    const bool aiff = file.compare(0, 4, "FORM") == 0;
    size_t at = aiff ? 12 : 8;
    while (!at_end && file.compare(at, 4, aiff ? "SSND" : "data") != 0) {
        uint64_t n = 0;
        for (int i = 0; i < (aiff ? 4 : 8); ++i)
            n = n << 8 | static_cast<uint8_t>(file[at + 4 + i]);
        at += (aiff ? 8 : 12) + n + (aiff ? n & 1u : 0);
    }
    file.insert(at_end ? file.size() : at, chunk);
    if (aiff)
        file.replace(4, 4, be32(static_cast<uint32_t>(file.size() - 8)));
    return file;
}

}  // namespace

// AIFF and CAF files with a metadata chunk that libsndfile refuses the whole file for (a string
// larger than it reads, a size that runs past the file, a comment chunk it finds malformed) are
// read without that chunk, with a report line naming it: the samples as those of the file
// without it, the other chunks' tags kept. With -nometa the same samples and no line.
TEST(SoundFileMetadata, AChunkThatLibsndfileRefusesIsDroppedAndTheAudioRead)
{
    ASSERT_TRUE(sh("command -v sox >/dev/null")) << "sox is needed";
    tk::TempDir d;
    ASSERT_TRUE(sh("cd " + d.path + " && sox -n -r 44100 -c 2 -b 16 plain.aiff synth 1.5 sine 440 vol 0.3 && " +
                   "sox plain.aiff -t aifc plain.aifc && sox -n -r 48000 -c 1 -b 24 plain.wav synth 1 sine 300"));
    ASSERT_EQ(tk::run_tonekit({"-quiet", "-nometa", "plain.wav", "plain.caf"}, d.path).status, 0);
    const std::string title = aiff_chunk("NAME", "Kept Title", 10);
    const std::string big(3u << 20, 'a');
    // a CAF information chunk: one key and its value
    const std::string info = be32(1) + "comment" + '\0' + big + '\0';
    struct Case {
        const char* name;
        std::string bytes;
        const char* plain;
        const char* dropped;  // the line's chunk and size
        bool tagged;          // the NAME chunk is in front of it
    } cases[] = {
        {"author.aiff", with_chunk(with_chunk(tk::read_file(d.file("plain.aiff")), title, false),
                                   aiff_chunk("AUTH", big, 3u << 20), false),
         "plain.aiff", "'AUTH' of 3145728 bytes", true},
        {"past.aifc", with_chunk(with_chunk(tk::read_file(d.file("plain.aifc")), title, false),
                                 aiff_chunk("ANNO", "a note", 20u << 20), true),
         "plain.aifc", "'ANNO' of 20971520 bytes", true},
        {"comment.aiff", with_chunk(tk::read_file(d.file("plain.aiff")), aiff_chunk("COMT", std::string(40, 'x'), 40), false),
         "plain.aiff", "'COMT' of 40 bytes", false},
        {"info.caf", with_chunk(tk::read_file(d.file("plain.caf")), "info" + be64(info.size()) + info, false),
         "plain.caf", "'info' of 3145741 bytes", false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        tk::write_file(d.file(k.name), k.bytes);
        ASSERT_EQ(tk::run_tonekit({"-quiet", "-nometa", k.plain, "want.wav"}, d.path).status, 0);
        const tk::RunResult r = tk::run_tonekit({k.name, "got.wav"}, d.path);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(tk::has(r.err, std::string("Metadata chunk ") + k.dropped +
                                       " keeps libsndfile from reading the file: it is dropped.\n"))
            << r.err;
        EXPECT_TRUE(tk::checked_data_of(d.file("got.wav")) == tk::checked_data_of(d.file("want.wav")));
        if (k.tagged) {
            EXPECT_TRUE(tk::has(info_tags(d, "got.wav"), "INAM=Kept Title\n")) << info_tags(d, "got.wav");
        }
        const tk::RunResult bare = tk::run_tonekit({"-nometa", k.name, "bare.wav"}, d.path);
        ASSERT_EQ(bare.status, 0) << bare.err;
        EXPECT_FALSE(tk::has(bare.err, "Metadata chunk")) << bare.err;
        EXPECT_TRUE(tk::read_file(d.file("bare.wav")) == tk::read_file(d.file("want.wav")));
        const tk::RunResult levels = tk::run_tonekit({"-info", k.name}, d.path);
        EXPECT_EQ(levels.status, 0) << levels.err;
    }
}

namespace {

// The markers of a WAVE file as "position label" lines, by the cue points' order, and its
// sampler loops as "start-end" lines.
std::string wave_markers(const tk::TempDir& d, const std::string& name)
{
    const tk::WaveFile w = tk::parse_wave(tk::read_file(d.file(name)));
    std::string out;
    const tk::WaveChunk* cue = w.chunk("cue ");
    const tk::WaveChunk* list = w.chunk("LIST");
    for (uint32_t k = 0; cue && k < tk::get32(cue->body, 0); ++k) {
        const uint32_t id = tk::get32(cue->body, 4 + 24 * k);
        std::string label;
        for (size_t at = 4; list && list->body.compare(0, 4, "adtl") == 0 && at + 12 <= list->body.size();) {
            const uint32_t size = tk::get32(list->body, at + 4);
            if (list->body.compare(at, 4, "labl") == 0 && tk::get32(list->body, at + 8) == id)
                label = list->body.substr(at + 12, size - 4).c_str();
            at += 8 + size + (size & 1u);
        }
        out += std::to_string(tk::get32(cue->body, 24 + 24 * k)) + " " + label + "\n";
    }
    if (const tk::WaveChunk* smpl = w.chunk("smpl"))
        for (uint32_t k = 0; k < tk::get32(smpl->body, 28); ++k)
            out += std::to_string(tk::get32(smpl->body, 36 + 24 * k + 8)) + "-" +
                   std::to_string(tk::get32(smpl->body, 36 + 24 * k + 12)) + "\n";
    return out;
}

}  // namespace

// Markers and a sampler loop of a WAVE input go into an AIFF output as its MARK and INST chunks,
// moved by the time map as a WAVE output's are (those cut away dropped): libsndfile and sox read
// them there, and the AIFF read back into WAVE gives the WAVE output's markers and loop.
TEST(SoundFileMetadata, MarkersAndALoopGoIntoAnAiffMovedByTheTimeMap)
{
    ASSERT_TRUE(sh("command -v sox >/dev/null")) << "sox is needed";
    tk::TempDir d;
    ASSERT_TRUE(sh("cd " + d.path + " && sox -n -r 44100 -c 2 -b 16 plain.wav synth 3 sine 440 vol 0.3"));
    const uint32_t marks[] = {11025, 44100, 88200, 110250};
    std::string cue = le32(4), adtl = "adtl";
    for (uint32_t i = 0; i < 4; ++i) {
        cue += le32(i + 1) + le32(marks[i]) + "data" + le32(0) + le32(0) + le32(marks[i]);
        adtl += chunk("labl", le32(i + 1) + "m" + std::to_string(i + 1) + std::string(1, '\0'));
    }
    // a forward loop over frames 22050 .. 66149 (the last frame played)
    std::string smpl = le32(0) + le32(0) + le32(22676) + le32(60) + le32(0) + le32(0) + le32(0) + le32(1) + le32(0);
    smpl += le32(0) + le32(0) + le32(22050) + le32(66149) + le32(0) + le32(0);
    tk::write_file(d.file("tag.wav"), with_chunks(tk::read_file(d.file("plain.wav")),
                                                  chunk("cue ", cue) + chunk("LIST", adtl) + chunk("smpl", smpl)));
    struct Case {
        std::vector<std::string> options;
        std::string markers;  // of the WAVE output, and of the AIFF read back
        const char* sox_loop;
    } cases[] = {
        {{}, "11025 m1\n44100 m2\n88200 m3\n110250 m4\n22050-66149\n", "Loop 0: start:  22050"},
        // frames 8820 .. 97019 kept: m4 is cut away, the others and the loop move
        {{"-cut", "0.2", "2.2"}, "2205 m1\n35280 m2\n79380 m3\n13230-57329\n", "Loop 0: start:  13230"},
        // frames 22050 .. 44099: the loop ends outside, m2 stands at the end
        {{"-cut", "0.5", "1"}, "", nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.options.empty() ? std::string("copy") : k.options[1]);
        std::vector<std::string> to_wave = k.options, to_aiff = k.options;
        to_wave.insert(to_wave.end(), {"tag.wav", "out.wav"});
        to_aiff.insert(to_aiff.end(), {"tag.wav", "out.aiff"});
        ASSERT_EQ(tk::run_tonekit(to_wave, d.path).status, 0);
        const tk::RunResult r = tk::run_tonekit(to_aiff, d.path);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(wave_markers(d, "out.wav"), k.markers);
        ASSERT_EQ(tk::run_tonekit({"-quiet", "out.aiff", "back.wav"}, d.path).status, 0);
        EXPECT_EQ(wave_markers(d, "back.wav"), k.markers);
        EXPECT_TRUE(tk::checked_data_of(d.file("back.wav")) == tk::checked_data_of(d.file("out.wav")));
        const std::string sox = tk::shell_output("cd " + d.path + " && sox -V3 out.aiff -n 2>&1");
        if (k.sox_loop) {
            EXPECT_TRUE(tk::has(sox, k.sox_loop)) << sox;
        } else {
            EXPECT_FALSE(tk::has(sox, "Loop 0")) << sox;
        }
        ASSERT_EQ(tk::run_tonekit({"-quiet", "-nometa", "tag.wav", "bare.aiff"}, d.path).status, 0);
        EXPECT_FALSE(tk::has(tk::read_file(d.file("bare.aiff")), "MARK"));
    }
}
