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

// Prepares for `channels` channels at `rate` Hz; `expected_frames` is the length the run will
// write (0 when unknown). Samples come in output units: `full_scale` is 0 dB. The level scale
// ends below at `floor_db`. False when the memory or the FFT plan is missing.
bool spectrogram_init(int channels, double rate, uint64_t expected_frames, double full_scale, double floor_db);
// Adds `frames` samples of every channel (x[ch]).
void spectrogram_add(const double* const* x, size_t frames);
// Frames added since spectrogram_init.
uint64_t spectrogram_frames();
// Samples that all kSpecColumns columns together span; column c holds the frames centred on
// samples from c x span / kSpecColumns on.
uint64_t spectrogram_span();
// Ends the analysis: the frames still missing are computed with silence after the last sample.
void spectrogram_finish();
// Columns holding samples after spectrogram_finish (0 when none came).
int spectrogram_columns_used();
// The level of a row of a column in dB of full scale (a full-scale sine on a bin reads 0 dB).
double spectrogram_level_db(int ch, int column, int row);
// Draws the picture (after spectrogram_finish) with `title` and a name per panel; null when the
// memory is missing. The caller destroys the surface.
cairo_surface_t* spectrogram_picture(const std::string& title, const char* const* channel_names);
void spectrogram_free();
