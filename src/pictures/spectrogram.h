// The spectrogram of the signal a run writes: Hann-windowed FFTs (FFTW) of each channel, kept
// as 800 columns of 400 frequency rows; each column holds the loudest value of every row over
// its span of time, so that a short event stays visible in a long input. Memory does not grow
// with the input: the columns span the expected length, and when more samples come than that
// (or the length is unknown, as on standard input) neighbouring columns are merged pairwise and
// every column spans twice the time.
#pragma once

#include <cairo.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "filters/fft.h"

// Plot pixels of one channel's panel: one column per pixel across, one FFT bin per pixel up.
constexpr int kSpecColumns = 800;
constexpr int kSpecRows = 400;
// FFT length: bin k (k < kSpecRows) lies at k x rate / kSpecFftSize, on pixel row k from below.
constexpr size_t kSpecFftSize = 2 * kSpecRows;

// Layout of the picture: the title above, the frequency axis left, the level legend right, the
// time axis below the last panel; one panel per channel, top to bottom.
constexpr int kSpecLeft = 70;        // left edge of the panels
constexpr int kSpecTop = 50;         // top edge of the first panel
constexpr int kSpecPanelGap = 36;    // between two panels (the lower one's name)
constexpr int kSpecRight = 110;      // right of the panels: the legend
constexpr int kSpecBottom = 50;      // below the last panel: the time axis

int spectrogram_width();
int spectrogram_height(int channels);
// Top edge of channel ch's panel.
int spectrogram_panel_top(int ch);
// Pixel y, in the middle of its row, where the frequency axis of channel ch puts f Hz.
double spectrogram_frequency_y(int ch, double f, double rate);

// Analysis of the written signal and its picture. Made empty; init prepares it. Move-only (it
// owns an FFT plan and its arrays).
class Spectrogram {
public:
    // Prepares for `channels` channels at `rate` Hz; `expected_frames` is the length the run will
    // write (0 when unknown). Samples come in output units: `full_scale` is 0 dB. The level scale
    // ends below at `floor_db`. False when the memory or the FFT plan is missing.
    bool init(int channels, double rate, uint64_t expected_frames, double full_scale, double floor_db);
    // Adds `frames` samples of every channel (x[ch]).
    void add(const double* const* x, size_t frames);
    // Frames added since init.
    uint64_t frames() const { return written_; }
    // Samples that all kSpecColumns columns together span; column c holds the frames centred on
    // samples from c x span / kSpecColumns on.
    uint64_t span_frames() const { return span_; }
    // Ends the analysis: the frames still missing are computed with silence after the last sample.
    void finish();
    // Columns holding samples after finish (0 when none came).
    int columns_used() const { return used_; }
    // The level of a row of a column in dB of full scale (a full-scale sine on a bin reads 0 dB).
    double level_db(int ch, int column, int row) const;
    // Draws the picture (after finish) with `title` and a name per panel; null when the memory
    // is missing. The caller destroys the surface.
    cairo_surface_t* picture(const std::string& title, const char* const* channel_names) const;

private:
    void merge_columns();
    void take_frame();
    void push(const double* const* x, size_t from, size_t n);
    void paint_panels(cairo_surface_t* surface) const;
    void draw_axes(cairo_t* cr, const std::string& title, const char* const* names) const;

    int channels_ = 0;
    double rate_ = 0.0;
    double floor_db_ = -120.0;
    double norm_ = 1.0;         // |X|^2 x norm is the power relative to a full-scale sine
    uint64_t span_ = 0;         // samples over all columns
    uint64_t hop_ = 1;          // between the centres of two FFT frames, at most one column
    uint64_t next_centre_ = 0;  // sample at the centre of the next frame
    uint64_t last_centre_ = 0;  // of the last frame taken
    bool any_frame_ = false;
    uint64_t fed_ = 0;          // samples in the rings, the silence at the end included
    uint64_t written_ = 0;      // samples added
    size_t ring_pos_ = 0;       // oldest sample of each ring
    std::vector<std::vector<double>> ring_;  // per channel: the last kSpecFftSize samples
    std::vector<std::vector<float>> power_;  // per channel: kSpecColumns x kSpecRows, column by column
    std::vector<double> window_;
    RealFft fft_;
    FftArray frame_;
    FftArray spectrum_;
    int used_ = 0;
};
