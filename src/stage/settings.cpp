/*
 * Compares and builds wave formats, resets a configuration to its defaults, and cuts or formats
 * text.
 */
#include "stage/settings.h"

#include <cstdarg>
#include <cstdio>

bool operator==(const WaveFormat& a, const WaveFormat& b)
{
    // sub_format is left out, so two extensible headers that differ only there still compare
    // equal.
    return a.format_tag == b.format_tag && a.channels == b.channels && a.sample_rate == b.sample_rate &&
           a.bytes_per_second == b.bytes_per_second && a.block_align == b.block_align &&
           a.bits_per_sample == b.bits_per_sample && a.extra_size == b.extra_size;
}

unsigned effective_tag(const WaveFormat& f)
{
    if (f.format_tag == 65534 && f.sub_format != 0)
        return f.sub_format;
    return f.format_tag;
}

void set_wave_format(WaveFormat& f, unsigned channels, unsigned sample_rate, unsigned bits, unsigned tag)
{
    f = wave_format(channels, sample_rate, bits, tag);
}

void prepare_config(Config& c)
{
    c = Config{};
}

std::string limit_text(const std::string& s, size_t limit)
{
    return s.size() > limit ? s.substr(0, limit) : s;
}

std::string format_text(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    char buf[1024];
    int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0)
        return std::string();
    if (static_cast<size_t>(n) < sizeof buf)
        return std::string(buf, static_cast<size_t>(n));
    // A text of 1024 bytes or more did not fit in buf and is formatted again at its exact length.
    // The first pass used up ap, hence the second va_start.
    std::string out(static_cast<size_t>(n), '\0');
    va_start(ap, fmt);
    // The extra byte is the string's own terminator, which vsnprintf overwrites with a zero.
    std::vsnprintf(out.data(), out.size() + 1, fmt, ap);
    va_end(ap);
    return out;
}
