// The spectrogram's analysis and picture: tones in the rows the frequency axis names, a short
// event kept by a long input's columns, the columns' span over known and unknown lengths, and
// the PNG as cairo reads it back.
#include <gtest/gtest.h>

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "pictures/canvas.h"
#include "pictures/spectrogram.h"
#include "test_support.h"

using namespace tk;

namespace {

constexpr double kRate = 44100.0;

std::vector<double> tone(size_t n, double f, double amplitude)
{
    std::vector<double> x(n);
    for (size_t i = 0; i < n; ++i)
        x[i] = amplitude * std::sin(2.0 * std::numbers::pi * f * static_cast<double>(i) / kRate);
    return x;
}

// Feeds x in blocks of `block` frames to a mono spectrogram.
void feed(Spectrogram& analysis, const std::vector<double>& x, size_t block)
{
    for (size_t at = 0; at < x.size(); at += block) {
        const double* p[1] = {x.data() + at};
        analysis.add(p, std::min(block, x.size() - at));
    }
}

// The row of the loudest level in a column.
int loudest_row(const Spectrogram& analysis, int column)
{
    int best = 0;
    for (int r = 1; r < kSpecRows; ++r)
        if (analysis.level_db(0, column, r) > analysis.level_db(0, column, best))
            best = r;
    return best;
}

// Luminance of a pixel of an RGB24 surface.
double luminance(cairo_surface_t* s, int x, int y)
{
    const unsigned char* row = cairo_image_surface_get_data(s) + static_cast<size_t>(y) * cairo_image_surface_get_stride(s);
    uint32_t p;
    std::memcpy(&p, row + 4 * x, 4);
    return 0.2126 * (p >> 16 & 255) + 0.7152 * (p >> 8 & 255) + 0.0722 * (p & 255);
}

}  // namespace

TEST(Spectrogram, ToneLevelAndRowFollowTheAxis)
{
    // a tone exactly on a bin reads its amplitude in dB of full scale, on the row of its frequency
    const double bin = kRate / kSpecFftSize;
    Spectrogram analysis;
    ASSERT_TRUE(analysis.init(1, kRate, 44100, 32767.0, -90.0));
    feed(analysis, tone(44100, 20 * bin, 0.5 * 32767.0), 4096);
    analysis.finish();
    EXPECT_EQ(analysis.columns_used(), kSpecColumns);
    for (int column : {10, 400, kSpecColumns - 10}) {
        EXPECT_EQ(loudest_row(analysis, column), 20) << column;
        EXPECT_NEAR(analysis.level_db(0, column, 20), -6.02, 0.05) << column;
    }
    // the row's pixel centre is where the axis puts the frequency
    EXPECT_DOUBLE_EQ(spectrogram_frequency_y(0, 20 * bin, kRate), spectrogram_panel_top(0) + kSpecRows - 1 - 20 + 0.5);
}

TEST(Spectrogram, ShortEventStaysVisibleInALongInput)
{
    // ten minutes of quiet with one 20 ms burst of 5 kHz: the burst's column shows it at full level
    const size_t n = 600 * 44100;
    Spectrogram analysis;
    ASSERT_TRUE(analysis.init(1, kRate, n, 1.0, -120.0));
    std::vector<double> x(n, 0.0);
    const size_t at = 300 * 44100 + 123;
    const std::vector<double> burst = tone(882, 5000.0, 1.0);
    std::copy(burst.begin(), burst.end(), x.begin() + at);
    feed(analysis, x, 65536);
    analysis.finish();
    EXPECT_EQ(analysis.span_frames(), n);  // the expected length: no column was merged
    const int column = static_cast<int>(at * kSpecColumns / n);
    const int row = static_cast<int>(std::lround(5000.0 / (kRate / kSpecFftSize)));
    EXPECT_GT(analysis.level_db(0, column, row), -3.0);
    EXPECT_LT(analysis.level_db(0, column - 2, row), -200.0);
    EXPECT_LT(analysis.level_db(0, column + 2, row), -200.0);
}

TEST(Spectrogram, ColumnsMergeWhenTheLengthIsUnknownOrExceeded)
{
    struct Case {
        uint64_t expected;  // 0: unknown
        size_t frames;
        uint64_t span;      // samples over all columns at the end
    } cases[] = {
        {0, 10, kSpecColumns},            // fewer samples than columns: one sample per column
        {0, 44100, 51200},                // 800 doubled six times
        {44100, 44100, 44100},            // as expected
        {44100, 44101, 88200},            // one more than expected: merged once
        {100000, 50000, 100000},          // fewer than expected: the half of the columns in use
    };
    for (const Case& k : cases) {
        Spectrogram analysis;
        ASSERT_TRUE(analysis.init(1, kRate, k.expected, 1.0, -120.0));
        // a 1 kHz tone in the second half only
        std::vector<double> x(k.frames, 0.0);
        const std::vector<double> t = tone(k.frames - k.frames / 2, 1000.0, 1.0);
        std::copy(t.begin(), t.end(), x.begin() + k.frames / 2);
        feed(analysis, x, 1000);
        analysis.finish();
        EXPECT_EQ(analysis.span_frames(), k.span) << k.expected << " " << k.frames;
        const int used = static_cast<int>((k.frames - 1) * kSpecColumns / k.span) + 1;
        EXPECT_EQ(analysis.columns_used(), used) << k.expected << " " << k.frames;
        if (k.frames >= 44100) {
            // the tone starts half way through the used columns, whatever the merging did
            const int row = static_cast<int>(std::lround(1000.0 / (kRate / kSpecFftSize)));
            EXPECT_LT(analysis.level_db(0, used / 4, row), -100.0) << k.frames;
            EXPECT_GT(analysis.level_db(0, 3 * used / 4, row), -3.0) << k.frames;
        }
    }
}

TEST(Spectrogram, PictureDecodesWithPanelsAndBrightestRowOnTheTone)
{
    // a panel per channel, stereo and beyond
    const double tones[] = {1000.0, 5000.0, 9000.0};
    static const char* const kNames[] = {"left", "right", "channel 3"};
    for (int channels : {2, 3}) {
        SCOPED_TRACE(channels);
        TempDir d;
        const std::string path = d.file("s.png");
        Spectrogram analysis;
        ASSERT_TRUE(analysis.init(channels, kRate, 88200, 32767.0, -90.0));
        std::vector<std::vector<double>> x;
        for (int ch = 0; ch < channels; ++ch)
            x.push_back(tone(88200, tones[ch], 16000.0));
        for (size_t at = 0; at < x[0].size(); at += 8192) {
            const double* p[3] = {};
            for (int ch = 0; ch < channels; ++ch)
                p[ch] = x[static_cast<size_t>(ch)].data() + at;
            analysis.add(p, std::min<size_t>(8192, x[0].size() - at));
        }
        analysis.finish();
        cairo_surface_t* s = analysis.picture("title", kNames);
        PictureFile f;
        std::string error;
        ASSERT_TRUE(picture_file_create(f, path, error)) << error;
        ASSERT_TRUE(picture_file_write(f, s));
        cairo_surface_destroy(s);

        cairo_surface_t* png = cairo_image_surface_create_from_png(path.c_str());
        ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
        EXPECT_EQ(cairo_image_surface_get_width(png), spectrogram_width());
        EXPECT_EQ(cairo_image_surface_get_height(png), spectrogram_height(channels));
        EXPECT_GE(spectrogram_width(), kSpecColumns + kSpecLeft);
        EXPECT_GE(kSpecColumns, 800);
        EXPECT_GE(kSpecRows, 400);
        for (int ch = 0; ch < channels; ++ch) {
            // the row of the panel whose mean brightness is highest
            const int top = spectrogram_panel_top(ch);
            int best = top;
            double best_sum = -1.0;
            for (int y = top; y < top + kSpecRows; ++y) {
                double sum = 0.0;
                for (int x0 = kSpecLeft; x0 < kSpecLeft + kSpecColumns; ++x0)
                    sum += luminance(png, x0, y);
                if (sum > best_sum) {
                    best_sum = sum;
                    best = y;
                }
            }
            EXPECT_NEAR(best + 0.5, spectrogram_frequency_y(ch, tones[ch], kRate), 1.0) << ch;
        }
        cairo_surface_destroy(png);
    }
}
