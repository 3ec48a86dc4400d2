// Fuzz harness: the sample decoder and encoder on any format a header or an option can give,
// consistent or not. The first ten bytes are the format and a flag, the rest are sample bytes;
// the same bytes also go to the encoder as doubles (NaN, infinities and huge values included).
// For a consistent integer format, encoding the decoded samples gives every sample back, with
// only those below minus full scale clipped.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "io/byte_order.h"
#include "io/sample_codec.h"

namespace {

constexpr size_t kFormatBytes = 10;
constexpr size_t kMaxBytes = 1 << 16;

// The bit depths the program knows come most of the time; any other value now and then.
uint16_t pick_bits(uint8_t b)
{
    static const uint16_t kKnown[] = {8, 16, 24, 32, 64, 32, 16, 24};
    return b < 0xF0 ? kKnown[b % 8] : static_cast<uint16_t>(b - 0xF0);
}

bool is_integer_kind(SampleKind k)
{
    return k == SampleKind::u8 || k == SampleKind::s16 || k == SampleKind::s24 || k == SampleKind::s32;
}

void check_round_trip(const ChannelBuffers& in, size_t frames, const WaveFormat& fmt, const std::vector<uint8_t>& out)
{
    ChannelBuffers back;
    back.allocate(frames, fmt.channels);
    fuzz_check(decode_block(out.data(), frames * fmt.block_align, back, fmt) == frames, "re-decoded frame count");
    const double f = full_scale(fmt);
    for (int ch = 0; ch < fmt.channels; ++ch)
        for (size_t i = 0; i < frames; ++i) {
            const double v = in.ch(ch)[i];
            const double want = std::fabs(v) <= f ? v : (v > 0 ? f - 1.0 : -(f - 1.0));
            fuzz_check(back.ch(ch)[i] == want, "integer samples survive decoding and encoding");
        }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < kFormatBytes || size > kMaxBytes)
        return 0;
    WaveFormat fmt;
    fmt.format_tag = get_le16(data);
    fmt.channels = data[2] < 0xF0 ? static_cast<uint16_t>(1 + data[2] % 2) : static_cast<uint16_t>(data[2] - 0xF0);
    fmt.bits_per_sample = pick_bits(data[3]);
    const size_t width = fmt.bits_per_sample / 8u;
    // block align: mostly channels x width, else any value (padding, or too narrow a frame)
    fmt.block_align = data[4] < 0xC0 ? static_cast<uint16_t>(fmt.channels * width) : get_le16(data + 5);
    fmt.sub_format = get_le16(data + 7);
    const bool half_step = data[9] & 1u;
    const uint8_t* bytes = data + kFormatBytes;
    const size_t count = size - kFormatBytes;

    ChannelBuffers buf;
    buf.allocate(count + 1, fmt.channels);
    const size_t frames = decode_block(bytes, count, buf, fmt);
    fuzz_check(fmt.block_align == 0 ? frames == 0 : frames == count / fmt.block_align, "whole frames decoded");
    const bool consistent = fmt.channels >= 1 && fmt.block_align == fmt.channels * width && width > 0;
    if (frames > 0) {
        double first[2];
        decode_frame(bytes, fmt, first, 2);
        if (consistent && sample_kind(fmt) != SampleKind::none)
            fuzz_check(first[0] == buf.ch(0)[0] || (std::isnan(first[0]) && std::isnan(buf.ch(0)[0])),
                       "frame and block decoders agree");
    }

    std::vector<uint8_t> out(frames * fmt.block_align + 64);
    uint32_t over = 0;
    const size_t written = encode_block(out.data(), buf, frames, fmt, half_step, over);
    fuzz_check(written == frames * fmt.block_align, "encoded bytes = frames x block align");
    if (consistent && is_integer_kind(sample_kind(fmt))) {
        check_round_trip(buf, frames, fmt, out);
        // the integers of the same frames are the values the bytes decode to
        std::vector<int32_t> values(frames * fmt.channels);
        uint32_t over_values = 0;
        fuzz_check(encode_integers(values.data(), buf, frames, fmt, half_step, over_values) == values.size(),
                   "one integer per sample");
        fuzz_check(over_values == over, "integers clip as the bytes");
        ChannelBuffers back;
        back.allocate(frames, fmt.channels);
        decode_block(out.data(), frames * fmt.block_align, back, fmt);
        for (size_t i = 0; i < values.size(); ++i)
            fuzz_check(values[i] == back.ch(static_cast<int>(i % fmt.channels))[i / fmt.channels],
                       "integers are the decoded bytes");
    }

    // The sample bytes as doubles: whatever a stage hands the encoder, it writes a frame.
    const size_t values = count / sizeof(double);
    if (values > 0 && fmt.block_align > 0) {
        ChannelBuffers raw;
        raw.allocate(values, fmt.channels);
        for (int ch = 0; ch < fmt.channels; ++ch)
            for (size_t i = 0; i < values; ++i) {
                uint64_t bits;
                std::memcpy(&bits, bytes + ((i + static_cast<size_t>(ch)) % values) * sizeof(double), sizeof bits);
                raw.ch(ch)[i] = std::bit_cast<double>(bits);
            }
        std::vector<uint8_t> raw_out(values * fmt.block_align + 64);
        fuzz_check(encode_block(raw_out.data(), raw, values, fmt, half_step, over) == values * fmt.block_align,
                   "encoded bytes of any doubles");
    }
    return 0;
}
