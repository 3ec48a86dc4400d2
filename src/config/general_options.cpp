#include "config/general_options.h"

bool opt_silent(OptionCursor&, Config& c)
{
    c.run.show_progress = false;
    return true;
}

bool opt_recmate(OptionCursor& cur, Config& c)
{
    c.run.recmate_hwnd = cur.handle();
    return true;
}

bool opt_del(OptionCursor&, Config& c)
{
    c.run.delete_input = true;
    return true;
}

bool opt_nosse2(OptionCursor&, Config& c)
{
    c.run.use_sse2 = false;
    return true;
}

bool opt_nochkhdd(OptionCursor&, Config& c)
{
    c.run.nochkhdd = true;
    return true;
}

bool opt_tstamp(OptionCursor&, Config& c)
{
    c.run.timestamp = true;
    return true;
}

bool opt_buf(OptionCursor& cur, Config& c)
{
    c.run.buf_option = clamp_value(cur.integer(), 1, 50);
    return true;
}

bool opt_endless(OptionCursor&, Config& c)
{
    c.run.endless = true;
    return true;
}
