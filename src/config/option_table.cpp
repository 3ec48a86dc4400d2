// The index of all options: one row per option word. Features add their rows here.
#include <cstring>

#include "config/arguments.h"
#include "config/general_options.h"
#include "filters/fir_options.h"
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
    // FIR band filter
    {"-fir_lpf", opt_fir_lpf},
    {"-fir_hpf", opt_fir_hpf},
    {"-fir_bpf", opt_fir_bpf},
    {"-fir_bsf", opt_fir_bsf},
    {"-firln", opt_firln},
    {"-firdb", opt_firdb},
    {"-firchr", opt_firchr},
    // FIR equaliser
    {"-fir_eq", opt_fir_eq},
    {"-fir_eq_detail", opt_fir_eq_detail},
    {"-fir_eq3", opt_fir_eq3},
    {"-fir_eq3_detail", opt_fir_eq3_detail},
};

}  // namespace

const OptionRow* find_option(const std::string& word)
{
    for (const OptionRow& row : kOptionRows)
        if (word == row.word)
            return &row;
    return nullptr;
}
