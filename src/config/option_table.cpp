// The index of all options: one row per option word. Features add their rows here.
#include <cstring>

#include "config/arguments.h"
#include "config/general_options.h"
#include "dynamics/level_options.h"
#include "io/io_options.h"

namespace {

const OptionRow kOptionRows[] = {
    // run control and block loop
    {"-silent", opt_silent},
    {"-recmate", opt_recmate},
    {"-del", opt_del},
    {"-nosse2", opt_nosse2},
    {"-nochkhdd", opt_nochkhdd},
    {"-fstamp", opt_tstamp},
    {"-tstamp", opt_tstamp},
    {"-buf", opt_buf},
    {"-endless", opt_endless},
    // WAVE container and sample formats
    {"-nowavehdr", opt_nowavehdr},
    {"-noextrahdr", opt_noextrahdr},
    {"-bit8", opt_bit8},
    {"-bit16", opt_bit16},
    {"-bit24", opt_bit24},
    {"-bit32long", opt_bit32long},
    {"-bit32float", opt_bit32float},
    {"-bit64", opt_bit64},
    // input sources and output sinks
    {"-headofs", opt_headofs},
    {"-format", opt_format},
    {"-device", opt_device},
    {"-text", opt_text},
    // level and mixing stages
    {"-ofs", opt_ofs},
    {"-autoofs", opt_autoofs},
    {"-balance", opt_balance},
    {"-mix", opt_mix},
    {"-addsin", opt_addsin},
    {"-phinv", opt_phinv},
    {"-vol", opt_vol},
    {"-fin", opt_fin},
    {"-fout", opt_fout},
    {"-shift", opt_shift},
    {"-addspc", opt_addspc},
};

}  // namespace

const OptionRow* find_option(const std::string& word)
{
    for (const OptionRow& row : kOptionRows)
        if (word == row.word)
            return &row;
    return nullptr;
}
