#include "pictures/spectrogram.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "filters/fft.h"
#include "pictures/canvas.h"

namespace {

constexpr int kMaxSpecChannels = 2;
constexpr uint64_t kHalf = kSpecFftSize / 2;

struct Spectrogram {
    int channels = 0;
    double rate = 0.0;
    double floor_db = -120.0;
    double norm = 1.0;         // |X|^2 x norm is the power relative to a full-scale sine
    uint64_t span = 0;         // samples over all columns
    uint64_t hop = 1;          // between the centres of two FFT frames, at most one column
    uint64_t next_centre = 0;  // sample at the centre of the next frame
    uint64_t last_centre = 0;  // of the last frame taken
    bool any_frame = false;
    uint64_t fed = 0;          // samples in the rings, the silence at the end included
    uint64_t written = 0;      // samples added
    size_t ring_pos = 0;       // oldest sample of each ring
    std::vector<double> ring[kMaxSpecChannels];  // the last kSpecFftSize samples
    std::vector<float> power[kMaxSpecChannels];  // kSpecColumns x kSpecRows, column by column
    std::vector<double> window;
    RealFft fft;
    FftArray frame;
    FftArray spectrum;
    int used = 0;
};

Spectrogram g_spec;

uint64_t hop_for(uint64_t span)
{
    return std::clamp<uint64_t>(span / kSpecColumns, 1, kHalf);
}

// Neighbouring columns merged pairwise: every column spans twice the time.
void merge_columns()
{
    Spectrogram& s = g_spec;
    constexpr size_t rows = kSpecRows;
    for (int ch = 0; ch < s.channels; ++ch) {
        float* p = s.power[ch].data();
        for (size_t c = 0; c < kSpecColumns / 2; ++c)
            for (size_t r = 0; r < rows; ++r)
                p[c * rows + r] = std::max(p[2 * c * rows + r], p[(2 * c + 1) * rows + r]);
        std::fill(p + kSpecColumns / 2 * rows, p + kSpecColumns * rows, 0.0f);
    }
    s.span *= 2;
    s.hop = hop_for(s.span);
}

// The frame centred on next_centre, whose samples fill the rings: its power spectrum goes into
// the column of its centre as a maximum.
void take_frame()
{
    Spectrogram& s = g_spec;
    while (s.next_centre * kSpecColumns / s.span >= kSpecColumns)
        merge_columns();
    const size_t column = static_cast<size_t>(s.next_centre * kSpecColumns / s.span);
    const size_t older = kSpecFftSize - s.ring_pos;
    for (int ch = 0; ch < s.channels; ++ch) {
        const double* ring = s.ring[ch].data();
        for (size_t i = 0; i < older; ++i)
            s.frame[i] = ring[s.ring_pos + i] * s.window[i];
        for (size_t i = older; i < kSpecFftSize; ++i)
            s.frame[i] = ring[i - older] * s.window[i];
        s.fft.forward(s.frame.data(), s.spectrum.data());
        float* col = s.power[ch].data() + column * kSpecRows;
        for (size_t r = 0; r < kSpecRows; ++r) {
            const double re = s.spectrum[2 * r], im = s.spectrum[2 * r + 1];
            col[r] = std::max(col[r], static_cast<float>((re * re + im * im) * s.norm));
        }
    }
    s.last_centre = s.next_centre;
    s.any_frame = true;
    s.next_centre += s.hop;
}

// n samples into the rings (x null: silence), n at most kSpecFftSize.
void push(const double* const* x, size_t from, size_t n)
{
    Spectrogram& s = g_spec;
    for (int ch = 0; ch < s.channels; ++ch) {
        double* ring = s.ring[ch].data();
        size_t pos = s.ring_pos;
        size_t done = 0;
        while (done < n) {
            const size_t take = std::min(n - done, kSpecFftSize - pos);
            if (x)
                std::memcpy(ring + pos, x[ch] + from + done, take * sizeof(double));
            else
                std::fill(ring + pos, ring + pos + take, 0.0);
            done += take;
            pos = (pos + take) % kSpecFftSize;
        }
    }
    s.ring_pos = (s.ring_pos + n) % kSpecFftSize;
    s.fed += n;
}

// Pixel values of the level colours in steps of 1/kShades of the scale: fewer distinct pixels
// make the PNG smaller and quicker to compress, and no step is visible.
constexpr int kShades = 128;

uint32_t pixel_of(const Rgb& c)
{
    const auto byte = [](double v) { return static_cast<uint32_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); };
    return byte(c.r) << 16 | byte(c.g) << 8 | byte(c.b);
}

// The panels' pixels, straight into the surface.
void paint_panels(cairo_surface_t* surface)
{
    const Spectrogram& s = g_spec;
    uint32_t shades[kShades + 1];
    for (int i = 0; i <= kShades; ++i)
        shades[i] = pixel_of(level_colour(static_cast<double>(i) / kShades));
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int ch = 0; ch < s.channels; ++ch) {
        const int top = spectrogram_panel_top(ch);
        for (int x = 0; x < kSpecColumns; ++x) {
            const int column = s.used == 0 ? -1 : (2 * x + 1) * s.used / (2 * kSpecColumns);
            for (int r = 0; r < kSpecRows; ++r) {
                const double db = column < 0 ? -INFINITY : spectrogram_level_db(ch, column, r);
                const double t = (db - s.floor_db) / -s.floor_db;
                const int shade = t > 0.0 ? static_cast<int>(std::min(t, 1.0) * kShades + 0.5) : 0;
                unsigned char* row = data + static_cast<size_t>(top + kSpecRows - 1 - r) * stride;
                std::memcpy(row + 4 * (kSpecLeft + x), &shades[shade], 4);
            }
        }
    }
    cairo_surface_mark_dirty(surface);
}

void stroke_line(cairo_t* cr, double x0, double y0, double x1, double y1)
{
    cairo_move_to(cr, x0, y0);
    cairo_line_to(cr, x1, y1);
    cairo_stroke(cr);
}

void draw_axes(cairo_t* cr, const std::string& title, const char* const* names)
{
    const Spectrogram& s = g_spec;
    cairo_set_source_rgb(cr, 0.0, 0.0, 0.0);
    cairo_set_line_width(cr, 1.0);
    draw_text(cr, kSpecLeft, 18, title, Align::left, 14.0);

    const double nyquist_khz = s.rate / 2000.0;
    const double seconds = s.used == 0 ? 0.0 : static_cast<double>(s.span) * s.used / kSpecColumns / s.rate;
    const std::vector<double> khz = nice_ticks(0.0, nyquist_khz, 8);
    const std::vector<double> times = nice_ticks(0.0, seconds, 10);
    const int right = kSpecLeft + kSpecColumns;
    for (int ch = 0; ch < s.channels; ++ch) {
        const int top = spectrogram_panel_top(ch);
        const int bottom = top + kSpecRows;
        cairo_rectangle(cr, kSpecLeft - 0.5, top - 0.5, kSpecColumns + 1, kSpecRows + 1);
        cairo_stroke(cr);
        draw_text(cr, kSpecLeft, top - 11, names[ch], Align::left);
        for (double f : khz) {
            const double y = std::round(spectrogram_frequency_y(ch, f * 1000.0, s.rate)) + 0.5;
            stroke_line(cr, kSpecLeft - 5, y, kSpecLeft, y);
            draw_text(cr, kSpecLeft - 8, y, tick_text(f), Align::right);
        }
        draw_text_upwards(cr, 16, top + kSpecRows / 2.0, "frequency [kHz]");
        for (double t : times) {
            const double x = std::round(kSpecLeft + t / seconds * kSpecColumns) + 0.5;
            stroke_line(cr, x, bottom, x, bottom + 5);
        }
    }
    const int axis = spectrogram_panel_top(s.channels - 1) + kSpecRows;
    for (double t : times)
        draw_text(cr, kSpecLeft + t / seconds * kSpecColumns, axis + 16, tick_text(t), Align::centre);
    draw_text(cr, kSpecLeft + kSpecColumns / 2.0, axis + 36, "time [s]", Align::centre);

    // the legend: the colours of the level scale beside the first panel
    const int bar = right + 20;
    const int top = spectrogram_panel_top(0);
    for (int y = 0; y < kSpecRows; ++y) {
        const Rgb c = level_colour(1.0 - (y + 0.5) / kSpecRows);
        cairo_set_source_rgb(cr, c.r, c.g, c.b);
        cairo_rectangle(cr, bar, top + y, 16, 1);
        cairo_fill(cr);
    }
    cairo_set_source_rgb(cr, 0.0, 0.0, 0.0);
    cairo_rectangle(cr, bar - 0.5, top - 0.5, 17, kSpecRows + 1);
    cairo_stroke(cr);
    for (double db : nice_ticks(s.floor_db, 0.0, 12)) {
        const double y = std::round(top + kSpecRows * (db / s.floor_db)) + 0.5;
        stroke_line(cr, bar + 16, y, bar + 21, y);
        draw_text(cr, bar + 24, y, tick_text(db), Align::left);
    }
    draw_text(cr, bar + 8, top - 11, "dB", Align::centre);
}

}  // namespace

int spectrogram_width()
{
    return kSpecLeft + kSpecColumns + kSpecRight;
}

int spectrogram_height(int channels)
{
    return spectrogram_panel_top(channels - 1) + kSpecRows + kSpecBottom;
}

int spectrogram_panel_top(int ch)
{
    return kSpecTop + ch * (kSpecRows + kSpecPanelGap);
}

double spectrogram_frequency_y(int ch, double f, double rate)
{
    return spectrogram_panel_top(ch) + kSpecRows - 0.5 - f * static_cast<double>(kSpecFftSize) / rate;
}

bool spectrogram_init(int channels, double rate, uint64_t expected_frames, double full_scale, double floor_db)
{
    Spectrogram& s = g_spec;
    spectrogram_free();
    if (channels < 1 || channels > kMaxSpecChannels || !(rate > 0.0))
        return false;
    s.channels = channels;
    s.rate = rate;
    s.floor_db = floor_db;
    s.span = std::max<uint64_t>(expected_frames, kSpecColumns);
    s.hop = hop_for(s.span);
    s.window.resize(kSpecFftSize);
    double sum = 0.0;
    for (size_t i = 0; i < kSpecFftSize; ++i) {
        // periodic Hann window
        s.window[i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / kSpecFftSize);
        sum += s.window[i];
    }
    // a sine of amplitude full_scale on a bin gives |X| = full_scale x sum / 2
    const double amplitude = full_scale * sum / 2.0;
    s.norm = 1.0 / (amplitude * amplitude);
    for (int ch = 0; ch < channels; ++ch) {
        s.ring[ch].assign(kSpecFftSize, 0.0);
        s.power[ch].assign(static_cast<size_t>(kSpecColumns) * kSpecRows, 0.0f);
    }
    s.frame = FftArray::real(kSpecFftSize);
    s.spectrum = FftArray::complex(kSpecFftSize / 2 + 1);
    return s.frame && s.spectrum && s.fft.init(kSpecFftSize);
}

void spectrogram_add(const double* const* x, size_t frames)
{
    Spectrogram& s = g_spec;
    size_t done = 0;
    while (done < frames) {
        const uint64_t end = s.next_centre + kHalf;
        const size_t take = static_cast<size_t>(std::min<uint64_t>(frames - done, end - s.fed));
        push(x, done, take);
        done += take;
        if (s.fed == end)
            take_frame();
    }
    s.written += frames;
}

uint64_t spectrogram_frames()
{
    return g_spec.written;
}

uint64_t spectrogram_span()
{
    return g_spec.span;
}

void spectrogram_finish()
{
    Spectrogram& s = g_spec;
    while (s.next_centre < s.written) {
        push(nullptr, 0, static_cast<size_t>(s.next_centre + kHalf - s.fed));
        take_frame();
    }
    if (s.written == 0)
        return;
    // the column of the last sample gets a frame of its own when the hop passed it by
    const uint64_t last = s.written - 1;
    if (!s.any_frame || s.last_centre * kSpecColumns / s.span != last * kSpecColumns / s.span) {
        s.next_centre = last;
        push(nullptr, 0, static_cast<size_t>(last + kHalf - s.fed));
        take_frame();
    }
    s.used = static_cast<int>(last * kSpecColumns / s.span) + 1;
}

int spectrogram_columns_used()
{
    return g_spec.used;
}

double spectrogram_level_db(int ch, int column, int row)
{
    const float p = g_spec.power[ch][static_cast<size_t>(column) * kSpecRows + row];
    return 10.0 * std::log10(static_cast<double>(p));
}

cairo_surface_t* spectrogram_picture(const std::string& title, const char* const* channel_names)
{
    Canvas canvas = canvas_create(spectrogram_width(), spectrogram_height(g_spec.channels));
    if (cairo_surface_status(canvas.surface) == CAIRO_STATUS_SUCCESS)
        paint_panels(canvas.surface);
    draw_axes(canvas.cr, title, channel_names);
    return canvas_finish(canvas);
}

void spectrogram_free()
{
    Spectrogram& s = g_spec;
    s = Spectrogram{};
}
