#include "pictures/canvas.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>

#include "io/fd_io.h"

namespace {

// Where the PNG stream goes, and the first error on the way.
struct PngSink {
    int fd;
    int error = 0;
};

cairo_status_t write_png_bytes(void* closure, const unsigned char* data, unsigned int length)
{
    PngSink& sink = *static_cast<PngSink*>(closure);
    if (write_full(sink.fd, data, length))
        return CAIRO_STATUS_SUCCESS;
    sink.error = errno != 0 ? errno : EIO;
    return CAIRO_STATUS_WRITE_ERROR;
}

// Length of the valid UTF-8 sequence at s[at], 0 when there is none.
size_t utf8_sequence(const std::string& s, size_t at)
{
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b = byte(at);
    size_t n;
    unsigned cp;
    if (b < 0x80)
        return 1;
    if (b >= 0xC2 && b <= 0xDF) {
        n = 2;
        cp = b & 0x1Fu;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
        cp = b & 0x0Fu;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
        cp = b & 0x07u;
    } else {
        return 0;
    }
    if (at + n > s.size())
        return 0;
    for (size_t i = 1; i < n; ++i) {
        if ((byte(at + i) & 0xC0u) != 0x80u)
            return 0;
        cp = cp << 6 | (byte(at + i) & 0x3Fu);
    }
    // no overlong forms, no surrogates, nothing past U+10FFFF
    const unsigned least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
        return 0;
    return n;
}

void set_font(cairo_t* cr, double size)
{
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
}

}  // namespace

bool picture_file_create(PictureFile& f, const std::string& path, std::string& error)
{
    f.path = path;
    f.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (f.fd < 0) {
        error = "\nCould not open '" + path + "'\n";
        return false;
    }
    return true;
}

bool picture_file_write(PictureFile& f, cairo_surface_t* surface)
{
    PngSink sink{f.fd};
    cairo_status_t status = surface ? cairo_surface_status(surface) : CAIRO_STATUS_NO_MEMORY;
    if (status == CAIRO_STATUS_SUCCESS)
        status = cairo_surface_write_to_png_stream(surface, write_png_bytes, &sink);
    // a part of a picture is no picture: a regular file that is still the one made here is
    // removed when it could not be completed (never a device such as /dev/full)
    struct stat st;
    const bool removable = ::fstat(f.fd, &st) == 0 && S_ISREG(st.st_mode) && same_file(f.fd, f.path);
    int close_error = 0;
    if (!close_checked(f.fd, close_error) && sink.error == 0 && status == CAIRO_STATUS_SUCCESS)
        sink.error = close_error;
    f.fd = -1;
    if (sink.error == 0 && status == CAIRO_STATUS_SUCCESS)
        return true;
    if (sink.error != 0)
        std::fprintf(stderr, "\nCould not write to '%s': %s\n", f.path.c_str(), std::strerror(sink.error));
    else
        std::fprintf(stderr, "\nCould not draw '%s': %s\n", f.path.c_str(), cairo_status_to_string(status));
    if (removable)
        ::unlink(f.path.c_str());
    return false;
}

void picture_file_abandon(PictureFile& f)
{
    if (f.fd < 0)
        return;
    // only the empty regular file made here: never a device, nor what replaced it meanwhile
    struct stat st;
    const bool ours = ::fstat(f.fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0 && same_file(f.fd, f.path);
    ::close(f.fd);
    f.fd = -1;
    if (ours)
        ::unlink(f.path.c_str());
}

Canvas canvas_create(int width, int height)
{
    Canvas c;
    c.surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    c.cr = cairo_create(c.surface);
    cairo_set_source_rgb(c.cr, 1.0, 1.0, 1.0);
    cairo_paint(c.cr);
    return c;
}

cairo_surface_t* canvas_finish(Canvas& c)
{
    // an error of the context (memory) reaches the surface's writer as a failed draw
    const cairo_status_t status = cairo_status(c.cr);
    cairo_destroy(c.cr);
    c.cr = nullptr;
    cairo_surface_t* s = c.surface;
    c.surface = nullptr;
    if (status != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return nullptr;
    }
    cairo_surface_flush(s);
    return s;
}

std::string valid_utf8(const std::string& text)
{
    std::string out;
    for (size_t at = 0; at < text.size();) {
        const size_t n = utf8_sequence(text, at);
        if (n == 0 || text[at] == '\0') {
            out += '?';
            ++at;
        } else {
            out.append(text, at, n);
            at += n;
        }
    }
    return out;
}

void draw_text(cairo_t* cr, double x, double y, const std::string& text, Align align, double size)
{
    const std::string t = valid_utf8(text);
    set_font(cr, size);
    cairo_text_extents_t e;
    cairo_text_extents(cr, t.c_str(), &e);
    double left = x - e.x_bearing;
    if (align == Align::centre)
        left = x - e.x_bearing - e.width / 2.0;
    else if (align == Align::right)
        left = x - e.x_bearing - e.width;
    cairo_move_to(cr, left, y + size * 0.35);
    cairo_show_text(cr, t.c_str());
}

void draw_text_upwards(cairo_t* cr, double x, double y, const std::string& text, double size)
{
    cairo_save(cr);
    cairo_translate(cr, x, y);
    cairo_rotate(cr, -std::numbers::pi / 2.0);
    draw_text(cr, 0.0, 0.0, text, Align::centre, size);
    cairo_restore(cr);
}

std::vector<double> nice_ticks(double lo, double hi, int most)
{
    std::vector<double> ticks;
    if (!(hi > lo) || most < 2)
        return ticks;
    const double span = hi - lo;
    double step = std::pow(10.0, std::floor(std::log10(span / most)));
    for (double m : {1.0, 2.0, 5.0, 10.0}) {
        if (span / (step * m) <= most) {
            step *= m;
            break;
        }
    }
    const double first = std::ceil(lo / step - 1e-9) * step;
    for (double v = first; v <= hi + step * 1e-9; v += step)
        ticks.push_back(std::fabs(v) < step * 1e-9 ? 0.0 : v);
    return ticks;
}

std::string tick_text(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", v == 0.0 ? 0.0 : v);
    return text;
}

Rgb level_colour(double t)
{
    // luminance rises from stop to stop, so the brightest pixel is the loudest
    static const Rgb kStops[] = {
        {0.0, 0.0, 0.0}, {0.25, 0.0, 0.5}, {0.8, 0.1, 0.2}, {1.0, 0.6, 0.0}, {1.0, 1.0, 1.0},
    };
    constexpr int kLast = static_cast<int>(sizeof kStops / sizeof kStops[0]) - 1;
    if (!(t > 0.0))
        return kStops[0];
    if (t >= 1.0)
        return kStops[kLast];
    const double pos = t * kLast;
    const int i = static_cast<int>(pos);
    const double f = pos - i;
    const Rgb& a = kStops[i];
    const Rgb& b = kStops[i + 1];
    return {a.r + (b.r - a.r) * f, a.g + (b.g - a.g) * f, a.b + (b.b - a.b) * f};
}

#if defined(__SANITIZE_ADDRESS__)
// Fontconfig, which cairo's text goes through, drops the last pointers to a few allocations of
// its pattern caches; the leak checker of the sanitizer builds passes over that library.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}
#endif
