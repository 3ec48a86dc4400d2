// What the pictures share: the PNG file, created when the run starts and written once at its
// end, and the drawing helpers for frames, tick labels, text and the level colours (cairo).
#pragma once

#include <cairo.h>

#include <string>
#include <vector>

// A picture file. It is created before any audio is read, so that a folder that is missing or
// not writable ends the run at once, and receives the PNG after the run.
struct PictureFile {
    std::string path;
    int fd = -1;
};

// Creates (or empties) the file; false with the complete message in `error`.
bool picture_file_create(PictureFile& f, const std::string& path, std::string& error);
// Writes the surface into the file as PNG and closes it; prints the message, removes the part
// written (a regular file only) and returns false when the picture could not be drawn, written
// or closed.
bool picture_file_write(PictureFile& f, cairo_surface_t* surface);
// A file that was created and never written is closed and removed.
void picture_file_abandon(PictureFile& f);

// A white RGB picture of width x height pixels with a context on it; the surface is null when
// the memory is missing.
struct Canvas {
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
};
Canvas canvas_create(int width, int height);
// Releases the context; the surface is handed to the caller, who destroys it.
cairo_surface_t* canvas_finish(Canvas& c);

// Where a text is placed relative to the point given.
enum class Align { left, centre, right };

// Draws `text` (sanitised to UTF-8) with its baseline's vertical middle at y.
void draw_text(cairo_t* cr, double x, double y, const std::string& text, Align align, double size = 12.0);
// The same, turned a quarter to the left (reading upwards), centred on (x, y).
void draw_text_upwards(cairo_t* cr, double x, double y, const std::string& text, double size = 12.0);
// Text as cairo accepts it: bytes that are not valid UTF-8 become '?'.
std::string valid_utf8(const std::string& text);

// Tick values from `lo` to `hi` at a step of 1, 2 or 5 times a power of ten, at most `most`
// of them (at least two steps when the range allows).
std::vector<double> nice_ticks(double lo, double hi, int most);
// A tick value as text: no trailing zeros, no "-0".
std::string tick_text(double v);

// The colour of a level: t from 0 (the floor) to 1 (full scale) runs black, violet, red,
// orange, yellow to white, each step brighter than the one before.
struct Rgb {
    double r, g, b;
};
Rgb level_colour(double t);
