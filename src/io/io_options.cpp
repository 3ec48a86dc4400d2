#include "io/io_options.h"

bool opt_bit32float(OptionCursor&, Config& c)
{
    c.fs.bits = 32;
    c.fs.format_tag = 3;
    return true;
}

bool opt_bit64(OptionCursor&, Config& c)
{
    c.fs.bits = 64;
    c.fs.format_tag = 3;
    return true;
}

bool opt_headofs(OptionCursor& cur, Config& c)
{
    c.run.raw_input = true;
    c.run.head_offset = static_cast<uint64_t>(cur.integer64());
    return true;
}

bool opt_format(OptionCursor& cur, Config& c)
{
    int32_t sec = cur.integer();
    int32_t freq = cur.integer();
    int32_t chn = cur.integer();
    int32_t bit = cur.integer();
    int32_t tag = cur.integer();
    if (bit <= 24)
        tag = 1;
    set_wave_format(c.input, static_cast<unsigned>(chn), static_cast<unsigned>(freq), static_cast<unsigned>(bit),
                    static_cast<unsigned>(tag));
    // a negative duration would wrap to an endless input: it reads as no data
    c.input_data_size = sec > 0 ? static_cast<uint64_t>(sec) * c.input.bytes_per_second : 0;
    return true;
}

bool opt_device(OptionCursor& cur, Config& c)
{
    c.run.waveout_device = cur.integer();
    return true;
}

