/*
 * Builds small WAVE files byte by byte, has read_wave_header take their metadata in, and compares
 * both the parsed fields and the chunks written back with the bytes that went in. The helpers
 * nest: chunk frames a body, riff wraps a run of chunks, and read_bytes gathers the reader's
 * results in one Read. Expected output is built with the same chunk helper as the input, so a
 * round trip is checked to the byte, padding and chunk order included.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "io/wave_header.h"
#include "io/wave_metadata.h"
#include "test_support.h"

using tk::le16;
using tk::le32;

namespace {

// The size field counts the body without its padding, while an odd body still gets a zero byte to
// keep the next chunk on an even offset. "odd" is stored with size 3 and takes 12 bytes in all.
std::string chunk(const std::string& id, const std::string& body)
{
    return id + le32(static_cast<uint32_t>(body.size())) + body + (body.size() % 2 ? std::string(1, '\0') : "");
}

std::string fmt_chunk() { return chunk("fmt ", le16(1) + le16(1) + le32(8000) + le32(16000) + le16(2) + le16(16)); }

// The RIFF size leaves out its own 8 header bytes but counts the 4 of "WAVE", hence the 4 added to
// the chunks.
std::string riff(const std::string& chunks) { return "RIFF" + le32(static_cast<uint32_t>(4 + chunks.size())) + "WAVE" + chunks; }

struct Read {
    bool ok = false;
    uint64_t size = 0, offset = 0;
    WaveMetadata meta;
    std::string error;
};

Read read_bytes(const std::string& path)
{
    Read r;
    WaveFormat f;
    r.ok = read_wave_header(path, f, &r.size, &r.offset, r.error, &r.meta);
    return r;
}

// The fixed part comes to 256 + 82 + 8 + 2 + 254 = 602 bytes, and the coding history runs from
// there to the end of the chunk.
std::string bext_body(const std::string& description, uint64_t time_reference, uint16_t version, const std::string& history)
{
    std::string b = description;
    b.resize(256, '\0');
    b += std::string(32 + 32 + 10 + 8, '\0');
    // The 64-bit time goes in low word first: 0x123456789 becomes 0x23456789, then 1.
    b += le32(static_cast<uint32_t>(time_reference)) + le32(static_cast<uint32_t>(time_reference >> 32)) + le16(version);
    b += std::string(64 + 10 + 180, '\0');
    return b + history;
}

}  // namespace

// The known chunks are taken apart, every other one is kept as it was read, before or behind the
// data; written back they are the same chunks.
TEST(WaveMetadataChunks, KnownChunksAreReadAndWrittenBack)
{
    const std::string pcm(200, '\x11');
    // A count, then 24 bytes for each point. The ids 7 and 9 are what the adtl entries below refer
    // to.
    const std::string cue = le32(2) + le32(7) + le32(10) + "data" + le32(0) + le32(0) + le32(10) + le32(9) + le32(50) +
                            "data" + le32(0) + le32(0) + le32(50);
    const std::string adtl = "adtl" + chunk("labl", le32(7) + "start" + std::string(1, '\0')) +
                             chunk("note", le32(9) + "later" + std::string(1, '\0')) +
                             chunk("ltxt", le32(9) + le32(20) + "rgn " + std::string(8, '\0') + "text");
    // The explicit lengths keep the terminating zero, which a plain literal would lose; the parsed
    // text is expected without it.
    const std::string info = "INFO" + chunk("INAM", std::string("Title\0", 6)) + chunk("IART", std::string("Who\0", 4));
    const std::string bext = bext_body("Desc", 0x123456789ull, 1, "A=PCM\r\n");
    tk::TempDir d;
    tk::write_file(d.file("in.wav"), riff(fmt_chunk() + chunk("bext", bext) + chunk("iXML", "<x/>") + chunk("data", pcm) +
                                          chunk("cue ", cue) + chunk("LIST", adtl) + chunk("LIST", info) +
                                          chunk("abcd", "odd")));
    const Read r = read_bytes(d.file("in.wav"));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.size, 200u);
    // Fatal, because the lines below dereference the optional; the size assertions guard the
    // indexing in the same way.
    ASSERT_TRUE(r.meta.bext);
    EXPECT_EQ(r.meta.bext->description, "Desc");
    EXPECT_EQ(r.meta.bext->time_reference, 0x123456789ull);
    EXPECT_EQ(r.meta.bext->coding_history, "A=PCM\r\n");
    ASSERT_EQ(r.meta.cues.size(), 2u);
    EXPECT_EQ(r.meta.cues[0].position, 10u);
    EXPECT_EQ(r.meta.cues[0].label, "start");
    EXPECT_EQ(r.meta.cues[1].note, "later");
    EXPECT_TRUE(r.meta.cues[1].has_region);
    EXPECT_EQ(r.meta.cues[1].region_length, 20u);
    ASSERT_EQ(r.meta.info.size(), 2u);
    EXPECT_EQ(r.meta.info[0].first, "INAM");
    EXPECT_EQ(r.meta.info[0].second, "Title");
    ASSERT_EQ(r.meta.raw.size(), 2u);
    EXPECT_EQ(r.meta.raw[0].id, "iXML");
    EXPECT_FALSE(r.meta.raw[0].after_data);
    EXPECT_EQ(r.meta.raw[1].body, "odd");
    EXPECT_TRUE(r.meta.raw[1].after_data);
    EXPECT_TRUE(r.meta.notes.empty());

    EXPECT_EQ(wave_chunks_before_data(r.meta), chunk("bext", bext) + chunk("iXML", "<x/>"));
    EXPECT_EQ(wave_chunks_after_data(r.meta),
              chunk("cue ", cue) + chunk("LIST", adtl) + chunk("LIST", info) + chunk("abcd", "odd"));
}

// Bad metadata never refuses the audio: a chunk larger than what is kept is passed over with a
// note (a sparse file holds 4 GB of coding history), one cut short at the end of the file is
// dropped with a note, a malformed known chunk or an iXML that is no XML is kept as read.
TEST(WaveMetadataChunks, BadChunksAreKeptRawOrDroppedWithANote)
{
    const std::string pcm(200, '\x22');
    tk::TempDir d;
    {
        // a bext of 4 GB before the data: the header is written around a hole
        const uint32_t big = 0xFFFFFF00u;
        const std::string head = "RIFF" + le32(0xFFFFFFFFu) + "WAVE" + fmt_chunk() + "bext" + le32(big);
        const std::string tail = chunk("data", pcm);
        const int fd = ::open(d.file("big.wav").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
        // Writing beyond the end leaves a hole, so the data chunk starts at 44 + 4294967040
        // without those bytes being stored.
        ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(head.size() + big)),
                  static_cast<ssize_t>(tail.size()));
        ::close(fd);
        const Read r = read_bytes(d.file("big.wav"));
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.size, 200u);
        EXPECT_EQ(r.offset, head.size() + big + 8);
        EXPECT_FALSE(r.meta.bext);
        ASSERT_EQ(r.meta.notes.size(), 1u);
        EXPECT_EQ(r.meta.notes[0], "Metadata chunk 'bext' of 4294967040 bytes is too large: it is dropped.\n");
    }
    {
        const std::string cut = chunk("LIST", "INFO" + chunk("INAM", std::string("Title\0", 6)));
        // The LIST chunk is 26 bytes and loses 4, so its header promises 18 while 14 remain. It is
        // added outside riff(), so the RIFF size doesn't cover it, yet the reader is expected to
        // reach it.
        tk::write_file(d.file("cut.wav"), riff(fmt_chunk() + chunk("data", pcm)) + cut.substr(0, cut.size() - 4));
        const Read r = read_bytes(d.file("cut.wav"));
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_TRUE(r.meta.info.empty());
        ASSERT_EQ(r.meta.notes.size(), 1u);
        EXPECT_EQ(r.meta.notes[0], "Metadata chunk 'LIST' runs past the end of the file: it is dropped.\n");
    }
    {
        const std::string not_xml = "\xff\xfe<not xml";
        // The 28 bytes have room for one point of 24.
        const std::string cue = le32(1000) + std::string(24, '\0');  // more points than it holds
        const std::string bext = "too short";
        tk::write_file(d.file("odd.wav"), riff(fmt_chunk() + chunk("iXML", not_xml) + chunk("bext", bext) +
                                                chunk("data", pcm) + chunk("cue ", cue)));
        const Read r = read_bytes(d.file("odd.wav"));
        ASSERT_TRUE(r.ok) << r.error;
        // Keeping a malformed chunk raw is silent; notes are expected for dropped chunks.
        EXPECT_TRUE(r.meta.notes.empty());
        EXPECT_FALSE(r.meta.bext);
        EXPECT_TRUE(r.meta.cues.empty());
        EXPECT_EQ(wave_chunks_before_data(r.meta), chunk("iXML", not_xml) + chunk("bext", bext));
        EXPECT_EQ(wave_chunks_after_data(r.meta), chunk("cue ", cue));
    }
}
