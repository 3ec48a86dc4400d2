/*
 * Renders filter responses into one cairo surface. Each filter's level is sampled at kPoints
 * logarithmically spaced frequencies, added to a running sum in dB and stroked as a curve; the sum
 * is stroked last, over the others. Sampling, grid and labels share the mappings response_plot_x
 * and response_plot_y, so they stay aligned. The grid is drawn first, the curves inside a clip,
 * and the legend and frame once the clip is lifted.
 */
#include "pictures/response_plot.h"

#include <algorithm>
#include <cmath>

#include "pictures/canvas.h"

namespace {

// Points of each curve along the frequency axis: one every second pixel.
constexpr int kPoints = kRespWidth / 2 + 1;

// Line colours of the stages, in turn; the product is black and wider.
constexpr Rgb kCurveColours[] = {
    {0.12, 0.47, 0.71}, {1.00, 0.50, 0.05}, {0.17, 0.63, 0.17}, {0.84, 0.15, 0.16}, {0.58, 0.40, 0.74},
    {0.55, 0.34, 0.29}, {0.89, 0.47, 0.76}, {0.74, 0.74, 0.13}, {0.09, 0.75, 0.81}, {0.50, 0.50, 0.50},
};
constexpr int kColourCount = sizeof kCurveColours / sizeof kCurveColours[0];

// Inverts response_plot_x at even steps: i = 0 gives 10 Hz, i = kPoints - 1 gives nyquist, and
// point i lands at x = 70 + 2i. With nyquist 24000, i = 200 gives sqrt(10 x 24000), about 490 Hz,
// at x = 470.
double point_frequency(int i, double nyquist)
{
    return kRespLowHz * std::pow(nyquist / kRespLowHz, static_cast<double>(i) / (kPoints - 1));
}

// A level kept just outside the plot area, so that the clipped line leaves it steeply.
double drawable(double db)
{
    // NaN is replaced first because std::clamp would hand it through; an infinite level is held at
    // -110 or 30 dB, so cairo gets finite coordinates.
    return std::clamp(std::isnan(db) ? kRespBottomDb : db, kRespBottomDb - 10.0, kRespTopDb + 10.0);
}

void stroke_curve(cairo_t* cr, const std::vector<double>& db, double nyquist, const Rgb& colour, double width)
{
    cairo_set_source_rgb(cr, colour.r, colour.g, colour.b);
    cairo_set_line_width(cr, width);
    for (int i = 0; i < kPoints; ++i) {
        const double x = response_plot_x(point_frequency(i, nyquist), nyquist);
        const double y = response_plot_y(drawable(db[i]));
        if (i == 0)
            cairo_move_to(cr, x, y);
        else
            cairo_line_to(cr, x, y);
    }
    cairo_stroke(cr);
}

void draw_grid(cairo_t* cr, double nyquist)
{
    const double right = kRespLeft + kRespWidth, bottom = kRespTop + kRespHeight;
    cairo_set_line_width(cr, 1.0);
    // decades labelled, the steps between them as light lines
    for (double decade = 10.0; decade <= nyquist; decade *= 10.0) {
        // The second condition cuts the last decade short: with nyquist 24000 the decade from
        // 10000 draws only 10k and 20k.
        for (int m = 1; m < 10 && decade * m <= nyquist; ++m) {
            // Whole pixel plus a half centres the 1 wide line on one pixel column; on a whole
            // coordinate it would smear over two.
            const double x = std::round(response_plot_x(decade * m, nyquist)) + 0.5;
            const double grey = m == 1 ? 0.7 : 0.88;
            cairo_set_source_rgb(cr, grey, grey, grey);
            cairo_move_to(cr, x, kRespTop);
            cairo_line_to(cr, x, bottom);
            cairo_stroke(cr);
            if (m == 1 || m == 2 || m == 5) {
                cairo_set_source_rgb(cr, 0.0, 0.0, 0.0);
                const double v = decade * m;
                draw_text(cr, x, bottom + 14, v >= 1000.0 ? tick_text(v / 1000.0) + "k" : tick_text(v), Align::centre);
            }
        }
    }
    for (double db = kRespBottomDb; db <= kRespTopDb; db += 10.0) {
        const double y = std::round(response_plot_y(db)) + 0.5;
        const double grey = db == 0.0 ? 0.6 : 0.85;
        cairo_set_source_rgb(cr, grey, grey, grey);
        cairo_move_to(cr, kRespLeft, y);
        cairo_line_to(cr, right, y);
        cairo_stroke(cr);
        // The remainder is also zero for negative multiples, so -80 is labelled and -90 (remainder
        // -10) is not.
        if (static_cast<int>(db) % 20 == 0) {
            cairo_set_source_rgb(cr, 0.0, 0.0, 0.0);
            draw_text(cr, kRespLeft - 6, y, tick_text(db), Align::right);
        }
    }
    cairo_set_source_rgb(cr, 0.0, 0.0, 0.0);
    draw_text(cr, kRespLeft + kRespWidth / 2.0, bottom + 36, "frequency [Hz]", Align::centre);
    draw_text_upwards(cr, 16, kRespTop + kRespHeight / 2.0, "level [dB]");
}

void draw_legend_entry(cairo_t* cr, int row, const std::string& name, const Rgb& colour, double width)
{
    const double x = kRespLeft + kRespWidth + 16;
    const double y = kRespTop + 10 + row * 20;
    cairo_set_source_rgb(cr, colour.r, colour.g, colour.b);
    cairo_set_line_width(cr, width);
    cairo_move_to(cr, x, y);
    cairo_line_to(cr, x + 24, y);
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, 0.0, 0.0, 0.0);
    draw_text(cr, x + 30, y, name, Align::left);
}

}  // namespace

int response_plot_width()
{
    return kRespLeft + kRespWidth + kRespRight;
}

int response_plot_height()
{
    return kRespTop + kRespHeight + kRespBottom;
}

// Needs f > 0 and nyquist above kRespLowHz; at equality the divisor is log(1) = 0. With nyquist
// 1000, 100 Hz lies halfway, at x = 470.
double response_plot_x(double f, double nyquist)
{
    return kRespLeft + kRespWidth * std::log(f / kRespLowHz) / std::log(nyquist / kRespLowHz);
}

// Pixel y grows downwards, so louder is smaller: 20 dB gives 50, 0 dB about 116.7, -100 dB gives
// 450.
double response_plot_y(double db)
{
    return kRespTop + kRespHeight * (kRespTopDb - db) / (kRespTopDb - kRespBottomDb);
}

cairo_surface_t* response_plot_picture(const std::vector<ChrFilter>& filters, double nyquist, const std::string& title)
{
    Canvas canvas = canvas_create(response_plot_width(), response_plot_height());
    cairo_t* cr = canvas.cr;
    cairo_set_source_rgb(cr, 0.0, 0.0, 0.0);
    draw_text(cr, kRespLeft, 18, title, Align::left, 14.0);
    // A nyquist of 10 Hz or less leaves no frequency axis to map onto; the picture then has just
    // its title and frame.
    if (nyquist > kRespLowHz) {
        draw_grid(cr, nyquist);
        // Factors multiply, so their levels add, starting from 0 dB (a gain of 1). Without filters
        // the product is a flat line at 0 dB.
        std::vector<double> product(kPoints, 0.0);
        cairo_save(cr);
        cairo_rectangle(cr, kRespLeft, kRespTop, kRespWidth, kRespHeight);
        cairo_clip(cr);
        for (size_t k = 0; k < filters.size(); ++k) {
            const ChrFilter& f = filters[k];
            std::vector<double> db(kPoints);
            for (int i = 0; i < kPoints; ++i) {
                // Each filter is evaluated at its own rate but at the common frequencies, so that
                // the sums at index i belong together.
                db[i] = chr_magnitude_db(f.h.data(), f.h.size(), point_frequency(i, nyquist), f.rate);
                product[i] += db[i];
            }
            stroke_curve(cr, db, nyquist, kCurveColours[k % kColourCount], 1.5);
        }
        stroke_curve(cr, product, nyquist, {0.0, 0.0, 0.0}, 2.5);
        // The legend lies right of the clip rectangle and would vanish if the clip were still set.
        cairo_restore(cr);
        // Same index and modulo as the curves, so the colours match; an eleventh filter takes the
        // first colour again.
        for (size_t k = 0; k < filters.size(); ++k)
            draw_legend_entry(cr, static_cast<int>(k), filters[k].name, kCurveColours[k % kColourCount], 1.5);
        draw_legend_entry(cr, static_cast<int>(filters.size()), "product", {0.0, 0.0, 0.0}, 2.5);
    }
    cairo_set_source_rgb(cr, 0.0, 0.0, 0.0);
    cairo_set_line_width(cr, 1.0);
    cairo_rectangle(cr, kRespLeft - 0.5, kRespTop - 0.5, kRespWidth + 1, kRespHeight + 1);
    cairo_stroke(cr);
    return canvas_finish(canvas);
}
