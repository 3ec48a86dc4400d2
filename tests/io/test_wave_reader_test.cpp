// The tests' own WAVE reader (tests/support/wave_reader.h), which the end-to-end tests read
// their outputs with, checked against the program's header reader on the layouts a header may
// take: both must find the same format, the same first sample byte and the same data size.
#include <gtest/gtest.h>

#include <string>

#include "io/wave_header.h"
#include "test_support.h"
#include "wave_reader.h"

using tk::le16;
using tk::le32;
using tk::le64;

namespace {

// A chunk: id, size, body and the pad byte behind an odd-sized body.
std::string chunk(const char* id, const std::string& body, uint32_t size_field)
{
    // The size field is passed apart from the body so that a case can announce a size the body
    // does not have. The pad byte follows the real body length and is counted in neither.
    return std::string(id, 4) + le32(size_field) + body + (body.size() % 2 ? std::string(1, '\0') : "");
}
std::string chunk(const char* id, const std::string& body)
{
    return chunk(id, body, static_cast<uint32_t>(body.size()));
}

// The 16-byte body without an extension. Block align and bytes per second are derived: 2 channels
// of 16 bits at 44100 give 4 and 176400.
std::string fmt16(unsigned tag, unsigned channels, unsigned rate, unsigned bits)
{
    const unsigned align = channels * bits / 8;
    return le16(static_cast<uint16_t>(tag)) + le16(static_cast<uint16_t>(channels)) + le32(rate) +
           le32(rate * align) + le16(static_cast<uint16_t>(align)) + le16(static_cast<uint16_t>(bits));
}

std::string riff(const char* id, const std::string& chunks, uint32_t size_field)
{
    return std::string(id, 4) + le32(size_field) + "WAVE" + chunks;
}
std::string riff(const std::string& chunks)
{
    // The RIFF size covers everything behind its own field, so the 4 bytes of "WAVE" are added to
    // the chunks, whose pad bytes count too.
    return riff("RIFF", chunks, static_cast<uint32_t>(chunks.size() + 4));
}

}  // namespace

TEST(TestWaveReader, FindsTheSamplesWhereverTheHeaderPutsThem)
{
    const std::string samples = "0123456789abcdef";  // 4 stereo 16-bit frames, or 2 float ones
    // an extensible header's 24 bytes behind the 16: valid bits, channel mask, sub-format GUID
    const std::string float_guid =
        le16(3) + std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71", 14);
    // The extension length of 22 is 2 bytes of valid bits, 4 of channel mask and 16 of GUID. With
    // its own 2 bytes the body is 40 long, the chunk 48.
    const std::string extensible = fmt16(0xFFFE, 2, 48000, 32) + le16(22) + le16(32) + le32(3) + float_guid;
    // The RIFF size here is "WAVE" (4), the ds64 chunk (8 + 28), the fmt chunk (8 + 16), the data
    // header (8) and 16 sample bytes: 88. It must be kept in step with the chunks of the RF64
    // case. Then come the data size, 2 frames of 8 bytes, and an empty table.
    const std::string ds64 = le64(4 + 8 + 28 + 8 + 16 + 8 + samples.size()) + le64(samples.size()) + le64(2) + le32(0);
    // `offset` is written as a sum of the 12-byte RIFF head and whole chunks, pad bytes included:
    // a 7-byte bext body takes 8 + 7 + 1 = 16. `size` is the announced one, which may exceed the
    // bytes present.
    const struct {
        const char* what;
        std::string file;
        unsigned tag, channels, rate, bits;
        size_t offset;
        uint64_t size;
        bool rf64;
    } cases[] = {
        {"canonical", tk::make_wav(2, 44100, 16, 1, samples), 1, 2, 44100, 16, 44, 16, false},
        {"chunks before and after fmt, one of odd size",
         riff(chunk("bext", std::string(7, 'b')) + chunk("fmt ", fmt16(1, 2, 44100, 16)) +
              chunk("LIST", "INFOISFT" + le32(5) + "tk2x\0" + std::string(1, '\0')) + chunk("data", samples)),
         1, 2, 44100, 16, 12 + 16 + 24 + 26 + 8, 16, false},
        {"extensible float", riff(chunk("fmt ", extensible) + chunk("fact", le32(2)) + chunk("data", samples)), 3, 2,
         48000, 32, 12 + 48 + 12 + 8, 16, false},
        {"64-bit size of tkxh", riff(chunk("fmt ", fmt16(1, 2, 44100, 16)) + chunk("tkxh", le64(16) + le32(0)) +
                                     chunk("data", samples, 0xFFFFFFFFu)),
         1, 2, 44100, 16, 64, 16, false},
        {"RF64", riff("RF64", chunk("ds64", ds64) + chunk("fmt ", fmt16(3, 2, 48000, 32)) +
                                  chunk("data", samples, 0xFFFFFFFFu), 0xFFFFFFFFu),
         3, 2, 48000, 32, 12 + 36 + 24 + 8, 16, true},
        {"data announced past the end", riff(chunk("fmt ", fmt16(1, 1, 8000, 8)) + chunk("data", samples, 1000)), 1, 1,
         8000, 8, 44, 1000, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        const tk::WaveFile w = tk::parse_wave(k.file);
        ASSERT_TRUE(w.ok);
        EXPECT_EQ(w.rf64, k.rf64);
        EXPECT_EQ(w.tag, k.tag);
        EXPECT_EQ(w.channels, k.channels);
        EXPECT_EQ(w.rate, k.rate);
        EXPECT_EQ(w.bits, k.bits);
        EXPECT_EQ(w.block_align, k.channels * k.bits / 8);
        EXPECT_EQ(w.data_offset, k.offset);
        EXPECT_EQ(w.data_size, k.size);
        // The samples are cut at the end of the file, so the case that announces 1000 bytes still
        // yields the 16 there are.
        EXPECT_EQ(w.data, samples);
        EXPECT_EQ(tk::wave_data(k.file), samples);
        if (k.rf64) {
            // The 32-bit field holds only 0xFFFFFFFF here, so the size must come from ds64: 96 - 8
            // = 88.
            EXPECT_EQ(w.riff_size, k.file.size() - 8);
        }

        tk::TempDir d;
        tk::write_file(d.file("in.wav"), k.file);
        WaveFormat fmt;
        uint64_t size = 0, offset = 0;
        std::string error;
        ASSERT_TRUE(read_wave_header(d.file("in.wav"), fmt, &size, &offset, error)) << error;
        // The program's reader keeps the extensible tag and reports the sub-format beside it,
        // while the tests' reader gives the resolved tag alone.
        EXPECT_EQ(fmt.sub_format != 0 ? fmt.sub_format : fmt.format_tag, w.tag);
        EXPECT_EQ(fmt.channels, w.channels);
        EXPECT_EQ(fmt.sample_rate, w.rate);
        EXPECT_EQ(fmt.bits_per_sample, w.bits);
        EXPECT_EQ(offset, w.data_offset);
        EXPECT_EQ(size, w.data_size);
    }

    // not WAVE, or cut before the samples: nothing
    const std::string whole = tk::make_wav(2, 44100, 16, 1, samples);
    // The cut at 36 bytes falls right behind the fmt chunk (12 + 24), before any data header. The
    // last entry has both chunks, but data comes first.
    for (const std::string& bad : {std::string(), std::string(44, '\0'), "RIFX" + whole.substr(4), whole.substr(0, 36),
                                   riff(chunk("data", samples) + chunk("fmt ", fmt16(1, 2, 44100, 16)))}) {
        const tk::WaveFile w = tk::parse_wave(bad);
        EXPECT_FALSE(w.ok) << bad.size();
        EXPECT_EQ(w.data, "");
    }
}
