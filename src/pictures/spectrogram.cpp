#include "pictures/spectrogram.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "filters/fft.h"
#include "pictures/canvas.h"

namespace {

constexpr uint64_t kHalf = kSpecFftSize / 2;

uint64_t hop_for(uint64_t span)
{
    return std::clamp<uint64_t>(span / kSpecColumns, 1, kHalf);
}

}  // namespace

// Neighbouring columns merged pairwise: every column spans twice the time.
void Spectrogram::merge_columns()
{
    constexpr size_t rows = kSpecRows;
    for (int ch = 0; ch < channels_; ++ch) {
        float* p = power_[ch].data();
        for (size_t c = 0; c < kSpecColumns / 2; ++c)
            for (size_t r = 0; r < rows; ++r)
                p[c * rows + r] = std::max(p[2 * c * rows + r], p[(2 * c + 1) * rows + r]);
        std::fill(p + kSpecColumns / 2 * rows, p + kSpecColumns * rows, 0.0f);
    }
    span_ *= 2;
    hop_ = hop_for(span_);
}

// The frame centred on next_centre, whose samples fill the rings: its power spectrum goes into
// the column of its centre as a maximum.
void Spectrogram::take_frame()
{
    while (next_centre_ * kSpecColumns / span_ >= kSpecColumns)
        merge_columns();
    const size_t column = static_cast<size_t>(next_centre_ * kSpecColumns / span_);
    const size_t older = kSpecFftSize - ring_pos_;
    for (int ch = 0; ch < channels_; ++ch) {
        const double* ring = ring_[ch].data();
        for (size_t i = 0; i < older; ++i)
            frame_[i] = ring[ring_pos_ + i] * window_[i];
        for (size_t i = older; i < kSpecFftSize; ++i)
            frame_[i] = ring[i - older] * window_[i];
        fft_.forward(frame_.data(), spectrum_.data());
        float* col = power_[ch].data() + column * kSpecRows;
        for (size_t r = 0; r < kSpecRows; ++r) {
            const double re = spectrum_[2 * r], im = spectrum_[2 * r + 1];
            col[r] = std::max(col[r], static_cast<float>((re * re + im * im) * norm_));
        }
    }
    last_centre_ = next_centre_;
    any_frame_ = true;
    next_centre_ += hop_;
}

// n samples into the rings (x null: silence), n at most kSpecFftSize.
void Spectrogram::push(const double* const* x, size_t from, size_t n)
{
    for (int ch = 0; ch < channels_; ++ch) {
        double* ring = ring_[ch].data();
        size_t pos = ring_pos_;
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
    ring_pos_ = (ring_pos_ + n) % kSpecFftSize;
    fed_ += n;
}

namespace {

// Pixel values of the level colours in steps of 1/kShades of the scale: fewer distinct pixels
// make the PNG smaller and quicker to compress, and no step is visible.
constexpr int kShades = 128;

uint32_t pixel_of(const Rgb& c)
{
    const auto byte = [](double v) { return static_cast<uint32_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); };
    return byte(c.r) << 16 | byte(c.g) << 8 | byte(c.b);
}

}  // namespace

// The panels' pixels, straight into the surface.
void Spectrogram::paint_panels(cairo_surface_t* surface) const
{
    uint32_t shades[kShades + 1];
    for (int i = 0; i <= kShades; ++i)
        shades[i] = pixel_of(level_colour(static_cast<double>(i) / kShades));
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int ch = 0; ch < channels_; ++ch) {
        const int top = spectrogram_panel_top(ch);
        for (int x = 0; x < kSpecColumns; ++x) {
            const int column = used_ == 0 ? -1 : (2 * x + 1) * used_ / (2 * kSpecColumns);
            for (int r = 0; r < kSpecRows; ++r) {
                const double db = column < 0 ? -INFINITY : level_db(ch, column, r);
                const double t = (db - floor_db_) / -floor_db_;
                const int shade = t > 0.0 ? static_cast<int>(std::min(t, 1.0) * kShades + 0.5) : 0;
                unsigned char* row = data + static_cast<size_t>(top + kSpecRows - 1 - r) * stride;
                std::memcpy(row + 4 * (kSpecLeft + x), &shades[shade], 4);
            }
        }
    }
    cairo_surface_mark_dirty(surface);
}

namespace {

void stroke_line(cairo_t* cr, double x0, double y0, double x1, double y1)
{
    cairo_move_to(cr, x0, y0);
    cairo_line_to(cr, x1, y1);
    cairo_stroke(cr);
}

}  // namespace

void Spectrogram::draw_axes(cairo_t* cr, const std::string& title, const char* const* names) const
{
    cairo_set_source_rgb(cr, 0.0, 0.0, 0.0);
    cairo_set_line_width(cr, 1.0);
    draw_text(cr, kSpecLeft, 18, title, Align::left, 14.0);

    const double nyquist_khz = rate_ / 2000.0;
    const double seconds = used_ == 0 ? 0.0 : static_cast<double>(span_) * used_ / kSpecColumns / rate_;
    const std::vector<double> khz = nice_ticks(0.0, nyquist_khz, 8);
    const std::vector<double> times = nice_ticks(0.0, seconds, 10);
    const int right = kSpecLeft + kSpecColumns;
    for (int ch = 0; ch < channels_; ++ch) {
        const int top = spectrogram_panel_top(ch);
        const int bottom = top + kSpecRows;
        cairo_rectangle(cr, kSpecLeft - 0.5, top - 0.5, kSpecColumns + 1, kSpecRows + 1);
        cairo_stroke(cr);
        draw_text(cr, kSpecLeft, top - 11, names[ch], Align::left);
        for (double f : khz) {
            const double y = std::round(spectrogram_frequency_y(ch, f * 1000.0, rate_)) + 0.5;
            stroke_line(cr, kSpecLeft - 5, y, kSpecLeft, y);
            draw_text(cr, kSpecLeft - 8, y, tick_text(f), Align::right);
        }
        draw_text_upwards(cr, 16, top + kSpecRows / 2.0, "frequency [kHz]");
        for (double t : times) {
            const double x = std::round(kSpecLeft + t / seconds * kSpecColumns) + 0.5;
            stroke_line(cr, x, bottom, x, bottom + 5);
        }
    }
    const int axis = spectrogram_panel_top(channels_ - 1) + kSpecRows;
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
    for (double db : nice_ticks(floor_db_, 0.0, 12)) {
        const double y = std::round(top + kSpecRows * (db / floor_db_)) + 0.5;
        stroke_line(cr, bar + 16, y, bar + 21, y);
        draw_text(cr, bar + 24, y, tick_text(db), Align::left);
    }
    draw_text(cr, bar + 8, top - 11, "dB", Align::centre);
}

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

bool Spectrogram::init(int channels, double rate, uint64_t expected_frames, double full_scale, double floor_db)
{
    *this = Spectrogram{};
    if (channels < 1 || !(rate > 0.0))
        return false;
    channels_ = channels;
    rate_ = rate;
    floor_db_ = floor_db;
    span_ = std::max<uint64_t>(expected_frames, kSpecColumns);
    hop_ = hop_for(span_);
    window_.resize(kSpecFftSize);
    double sum = 0.0;
    for (size_t i = 0; i < kSpecFftSize; ++i) {
        // periodic Hann window
        window_[i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / kSpecFftSize);
        sum += window_[i];
    }
    // a sine of amplitude full_scale on a bin gives |X| = full_scale x sum / 2
    const double amplitude = full_scale * sum / 2.0;
    norm_ = 1.0 / (amplitude * amplitude);
    ring_.assign(static_cast<size_t>(channels), std::vector<double>(kSpecFftSize, 0.0));
    power_.assign(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(kSpecColumns) * kSpecRows, 0.0f));
    frame_ = FftArray::real(kSpecFftSize);
    spectrum_ = FftArray::complex(kSpecFftSize / 2 + 1);
    return frame_ && spectrum_ && fft_.init(kSpecFftSize);
}

void Spectrogram::add(const double* const* x, size_t frames)
{
    size_t done = 0;
    while (done < frames) {
        const uint64_t end = next_centre_ + kHalf;
        const size_t take = static_cast<size_t>(std::min<uint64_t>(frames - done, end - fed_));
        push(x, done, take);
        done += take;
        if (fed_ == end)
            take_frame();
    }
    written_ += frames;
}

void Spectrogram::finish()
{
    while (next_centre_ < written_) {
        push(nullptr, 0, static_cast<size_t>(next_centre_ + kHalf - fed_));
        take_frame();
    }
    if (written_ == 0)
        return;
    // the column of the last sample gets a frame of its own when the hop passed it by
    const uint64_t last = written_ - 1;
    if (!any_frame_ || last_centre_ * kSpecColumns / span_ != last * kSpecColumns / span_) {
        next_centre_ = last;
        push(nullptr, 0, static_cast<size_t>(last + kHalf - fed_));
        take_frame();
    }
    used_ = static_cast<int>(last * kSpecColumns / span_) + 1;
}

double Spectrogram::level_db(int ch, int column, int row) const
{
    const float p = power_[ch][static_cast<size_t>(column) * kSpecRows + row];
    return 10.0 * std::log10(static_cast<double>(p));
}

cairo_surface_t* Spectrogram::picture(const std::string& title, const char* const* channel_names) const
{
    Canvas canvas = canvas_create(spectrogram_width(), spectrogram_height(channels_));
    if (cairo_surface_status(canvas.surface) == CAIRO_STATUS_SUCCESS)
        paint_panels(canvas.surface);
    draw_axes(canvas.cr, title, channel_names);
    return canvas_finish(canvas);
}
