#include "run/run_state.h"

#include <cstdio>

RunState g_run_state;

void print_timestamp(time_t t)
{
    struct tm lt;
    localtime_r(&t, &lt);
    std::fprintf(stderr, "set timestamp to: %d/%d/%d %d:%02d:%02d\n", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday,
                 lt.tm_hour, lt.tm_min, lt.tm_sec);
}
