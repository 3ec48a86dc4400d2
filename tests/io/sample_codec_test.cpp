#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "io/sample_codec.h"
#include "io/sample_codec_kernels.h"
#include "stage/simd.h"

namespace {

WaveFormat make_format(unsigned channels, unsigned bits, unsigned tag, unsigned sub = 0)
{
    WaveFormat f;
    set_wave_format(f, channels, 44100, bits, tag);
    f.sub_format = static_cast<uint16_t>(sub);
    return f;
}

std::vector<uint8_t> bytes_of(std::initializer_list<int> b)
{
    std::vector<uint8_t> v;
    for (int x : b)
        v.push_back(static_cast<uint8_t>(x));
    return v;
}

std::vector<uint8_t> le_bytes(uint64_t v, size_t n)
{
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<uint8_t>(v >> (8 * i));
    return out;
}

// Encodes one mono sample and returns its bytes.
std::vector<uint8_t> encode_one(const WaveFormat& f, double x, bool half_step, uint32_t& over)
{
    ChannelBuffers buf;
    buf.allocate(1, 2);
    buf.ch(0)[0] = x;
    std::vector<uint8_t> out(f.block_align);
    EXPECT_EQ(encode_block(out.data(), buf, 1, f, half_step, over), f.block_align);
    return out;
}

}  // namespace

TEST(SampleCodec, FullScaleTable)
{
    struct Case { WaveFormat f; double want; } cases[] = {
        {make_format(2, 8, 1), 127.0},
        {make_format(2, 16, 1), 32767.0},
        {make_format(2, 24, 1), 8388607.0},
        {make_format(2, 32, 1), 2147483647.0},
        {make_format(2, 32, 3), 1.0},
        {make_format(2, 32, 65534, 1), 2147483647.0},
        {make_format(2, 32, 65534, 3), 1.0},
        {make_format(2, 64, 3), 1.0},
        {make_format(2, 64, 1), 1.0},
    };
    for (auto& k : cases)
        EXPECT_EQ(full_scale(k.f), k.want) << k.f.bits_per_sample << " bit, tag " << k.f.format_tag;
}

TEST(SampleCodec, DecodesEveryFormat)
{
    const uint32_t f15 = std::bit_cast<uint32_t>(1.5f);
    const uint32_t fneg = std::bit_cast<uint32_t>(-0.25f);
    struct Case { const char* what; WaveFormat f; std::vector<uint8_t> bytes; std::vector<double> want; } cases[] = {
        {"8", make_format(1, 8, 1), bytes_of({0x00, 0x80, 0xFF, 0x7F}), {-128, 0, 127, -1}},
        {"16", make_format(1, 16, 1), bytes_of({0x00, 0x80, 0xFF, 0x7F, 0xFF, 0xFF, 0xE8, 0x03}), {-32768, 32767, -1, 1000}},
        {"24", make_format(1, 24, 1), bytes_of({0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00}),
         {-8388608, 8388607, -1, 1}},
        {"32 int", make_format(1, 32, 1), bytes_of({0, 0, 0, 0x80, 0xFF, 0xFF, 0xFF, 0x7F}), {-2147483648.0, 2147483647.0}},
        {"32 float", make_format(1, 32, 3), [&] { auto a = le_bytes(f15, 4), b = le_bytes(fneg, 4); a.insert(a.end(), b.begin(), b.end()); return a; }(),
         {1.5, -0.25}},
        {"32 extensible float", make_format(1, 32, 65534, 3), le_bytes(f15, 4), {1.5}},
        {"32 extensible int", make_format(1, 32, 65534, 1), le_bytes(f15, 4), {static_cast<double>(static_cast<int32_t>(f15))}},
    };
    for (auto& k : cases) {
        SCOPED_TRACE(k.what);
        ChannelBuffers buf;
        buf.allocate(8, 2);
        ASSERT_EQ(decode_block(k.bytes.data(), k.bytes.size(), buf, k.f), k.want.size());
        for (size_t j = 0; j < k.want.size(); ++j) {
            EXPECT_EQ(buf.ch(0)[j], k.want[j]) << j;
            double fr[2] = {9, 9};
            decode_frame(k.bytes.data() + j * k.f.block_align, k.f, fr, 2);
            EXPECT_EQ(fr[0], k.want[j]);
            EXPECT_EQ(fr[1], 0.0);  // mono
        }
    }
}

TEST(SampleCodec, SixtyFourBitIsBitForBit)
{
    const double values[] = {-0.0, 1e300, std::numeric_limits<double>::denorm_min(),
                             std::bit_cast<double>(0x7FF8000000012345ull), -std::numeric_limits<double>::infinity()};
    WaveFormat f = make_format(1, 64, 3);
    ChannelBuffers in, back;
    in.allocate(5, 2);
    back.allocate(5, 2);
    std::memcpy(in.ch(0), values, sizeof values);
    std::vector<uint8_t> bytes(5 * 8);
    uint32_t over = 0;
    ASSERT_EQ(encode_block(bytes.data(), in, 5, f, true, over), 40u);
    EXPECT_EQ(over, 0u);
    EXPECT_EQ(std::memcmp(bytes.data(), values, sizeof values), 0);  // little-endian host
    ASSERT_EQ(decode_block(bytes.data(), bytes.size(), back, f), 5u);
    EXPECT_EQ(std::memcmp(back.ch(0), values, sizeof values), 0);
}

TEST(SampleCodec, StereoInterleavingAndPartialFrames)
{
    // 7 bytes of 16-bit stereo: one frame, the trailing 3 bytes ignored
    WaveFormat f = make_format(2, 16, 1);
    std::vector<uint8_t> bytes = bytes_of({0x01, 0x00, 0xFE, 0xFF, 0x05, 0x00, 0x06});
    ChannelBuffers buf;
    buf.allocate(4, 2);
    buf.ch(0)[1] = buf.ch(1)[1] = 42;
    ASSERT_EQ(decode_block(bytes.data(), bytes.size(), buf, f), 1u);
    EXPECT_EQ(buf.ch(0)[0], 1.0);
    EXPECT_EQ(buf.ch(1)[0], -2.0);
    EXPECT_EQ(buf.ch(0)[1], 42.0);  // beyond the frame count: untouched
    double fr[3] = {9, 9, 9};
    decode_frame(bytes.data(), f, fr, 3);
    EXPECT_EQ(fr[0], 1.0);
    EXPECT_EQ(fr[1], -2.0);
    EXPECT_EQ(fr[2], 0.0);  // a channel the format does not have

    // encoding interleaves the same way
    ChannelBuffers src;
    src.allocate(2, 2);
    src.ch(0)[0] = 1;
    src.ch(1)[0] = -2;
    src.ch(0)[1] = 300;
    src.ch(1)[1] = -300;
    std::vector<uint8_t> out(8);
    uint32_t over = 0;
    ASSERT_EQ(encode_block(out.data(), src, 2, f, false, over), 8u);
    EXPECT_EQ(out, bytes_of({0x01, 0x00, 0xFE, 0xFF, 0x2C, 0x01, 0xD4, 0xFE}));
}

TEST(SampleCodec, UndecidableThirtyTwoBitStoresZeros)
{
    WaveFormat f = make_format(2, 32, 65534);  // no sub-format
    std::vector<uint8_t> bytes(3 * 8, 0x11);
    ChannelBuffers buf;
    buf.allocate(4, 2);
    for (int k = 0; k < 2; ++k)
        for (int j = 0; j < 4; ++j)
            buf.ch(k)[j] = 7;
    ASSERT_EQ(decode_block(bytes.data(), bytes.size(), buf, f), 3u);
    for (int k = 0; k < 2; ++k) {
        for (int j = 0; j < 3; ++j)
            EXPECT_EQ(buf.ch(k)[j], 0.0);
        EXPECT_EQ(buf.ch(k)[3], 7.0);
    }
}

TEST(SampleCodec, IntegerEncodingClipsHalfStepsAndTruncates)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case { unsigned bits; double x; bool half; int64_t stored; bool counted; } cases[] = {
        // clipping to full scale - 1, counted; full scale itself passes
        {16, 40000.0, false, 32766, true},
        {16, -40000.0, false, -32766, true},
        {16, 32767.0, false, 32767, false},
        {16, -32767.0, false, -32767, false},
        {16, 32767.25, false, 32766, true},
        {16, inf, false, 32766, true},
        {16, -inf, true, -32766, true},
        // the half step rounds to nearest, halves upwards, on both sides of zero;
        // without it, truncation toward zero
        {16, -0.6, true, -1, false},
        {16, 0.6, true, 1, false},
        {16, 1.5, true, 2, false},
        {16, -1.5, true, -1, false},
        {16, -1.4, true, -1, false},
        {16, -2.0, true, -2, false},
        {16, -0.5, true, 0, false},
        {16, 0.5, true, 1, false},
        {16, -32767.0, true, -32767, false},
        {16, 2.9, false, 2, false},
        {16, -2.9, false, -2, false},
        {16, 32767.0, true, 32767, false},
        {8, -0.6, true, -1, false},
        {32, -2147483647.0, true, -2147483647, false},
        // NaN has no value: 0, not counted
        {16, nan, false, 0, false},
        {16, nan, true, 0, false},
        {8, 127.0, false, 127, false},
        {8, -128.0, false, -126, true},
        {8, 200.0, false, 126, true},
        {8, 0.0, false, 0, false},
        {24, 8388607.0, false, 8388607, false},
        {24, -8388608.0, false, -8388606, true},
        {24, -8388607.0, false, -8388607, false},
        {32, 2147483647.0, false, 2147483647, false},
        {32, 2147483647.0, true, 2147483647, false},
        {32, -3e9, false, -2147483646, true},
        {32, 1e300, true, 2147483646, true},
        {32, nan, true, 0, false},
    };
    for (auto& k : cases) {
        SCOPED_TRACE(std::to_string(k.bits) + " bit, x = " + std::to_string(k.x) + (k.half ? ", half step" : ""));
        WaveFormat f = make_format(1, k.bits, 1);
        uint32_t over = 5;
        std::vector<uint8_t> got = encode_one(f, k.x, k.half, over);
        // 8-bit stores the value plus 128, the others the low bits of the integer
        uint64_t raw = k.bits == 8 ? static_cast<uint64_t>(k.stored + 128) : static_cast<uint64_t>(k.stored);
        EXPECT_EQ(got, le_bytes(raw, k.bits / 8));
        EXPECT_EQ(over, k.counted ? 6u : 5u);
    }
}

TEST(SampleCodec, FloatOutputsPassUnclipped)
{
    struct Case { WaveFormat f; double x; } cases[] = {
        {make_format(1, 32, 3), 1.5},
        {make_format(1, 32, 3), -7.25},
        {make_format(1, 32, 65534, 3), 1.5},
        {make_format(1, 32, 3), 0.1},
    };
    for (auto& k : cases) {
        uint32_t over = 0;
        std::vector<uint8_t> got = encode_one(k.f, k.x, true, over);
        EXPECT_EQ(got, le_bytes(std::bit_cast<uint32_t>(static_cast<float>(k.x)), 4)) << k.x;
        EXPECT_EQ(over, 0u);
    }
}

TEST(SampleCodec, IntegerRoundTripsThroughEveryWidth)
{
    std::mt19937 rng(7);
    struct Case { unsigned bits; unsigned tag; int64_t lo, hi; } cases[] = {
        {8, 1, -127, 127}, {16, 1, -32767, 32767}, {24, 1, -8388607, 8388607}, {32, 1, -2147483647, 2147483647},
    };
    for (auto& k : cases) {
        SCOPED_TRACE(k.bits);
        WaveFormat f = make_format(2, k.bits, k.tag);
        const size_t n = 257;
        ChannelBuffers src, back;
        src.allocate(n, 2);
        back.allocate(n, 2);
        std::uniform_int_distribution<int64_t> pick(k.lo, k.hi);
        for (int c = 0; c < 2; ++c)
            for (size_t j = 0; j < n; ++j)
                src.ch(c)[j] = static_cast<double>(pick(rng));
        src.ch(0)[0] = static_cast<double>(k.lo);
        src.ch(1)[0] = static_cast<double>(k.hi);
        std::vector<uint8_t> bytes(n * f.block_align);
        uint32_t over = 0;
        ASSERT_EQ(encode_block(bytes.data(), src, n, f, false, over), bytes.size());
        EXPECT_EQ(over, 0u);
        ASSERT_EQ(decode_block(bytes.data(), bytes.size(), back, f), n);
        for (int c = 0; c < 2; ++c)
            for (size_t j = 0; j < n; ++j)
                ASSERT_EQ(back.ch(c)[j], src.ch(c)[j]) << c << " " << j;
    }
}

TEST(SampleCodec, InconsistentBlockAlignStaysInsideTheBuffer)
{
    // Block align is not validated by the reader: a value below channels x sample width must
    // not lead to reading or writing beyond the bytes given (ASan watches the exact-size buffers).
    WaveFormat f = make_format(2, 16, 1);
    f.block_align = 3;
    std::vector<uint8_t> bytes = bytes_of({1, 0, 2, 0, 3, 0, 4, 0, 5});
    ChannelBuffers buf;
    buf.allocate(4, 2);
    buf.ch(0)[2] = buf.ch(1)[2] = 9;
    ASSERT_EQ(decode_block(bytes.data(), bytes.size(), buf, f), 3u);
    EXPECT_EQ(buf.ch(0)[0], 1.0);
    EXPECT_EQ(buf.ch(1)[0], 2.0);
    EXPECT_EQ(buf.ch(1)[1], 1024.0);
    EXPECT_EQ(buf.ch(0)[2], 0.0);  // the last frame has no room for channel 1: zeros
    EXPECT_EQ(buf.ch(1)[2], 0.0);

    std::vector<uint8_t> out(9);
    uint32_t over = 0;
    EXPECT_EQ(encode_block(out.data(), buf, 3, f, false, over), 9u);

    f.block_align = 0;
    EXPECT_EQ(decode_block(bytes.data(), bytes.size(), buf, f), 0u);
    EXPECT_EQ(encode_block(out.data(), buf, 3, f, false, over), 0u);

    // a wide block align leaves its padding zero in the output
    f.block_align = 6;
    ChannelBuffers src;
    src.allocate(2, 2);
    src.ch(0)[0] = 1;
    src.ch(1)[0] = 2;
    src.ch(0)[1] = 3;
    src.ch(1)[1] = 4;
    std::vector<uint8_t> wide(12, 0xAA);
    EXPECT_EQ(encode_block(wide.data(), src, 2, f, false, over), 12u);
    EXPECT_EQ(wide, bytes_of({1, 0, 2, 0, 0, 0, 3, 0, 4, 0, 0, 0}));
}

namespace {

// The integer encoding rule, one sample at a time, as the reference for whole blocks.
int64_t stored_by_rule(double x, double f, bool half_step, uint32_t& over)
{
    if (std::isnan(x))
        return 0;
    if (std::fabs(x) > f) {
        ++over;
        x = x > 0 ? f - 1 : -(f - 1);
    }
    if (half_step)
        x = std::floor(x + 0.5);
    return static_cast<int64_t>(x);
}

}  // namespace

TEST(SampleCodec, BlocksEncodeAsTheSampleRuleInEveryLayout)
{
    // Whole blocks take faster loops than single samples, with a kernel per instruction set:
    // every value, at every position of a block (odd frame counts, runs of frames and their
    // ends), in mono, stereo, more channels and padded frames, must come out as the rule says,
    // both as bytes and as the integers they hold, and the bytes decode to those integers.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const SimdTables<CodecKernels> kernels =
        simd_tables<CodecKernels>(codec_kernels_plain(), codec_kernels_sse2, codec_kernels_avx2, nullptr);
    std::mt19937 rng(11);
    for (unsigned bits : {8u, 16u, 24u, 32u}) {
        const double f = full_scale(make_format(1, bits, 1));
        std::vector<double> values = {nan, inf, -inf, f, -f, f + 0.25, -f - 0.25, f - 0.5, -f + 0.5, f + 1, -f - 1,
                                      -0.6, 0.6, 1.5, -1.5, -1.4, -0.5, 0.5, 2.9, -2.9, 0.0, -0.0, 1e300, -1e300};
        std::uniform_real_distribution<double> spread(-1.1 * f, 1.1 * f);
        std::uniform_int_distribution<int64_t> whole(static_cast<int64_t>(-f), static_cast<int64_t>(f));
        while (values.size() < 1003) {
            values.push_back(spread(rng));
            values.push_back(static_cast<double>(whole(rng)) + 0.5 * static_cast<double>(rng() % 3));
        }
        for (unsigned channels : {1u, 2u, 3u, 6u, 8u, 64u})
            for (unsigned pad : {0u, 2u})
                for (bool half : {false, true}) {
                    SCOPED_TRACE(std::to_string(bits) + " bit, " + std::to_string(channels) + " channels, pad " +
                                 std::to_string(pad) + (half ? ", half step" : ""));
                    WaveFormat fmt = make_format(channels, bits, 1);
                    fmt.block_align = static_cast<uint16_t>(fmt.block_align + pad);
                    // channel 1 reads the values backwards, the others from other starts, so that
                    // each meets other neighbours
                    const size_t frames = values.size();
                    ChannelBuffers buf;
                    buf.allocate(frames, static_cast<int>(channels));
                    for (size_t j = 0; j < frames; ++j)
                        for (unsigned k = 0; k < channels; ++k)
                            buf.ch(static_cast<int>(k))[j] = k == 1 ? values[frames - 1 - j] : values[(j + 131 * k) % frames];
                    std::vector<uint8_t> want(frames * fmt.block_align, 0), got(want.size(), 0xAA);
                    std::vector<int32_t> want_values;
                    uint32_t want_over = 3, over = 3;
                    for (size_t j = 0; j < frames; ++j)
                        for (unsigned k = 0; k < channels; ++k) {
                            const int64_t v = stored_by_rule(buf.ch(static_cast<int>(k))[j], f, half, want_over);
                            const uint64_t raw = bits == 8 ? static_cast<uint64_t>(v + 128) : static_cast<uint64_t>(v);
                            const std::vector<uint8_t> b = le_bytes(raw, bits / 8);
                            std::copy(b.begin(), b.end(), want.begin() + j * fmt.block_align + k * bits / 8);
                            want_values.push_back(static_cast<int32_t>(v));
                        }
                    ASSERT_EQ(encode_block(got.data(), buf, frames, fmt, half, over), got.size());
                    EXPECT_EQ(over, want_over);
                    for (size_t i = 0; i < got.size(); ++i)
                        ASSERT_EQ(got[i], want[i]) << "byte " << i << ", frame " << i / fmt.block_align;
                    // the integers, interleaved, and their clip count
                    std::vector<int32_t> ints(want_values.size() + 1, 12345);
                    uint32_t int_over = 3;
                    ASSERT_EQ(encode_integers(ints.data(), buf, frames, fmt, half, int_over), want_values.size());
                    EXPECT_EQ(int_over, want_over);
                    EXPECT_EQ(ints.back(), 12345);  // nothing written beyond frames x channels
                    ints.pop_back();
                    ASSERT_EQ(ints, want_values);
                    ChannelBuffers back;
                    back.allocate(frames, static_cast<int>(channels));
                    ASSERT_EQ(decode_block(want.data(), want.size(), back, fmt), frames);
                    for (size_t i = 0; i < want_values.size(); ++i)
                        ASSERT_EQ(back.ch(static_cast<int>(i % channels))[i / channels], want_values[i]) << "value " << i;
                    for (SimdPath path : {SimdPath::plain, SimdPath::sse2, SimdPath::avx2, SimdPath::avx512}) {
                        if (!simd_path_available(path))
                            continue;
                        const CodecKernels& k = simd_table(kernels, path);
                        // the values of each channel, from every start modulo the vector width
                        for (unsigned c = 0; c < channels; ++c)
                            for (size_t from : {size_t{0}, size_t{1}, size_t{3}}) {
                                std::vector<int32_t> got_values(frames - from + 1, 12345);
                                uint32_t want_clipped = 0;
                                for (size_t j = from; j < frames; ++j)
                                    stored_by_rule(buf.ch(static_cast<int>(c))[j], f, half, want_clipped);
                                EXPECT_EQ(k.encode_values(buf.ch(static_cast<int>(c)) + from, frames - from,
                                                          got_values.data(), f, half),
                                          want_clipped)
                                    << "path " << static_cast<int>(path) << ", channel " << c;
                                EXPECT_EQ(got_values.back(), 12345);
                                for (size_t j = from; j < frames; ++j)
                                    ASSERT_EQ(got_values[j - from], want_values[j * channels + c])
                                        << "path " << static_cast<int>(path) << ", channel " << c << ", frame " << j;
                            }
                        if (pad != 0 || channels > 2)
                            continue;
                        // frames without padding: the packed kernel
                        std::fill(got.begin(), got.end(), 0xAA);
                        const uint32_t clipped = k.encode_packed(buf.ch(0), channels == 2 ? buf.ch(1) : nullptr,
                                                                 frames, got.data(), f, bits / 8, half);
                        EXPECT_EQ(3 + clipped, want_over) << "path " << static_cast<int>(path);
                        ASSERT_EQ(got, want) << "path " << static_cast<int>(path);
                    }
                }
    }
}

TEST(SampleCodec, CopyWithoutStagesGivesBackEveryIntegerValue)
{
    // The chain of a copy: decode, divide by full scale, multiply by it, encode. Every 8, 16
    // and 24-bit value (and a sweep of 32-bit values) comes back unchanged, except the most
    // negative, which lies beyond full scale and is clipped to -(full scale - 1) and counted.
    struct Case { unsigned bits; int64_t lo, hi, step; } cases[] = {
        {8, -128, 127, 1}, {16, -32768, 32767, 1}, {24, -8388608, 8388607, 1},
        {32, -2147483648LL, 2147483647LL, 4099},
    };
    for (const auto& k : cases) {
        for (unsigned channels : {1u, 2u}) {
            SCOPED_TRACE(std::to_string(k.bits) + " bit, " + std::to_string(channels) + " channels");
            const WaveFormat fmt = make_format(channels, k.bits, 1);
            const double f = full_scale(fmt);
            const size_t width = k.bits / 8, block = 65536;
            ChannelBuffers buf;
            buf.allocate(block, 2);
            std::vector<uint8_t> in, out;
            int64_t v = k.lo;
            bool last = false;
            uint32_t over = 0, want_over = 0;
            while (!last) {
                // one block of consecutive values, the top value last
                in.clear();
                while (in.size() < block * fmt.block_align && !last) {
                    const uint64_t raw = k.bits == 8 ? static_cast<uint64_t>(v + 128) : static_cast<uint64_t>(v);
                    for (size_t b = 0; b < width; ++b)
                        in.push_back(static_cast<uint8_t>(raw >> (8 * b)));
                    want_over += v == k.lo;
                    last = v == k.hi;
                    v = std::min(v + k.step, k.hi);
                }
                while (in.size() % fmt.block_align != 0)  // fill the last frame with zeros
                    in.push_back(0);
                const size_t frames = decode_block(in.data(), in.size(), buf, fmt);
                divide_channels(buf, static_cast<int>(channels), frames, f);
                scale_channels(buf, static_cast<int>(channels), frames, f);
                out.assign(in.size(), 0);
                ASSERT_EQ(encode_block(out.data(), buf, frames, fmt, false, over), out.size());
                // the most negative value is stored as 0 (8-bit) or as the top bit alone; its
                // clip, -(full scale - 1), is 2 more
                const uint64_t most_negative = k.bits == 8 ? 0 : uint64_t{1} << (k.bits - 1);
                for (size_t i = 0; i < in.size(); i += width) {
                    uint64_t x = 0, y = 0;
                    for (size_t b = 0; b < width; ++b) {
                        x |= static_cast<uint64_t>(in[i + b]) << (8 * b);
                        y |= static_cast<uint64_t>(out[i + b]) << (8 * b);
                    }
                    ASSERT_EQ(y, x == most_negative ? x + 2 : x) << "sample at byte " << i << " of a block";
                }
            }
            EXPECT_EQ(over, want_over);
        }
    }
}

TEST(SampleCodec, ABlockInPartsIsTheBlockInOneGo)
{
    // The run's threads decode and encode a block in parts, each at its own frame: the samples,
    // bytes and clip count must be those of the whole block, in every format and layout.
    struct Layout {
        unsigned bits, tag, pad;
    };
    const Layout layouts[] = {{8, 1, 0},  {16, 1, 0}, {24, 1, 0}, {32, 1, 0}, {32, 3, 0},
                              {64, 3, 0}, {8, 6, 0},  {8, 7, 0},  {16, 1, 2}, {24, 1, 1}};
    std::mt19937 rng(5);
    const size_t frames = 1001;
    const size_t cuts[] = {0, 1, 500, 999, frames};
    for (const Layout& l : layouts)
        for (unsigned channels : {1u, 2u, 3u, 6u}) {
            SCOPED_TRACE(std::to_string(l.bits) + " bit, tag " + std::to_string(l.tag) + ", " +
                         std::to_string(channels) + " channels, pad " + std::to_string(l.pad));
            WaveFormat fmt = make_format(channels, l.bits, l.tag);
            fmt.block_align = static_cast<uint16_t>(fmt.block_align + l.pad);
            ASSERT_TRUE(codes_in_parts(fmt));
            const size_t stride = fmt.block_align;
            std::vector<uint8_t> bytes(frames * stride);
            for (uint8_t& b : bytes)
                b = static_cast<uint8_t>(rng());
            if (l.tag == 3)  // finite floats, so that the comparison below sees equal values
                for (size_t j = 0; j < frames * stride; j += l.bits / 8)
                    bytes[j + l.bits / 8 - 1] &= 0x3F;
            ChannelBuffers whole, parts;
            whole.allocate(frames, static_cast<int>(channels));
            parts.allocate(frames, static_cast<int>(channels));
            ASSERT_EQ(decode_block(bytes.data(), bytes.size(), whole, fmt), frames);
            for (size_t p = 0; p + 1 < std::size(cuts); ++p)
                decode_block(bytes.data() + cuts[p] * stride, (cuts[p + 1] - cuts[p]) * stride, parts, fmt, cuts[p]);
            for (unsigned k = 0; k < channels; ++k)
                for (size_t j = 0; j < frames; ++j)
                    ASSERT_EQ(std::bit_cast<uint64_t>(parts.ch(static_cast<int>(k))[j]),
                              std::bit_cast<uint64_t>(whole.ch(static_cast<int>(k))[j]))
                        << "channel " << k << ", frame " << j;
            if (l.tag == 6 || l.tag == 7)
                continue;  // G.711 is only read
            // values past full scale, so that the clip count has something to count
            const double f = full_scale(fmt);
            std::uniform_real_distribution<double> spread(-1.2 * f, 1.2 * f);
            for (int k = 0; k < static_cast<int>(channels); ++k)
                for (size_t j = 0; j < frames; ++j)
                    whole.ch(k)[j] = spread(rng);
            for (bool half : {false, true}) {
                std::vector<uint8_t> one(bytes.size(), 0xAA), split(bytes.size(), 0x55);
                uint32_t over_one = 0, over_split = 0;
                ASSERT_EQ(encode_block(one.data(), whole, frames, fmt, half, over_one), one.size());
                for (size_t p = 0; p + 1 < std::size(cuts); ++p)
                    encode_block(split.data() + cuts[p] * stride, whole, cuts[p + 1] - cuts[p], fmt, half, over_split,
                                 cuts[p]);
                EXPECT_EQ(split, one) << (half ? "half step" : "truncated");
                EXPECT_EQ(over_split, over_one);
                if (l.tag == 1 && l.pad == 0) {
                    // the integers in parts, each at its frame, are those of the whole block
                    std::vector<int32_t> ints(frames * channels), ints_split(ints.size());
                    uint32_t over_ints = 0, over_ints_split = 0;
                    encode_integers(ints.data(), whole, frames, fmt, half, over_ints);
                    for (size_t p = 0; p + 1 < std::size(cuts); ++p)
                        encode_integers(ints_split.data() + cuts[p] * channels, whole, cuts[p + 1] - cuts[p], fmt,
                                        half, over_ints_split, cuts[p]);
                    EXPECT_EQ(ints_split, ints);
                    EXPECT_EQ(over_ints, over_one);
                    EXPECT_EQ(over_ints_split, over_one);
                }
                if (l.tag == 1) {
                    EXPECT_GT(over_one, 0u);
                }
            }
        }
    // a block align too small for its samples: the last frames of each part would be lost
    WaveFormat narrow = make_format(2, 24, 1);
    narrow.block_align = 4;
    EXPECT_FALSE(codes_in_parts(narrow));
}

// The integer values that FLAC and AIFF files take are what encode_block's bytes decode to, for
// every integer width, mono and stereo, with and without the half step, from any first frame:
// clipped samples, NaN, halves and values past full scale among them, counted alike.
TEST(SampleCodec, IntegerValuesAreWhatTheEncodedBytesDecodeTo)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> unit(-1.2, 1.2);
    for (unsigned bits : {8u, 16u, 24u, 32u}) {
        for (unsigned channels : {1u, 2u}) {
            for (bool half_step : {false, true}) {
                SCOPED_TRACE(testing::Message() << bits << " bit, " << channels << " ch, half step " << half_step);
                const WaveFormat f = make_format(channels, bits, 1);
                const double scale = full_scale(f);
                const size_t frames = 300, first = 5;
                ChannelBuffers buf;
                buf.allocate(frames + first, static_cast<int>(channels));
                for (unsigned ch = 0; ch < channels; ++ch)
                    for (size_t j = 0; j < frames + first; ++j)
                        buf.ch(static_cast<int>(ch))[j] = unit(rng) * scale;
                buf.ch(0)[first] = std::nan("");
                buf.ch(0)[first + 1] = 2.5;
                buf.ch(0)[first + 2] = -2.5;
                buf.ch(0)[first + 3] = scale;
                buf.ch(0)[first + 4] = -scale - 0.5;

                std::vector<uint8_t> bytes(frames * f.block_align);
                uint32_t over_bytes = 0, over_values = 0;
                encode_block(bytes.data(), buf, frames, f, half_step, over_bytes, first);
                std::vector<int32_t> values(frames * channels);
                EXPECT_EQ(encode_integers(values.data(), buf, frames, f, half_step, over_values, first),
                          frames * channels);
                EXPECT_EQ(over_values, over_bytes);
                EXPECT_GT(over_values, 0u);
                ChannelBuffers decoded;
                decoded.allocate(frames, static_cast<int>(channels));
                decode_block(bytes.data(), bytes.size(), decoded, f);
                for (size_t j = 0; j < frames; ++j)
                    for (unsigned ch = 0; ch < channels; ++ch)
                        ASSERT_EQ(values[j * channels + ch], decoded.ch(static_cast<int>(ch))[j]) << "frame " << j;
            }
        }
    }
    // float samples have no integer values
    uint32_t over = 0;
    ChannelBuffers buf;
    buf.allocate(4, 2);
    int32_t none[8];
    EXPECT_EQ(encode_integers(none, buf, 4, make_format(2, 32, 3), false, over), 0u);
    EXPECT_EQ(encode_integers(none, buf, 4, make_format(2, 64, 3), false, over), 0u);
}

TEST(SampleCodec, EveryKindRoundTripsInAnyChannelCount)
{
    // Sample bytes of every kind, in one to 64 channels: decoding gives the samples that frame
    // by frame decoding does, and encoding gives the bytes back; the integers of an integer kind are the values the bytes decode to; values past
    // full scale are clipped and counted alike by both encoders.
    struct Kind {
        unsigned bits, tag;
    };
    const Kind kinds[] = {{8, 1}, {16, 1}, {24, 1}, {32, 1}, {32, 3}, {64, 3}};
    std::mt19937 rng(3);
    const size_t frames = 517;
    for (const Kind& kind : kinds)
        for (unsigned channels : {1u, 2u, 3u, 6u, 8u, 64u}) {
            SCOPED_TRACE(std::to_string(kind.bits) + " bit, tag " + std::to_string(kind.tag) + ", " +
                         std::to_string(channels) + " channels");
            const WaveFormat fmt = make_format(channels, kind.bits, kind.tag);
            const size_t width = kind.bits / 8;
            std::vector<uint8_t> bytes(frames * fmt.block_align);
            for (uint8_t& b : bytes)
                b = static_cast<uint8_t>(rng());
            for (size_t at = 0; at < bytes.size(); at += width) {
                uint8_t* top = &bytes[at + width - 1];
                if (kind.tag == 3)
                    *top &= 0x3F;  // finite floats
                else if (kind.bits == 8 && *top == 0)
                    *top = 1;  // the most negative integer lies beyond full scale: no such sample here
                else if (kind.bits > 8 && *top == 0x80)
                    *top = 0x81;
            }
            ChannelBuffers buf;
            buf.allocate(frames, static_cast<int>(channels));
            ASSERT_EQ(decode_block(bytes.data(), bytes.size(), buf, fmt), frames);
            for (size_t j = 0; j < frames; ++j) {
                std::vector<double> fr(channels + 1, 9.0);
                decode_frame(bytes.data() + j * fmt.block_align, fmt, fr.data(), static_cast<int>(channels) + 1);
                for (unsigned k = 0; k < channels; ++k)
                    ASSERT_EQ(std::bit_cast<uint64_t>(fr[k]), std::bit_cast<uint64_t>(buf.ch(static_cast<int>(k))[j]))
                        << "frame " << j << ", channel " << k;
                ASSERT_EQ(fr[channels], 0.0);
            }
            std::vector<uint8_t> out(bytes.size(), 0xAA);
            uint32_t over = 0;
            ASSERT_EQ(encode_block(out.data(), buf, frames, fmt, false, over), out.size());
            EXPECT_EQ(out, bytes);
            EXPECT_EQ(over, 0u);
            std::vector<int32_t> ints(frames * channels);
            const size_t integers = encode_integers(ints.data(), buf, frames, fmt, false, over);
            if (kind.tag == 3) {
                EXPECT_EQ(integers, 0u);  // floats hold no integers
                continue;
            }
            ASSERT_EQ(integers, ints.size());
            for (size_t i = 0; i < ints.size(); ++i)
                ASSERT_EQ(ints[i], buf.ch(static_cast<int>(i % channels))[i / channels]) << "value " << i;
            EXPECT_EQ(encode_integers(nullptr, buf, 0, fmt, false, over), 0u);  // no frames: nothing written

            // past full scale, on the last channel: clipped and counted by both
            const double f = full_scale(fmt);
            double* last = buf.ch(static_cast<int>(channels) - 1);
            last[3] = 2 * f;
            last[7] = -f - 0.5;
            uint32_t over_bytes = 0, over_ints = 0;
            encode_block(out.data(), buf, frames, fmt, true, over_bytes);
            encode_integers(ints.data(), buf, frames, fmt, true, over_ints);
            EXPECT_EQ(over_bytes, 2u);
            EXPECT_EQ(over_ints, 2u);
            ChannelBuffers back;
            back.allocate(frames, static_cast<int>(channels));
            decode_block(out.data(), out.size(), back, fmt);
            for (size_t i = 0; i < ints.size(); ++i)
                ASSERT_EQ(ints[i], back.ch(static_cast<int>(i % channels))[i / channels]) << "value " << i;
            EXPECT_EQ(ints[3 * channels + channels - 1], static_cast<int32_t>(f - 1));
            EXPECT_EQ(ints[7 * channels + channels - 1], static_cast<int32_t>(-(f - 1)));
        }
}
