#include "config/general_options.h"

bool opt_recmate(OptionCursor& cur, Config& c)
{
    c.run.recmate_hwnd = cur.handle();
    return true;
}

bool opt_buf(OptionCursor& cur, Config& c)
{
    c.run.buf_option = clamp_value(cur.integer(), 1, 50);
    return true;
}

