#include "stage/settings.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

bool operator==(const WaveFormat& a, const WaveFormat& b)
{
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
    f.channels = static_cast<uint16_t>(channels);
    f.sample_rate = sample_rate;
    f.bits_per_sample = static_cast<uint16_t>(bits);
    f.format_tag = static_cast<uint16_t>(tag);
    // the product is formed in 32 bits before the division
    f.bytes_per_second = static_cast<uint32_t>(channels * bits * sample_rate) / 8u;
    f.block_align = static_cast<uint16_t>((channels * bits) / 8u);
    f.extra_size = 0;
    f.sub_format = 0;
}

void init_settings(FilterSettings& settings)
{
    std::memset(&settings, 0, sizeof settings);
    settings.nosound_suspend_msec = 500;
    settings.nosound_mode2_msec = 14400000;
    settings.nosound_stop_msec = 14400000;
    settings.nosound_fir_length = 63;
    settings.nosound_fir_db = -100.0;
    settings.adp_delay = 50;
    settings.adp_tap = 127;
    settings.adp_db = -100.0;
    settings.fir_length = 63;
    settings.fir_db = -100.0;
    settings.fir_eq_bands = 10;
    settings.fir_eq_length = 1023;
    settings.fir_eq_db = -60.0;
    settings.fir_eq_q = 1.5;
    settings.normal_comp_ratio = 100.0;
    settings.normal_comp_threshold = -2.0;
    settings.normal_comp_attack = 5.0;
    settings.normal_comp_release = 100.0;
    settings.normal_comp_rms = 0;
    settings.vol = 1.0;
    settings.rsmp_in_rate = 48000;
    settings.rsmp_out_rate = 44100;
    settings.rsmp_tap = 32767;
    settings.rsmp_freq = 21200;
    settings.rsmp_db = -150.0;
    settings.bits = 0;
    settings.format_tag = 1;
    settings.normal_link = 1;
    settings.normal_tp = -1.0;
}

void prepare_config(Config& c)
{
    init_settings(c.settings);
    c.run = RunOptions{};
    c.run.udef1.clear();
    c.run.udef2.clear();
    c.run.udef3.clear();
    c.input = WaveFormat{};
    c.output = WaveFormat{};
    set_wave_format(c.input, 2, 44100, 16, 1);
    c.input_data_size = static_cast<uint64_t>(c.input.bytes_per_second) * 180u;
    c.input_data_offset = 0;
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
    std::string out(static_cast<size_t>(n), '\0');
    va_start(ap, fmt);
    std::vsnprintf(out.data(), out.size() + 1, fmt, ap);
    va_end(ap);
    return out;
}
