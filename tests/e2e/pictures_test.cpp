// The pictures of real runs: the spectrogram (-spectrogram) and the filter responses (-chrplot)
// read back as PNG by cairo, checked at the coordinates the drawing code places its axes at;
// the audio output with and without them; the pictures that cannot be written.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "pictures/response_plot.h"
#include "pictures/spectrogram.h"
#include "test_support.h"

using namespace tk;

namespace {

using tk::has;

// A decoded PNG, released at the end of the scope.
struct Png {
    cairo_surface_t* s;
    explicit Png(const std::string& path) : s(cairo_image_surface_create_from_png(path.c_str())) {}
    ~Png() { cairo_surface_destroy(s); }
    bool ok() const { return cairo_surface_status(s) == CAIRO_STATUS_SUCCESS; }
    int width() const { return cairo_image_surface_get_width(s); }
    int height() const { return cairo_image_surface_get_height(s); }
    uint32_t pixel(int x, int y) const
    {
        uint32_t p;
        const unsigned char* row = cairo_image_surface_get_data(s) + static_cast<size_t>(y) * cairo_image_surface_get_stride(s);
        std::memcpy(&p, row + 4 * x, 4);
        return p;
    }
    double luminance(int x, int y) const
    {
        const uint32_t p = pixel(x, y);
        return 0.2126 * (p >> 16 & 255) + 0.7152 * (p >> 8 & 255) + 0.0722 * (p & 255);
    }
};

// 16-bit stereo: tones of `f[0]` and `f[1]` Hz at half scale, silent before `from` seconds.
std::string tone_wav(double seconds, const double (&f)[2], double from = 0.0)
{
    const size_t n = static_cast<size_t>(seconds * 44100);
    std::vector<int16_t> s;
    for (size_t i = 0; i < n; ++i)
        for (int ch = 0; ch < 2; ++ch) {
            const double t = static_cast<double>(i) / 44100.0;
            s.push_back(t < from ? 0 : static_cast<int16_t>(16000.0 * std::sin(2.0 * std::numbers::pi * f[ch] * t)));
        }
    return make_wav(2, 44100, 16, 1, pcm16(s));
}

// The pixel row of a panel whose mean brightness over the columns [x0, x1) is highest.
int brightest_row(const Png& png, int ch, int x0, int x1)
{
    const int top = spectrogram_panel_top(ch);
    int best = top;
    double best_sum = -1.0;
    for (int y = top; y < top + kSpecRows; ++y) {
        double sum = 0.0;
        for (int x = x0; x < x1; ++x)
            sum += png.luminance(x, y);
        if (sum > best_sum) {
            best_sum = sum;
            best = y;
        }
    }
    return best;
}

}  // namespace

TEST(Pictures, AudioIsTheSameWithAndWithoutThePictures)
{
    TempDir d;
    const double f[2] = {1000.0, 3000.0};
    write_file(d.file("in.wav"), tone_wav(3.0, f));
    const std::vector<std::string> stages = {"-fir_lpf", "2000", "-pkeq", "1000", "6", "2", "-vol", "0.8"};
    std::vector<std::string> plain = stages, pictured = stages;
    plain.insert(plain.end(), {"in.wav", "plain.wav"});
    pictured.insert(pictured.end(), {"-spectrogram", "s.png", "-chrplot", "c.png", "in.wav", "pictured.wav"});
    RunResult a = run_tonekit(plain, d.path);
    ASSERT_EQ(a.status, 0) << a.err;
    RunResult b = run_tonekit(pictured, d.path);
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(read_file(d.file("pictured.wav")), read_file(d.file("plain.wav")));
    EXPECT_TRUE(has(b.err, "\nspectrogram: s.png\nresponse plot: c.png\n")) << b.err;

    // both decode, with a plot area of at least 800 x 400 pixels per panel
    Png s(d.file("s.png"));
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s.width(), spectrogram_width());
    EXPECT_EQ(s.height(), spectrogram_height(2));
    EXPECT_GE(kSpecColumns, 800);
    EXPECT_GE(kSpecRows, 400);
    EXPECT_GE(s.width(), kSpecLeft + kSpecColumns);
    Png c(d.file("c.png"));
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(c.width(), response_plot_width());
    EXPECT_EQ(c.height(), response_plot_height());
    EXPECT_GE(kRespWidth, 800);
    EXPECT_GE(kRespHeight, 400);
}

TEST(Pictures, BrightestBandOfATonesSpectrogramLiesWhereTheAxisSaysItsFrequency)
{
    struct Case {
        std::vector<std::string> args;  // before the input
        const char* input;
        double tone;
        int channels;
    } cases[] = {
        {{"-format", "2", "44100", "1", "16", "1", "-addsin", "1", "1000", "-6", "0"}, "nosignal", 1000.0, 1},
        {{"-format", "2", "44100", "1", "16", "1", "-addsin", "1", "5000", "-6", "0"}, "nosignal", 5000.0, 1},
        // a float output, whose level scale reaches down to -120 dB
        {{"-bit32float", "-format", "2", "48000", "1", "16", "1", "-addsin", "1", "5000", "-20", "0"}, "nosignal",
         5000.0, 1},
    };
    for (const Case& k : cases) {
        TempDir d;
        std::vector<std::string> args = k.args;
        args.insert(args.end(), {"-spectrogram", "s.png", k.input, "out.wav"});
        RunResult r = run_tonekit(args, d.path);
        ASSERT_EQ(r.status, 0) << r.err;
        Png png(d.file("s.png"));
        ASSERT_TRUE(png.ok());
        ASSERT_EQ(png.height(), spectrogram_height(k.channels));
        const double rate = args[0] == "-bit32float" ? 48000.0 : 44100.0;
        const int row = brightest_row(png, 0, kSpecLeft, kSpecLeft + kSpecColumns);
        EXPECT_NEAR(row + 0.5, spectrogram_frequency_y(0, k.tone, rate), 1.0) << k.tone;
    }
}

TEST(Pictures, SpectrogramOfASplitRunCoversTheWholeRun)
{
    // 3 s split into files of 1 s, the tones only in the last second: the picture shows them in its
    // last third, silence before
    TempDir d;
    const double f[2] = {1000.0, 5000.0};
    write_file(d.file("in.wav"), tone_wav(3.0, f, 2.0));
    RunResult r = run_tonekit({"-split", "1", "-spectrogram", "s.png", "in.wav", "out.wav"}, d.path);
    ASSERT_EQ(r.status, 0) << r.err;
    Png png(d.file("s.png"));
    ASSERT_TRUE(png.ok());
    for (int ch = 0; ch < 2; ++ch) {
        const int y = static_cast<int>(spectrogram_frequency_y(ch, f[ch], 44100.0));
        const int last_third = brightest_row(png, ch, kSpecLeft + kSpecColumns * 2 / 3 + 10, kSpecLeft + kSpecColumns);
        EXPECT_NEAR(last_third, y, 1) << ch;
        EXPECT_LT(png.luminance(kSpecLeft + kSpecColumns / 3, y), 10.0) << ch;
        EXPECT_GT(png.luminance(kSpecLeft + kSpecColumns * 5 / 6, y), 200.0) << ch;
    }
}

TEST(Pictures, LowPassResponseIsSixDbDownWhereTheAxisSays1kHz)
{
    TempDir d;
    const double f[2] = {440.0, 440.0};
    write_file(d.file("in.wav"), tone_wav(0.5, f));
    RunResult r = run_tonekit({"-fir_lpf", "1000", "-chrplot", "c.png", "in.wav", "out.wav"}, d.path);
    ASSERT_EQ(r.status, 0) << r.err;
    Png png(d.file("c.png"));
    ASSERT_TRUE(png.ok());
    // the product's curve is the only dark line inside the plot area
    const auto curve_y = [&](double hz) {
        const int x = static_cast<int>(std::lround(response_plot_x(hz, 22050.0)));
        double sum = 0.0;
        int count = 0;
        for (int y = kRespTop + 2; y < kRespTop + kRespHeight - 2; ++y)
            if (png.luminance(x, y) < 80.0) {
                sum += y;
                ++count;
            }
        return count ? sum / count : -1.0;
    };
    EXPECT_NEAR(curve_y(1000.0), response_plot_y(-6.0), 2.0);
    EXPECT_NEAR(curve_y(100.0), response_plot_y(-1.5), 2.0);  // the design's loss in the pass band
    EXPECT_EQ(curve_y(8000.0), -1.0);                          // below the plot's -100 dB
}

TEST(Pictures, ResponsePlotWithoutFiltersIsALineAndNoFile)
{
    TempDir d;
    const double f[2] = {440.0, 440.0};
    write_file(d.file("in.wav"), tone_wav(0.5, f));
    RunResult r = run_tonekit({"-chrplot", "c.png", "in.wav", "out.wav"}, d.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "\n-chrplot: no filter stage is on, no response plot is drawn.\n")) << r.err;
    EXPECT_FALSE(file_exists(d.file("c.png")));
    EXPECT_EQ(read_file(d.file("out.wav")), read_file(d.file("in.wav")));
}

TEST(Pictures, PictureThatCannotBeWrittenFailsTheRun)
{
    struct Case {
        std::vector<std::string> args;
        const char* message;
        bool audio_created;  // the picture's failure came after the audio was written
    } cases[] = {
        {{"-spectrogram", "missing/s.png"}, "\nCould not open 'missing/s.png'\n", false},
        {{"-fir_lpf", "1000", "-chrplot", "missing/c.png"}, "\nCould not open 'missing/c.png'\n", false},
        {{"-spectrogram", "/dev/full"}, "\nCould not write to '/dev/full': No space left on device\n", true},
        {{"-spectrogram", "out.wav"}, "\n-spectrogram: 'out.wav' is also the input, the output or the other picture.\n",
         false},
        {{"-spectrogram", "in.wav"}, "\n-spectrogram: 'in.wav' is also the input, the output or the other picture.\n",
         false},
        {{"-fir_lpf", "1000", "-spectrogram", "p.png", "-chrplot", "./p.png"},
         "\n-spectrogram: 'p.png' is also the input, the output or the other picture.\n", false},
    };
    for (const Case& k : cases) {
        TempDir d;
        const double f[2] = {440.0, 440.0};
        const std::string in = tone_wav(0.5, f);
        write_file(d.file("in.wav"), in);
        std::vector<std::string> args = k.args;
        args.insert(args.end(), {"in.wav", "out.wav"});
        RunResult r = run_tonekit(args, d.path);
        EXPECT_EQ(r.status, 1) << k.message;
        EXPECT_TRUE(has(r.err, std::string(k.message) + "Fatal error.\n")) << r.err;
        EXPECT_EQ(file_exists(d.file("out.wav")), k.audio_created) << k.message;
        EXPECT_EQ(read_file(d.file("in.wav")), in) << k.message;
        EXPECT_FALSE(file_exists(d.file("p.png"))) << k.message;
    }
}

// A picture whose writing fails part way (after its first bytes, or at the close, where a
// network file system reports its late errors) once stayed a partial PNG: it is removed, the
// run fails with the reason, and the audio and the other picture are whole.
TEST(Pictures, APictureThatFailsWhileBeingWrittenIsRemoved)
{
    struct Fault {
        const char* variable;
        const char* value;
    };
    const Fault faults[] = {{"TONEKIT2_FAIL_WRITE_AFTER", "100"}, {"TONEKIT2_FAIL_CLOSE_ERRNO", "5"}};
    for (const char* failing : {"s.png", "c.png"}) {
        for (const Fault& fault : faults) {
            SCOPED_TRACE(testing::Message() << failing << ", " << fault.variable);
            TempDir d;
            const double f[2] = {440.0, 440.0};
            const std::string in = tone_wav(0.5, f);
            write_file(d.file("in.wav"), in);
            RunSpec job;
            job.args = {"-silent", "-spectrogram", "s.png", "-fir_lpf", "1000", "-chrplot", "c.png", "in.wav", "out.wav"};
            job.cwd = d.path;
            job.env = {{"LD_PRELOAD", TONEKIT2_FAIL_IO_PRELOAD},
                       {"TONEKIT2_FAIL_WRITE_PATH", failing},
                       {fault.variable, fault.value}};
            RunResult r = run_tonekit(job);
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_TRUE(has(r.err, std::string("\nCould not write to '") + failing + "': Input/output error\n")) << r.err;
            EXPECT_TRUE(has(r.err, "Fatal error.\n")) << r.err;
            EXPECT_FALSE(file_exists(d.file(failing)));
            EXPECT_EQ(read_file(d.file("out.wav")).size(), in.size());
            const std::string other = std::string(failing) == "s.png" ? "c.png" : "s.png";
            EXPECT_TRUE(Png(d.file(other)).ok()) << other;
        }
    }
}
