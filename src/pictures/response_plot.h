// The picture of the active filters' responses: the magnitude of each filter stage and of their
// product (the sum in dB) over a logarithmic frequency axis from 10 Hz to half the rate, with a
// legend. The curves are the data of the characteristics files (chr_magnitude_db).
#pragma once

#include <cairo.h>

#include <string>
#include <vector>

#include "filters/characteristics.h"

// Layout: the plot area with its axes, the legend right of it.
constexpr int kRespLeft = 70;      // left edge of the plot area
constexpr int kRespTop = 50;       // top edge of the plot area
constexpr int kRespWidth = 800;    // plot pixels across
constexpr int kRespHeight = 400;   // plot pixels up
constexpr int kRespRight = 240;    // right of the plot area: the legend
constexpr int kRespBottom = 56;    // below the plot area: the frequency axis
constexpr double kRespLowHz = 10.0;     // left edge of the frequency axis
constexpr double kRespTopDb = 20.0;     // top edge of the level axis
constexpr double kRespBottomDb = -100.0;  // bottom edge of the level axis

int response_plot_width();
int response_plot_height();
// Pixel coordinates of a frequency (the right edge is `nyquist`) and of a level.
double response_plot_x(double f, double nyquist);
double response_plot_y(double db);

// Draws the filters' curves and their product with `title`; null when the memory is missing.
// The caller destroys the surface.
cairo_surface_t* response_plot_picture(const std::vector<ChrFilter>& filters, double nyquist, const std::string& title);
