// The index of all options: one row per option word. Features add their rows here.
#include "config/arguments.h"
#include "config/general_options.h"
#include "dynamics/level_options.h"
#include "filters/fir_options.h"
#include "io/io_options.h"

namespace {

// Each row pairs a word with its handler: a template instance where one fixed value is stored, a
// named function otherwise. The integer sample widths share one field, so "-bit16" stores 16 in
// bits and a later "-bit24" would replace it with 24. "-fstamp" and "-tstamp" set the same flag.
const OptionRow kOptionRows[] = {
    // run control and block loop
    {"-silent", set_run<&RunOptions::show_progress, false>},
    {"-recmate", opt_recmate},
    {"-del", set_run<&RunOptions::delete_input, true>},
    {"-nosse2", set_run<&RunOptions::use_sse2, false>},
    {"-nochkhdd", set_run<&RunOptions::nochkhdd, true>},
    {"-fstamp", set_run<&RunOptions::timestamp, true>},
    {"-tstamp", set_run<&RunOptions::timestamp, true>},
    {"-buf", opt_buf},
    {"-endless", set_run<&RunOptions::endless, true>},
    // WAVE container and sample formats
    {"-nowavehdr", set_run<&RunOptions::wavehdr, false>},
    {"-noextrahdr", set_run<&RunOptions::extrahdr, false>},
    {"-bit8", set_filter<&FilterSettings::bits, 8>},
    {"-bit16", set_filter<&FilterSettings::bits, 16>},
    {"-bit24", set_filter<&FilterSettings::bits, 24>},
    {"-bit32long", set_filter<&FilterSettings::bits, 32>},
    {"-bit32float", opt_bit32float},
    {"-bit64", opt_bit64},
    // input sources and output sinks
    {"-headofs", opt_headofs},
    {"-format", opt_format},
    {"-device", opt_device},
    {"-text", set_run<&RunOptions::output_text, true>},
    // level and mixing stages
    {"-ofs", opt_ofs},
    {"-autoofs", opt_autoofs},
    {"-balance", opt_balance},
    {"-mix", opt_mix},
    {"-addsin", opt_addsin},
    {"-phinv", set_filter<&FilterSettings::phinv_on, 1>},
    {"-vol", opt_vol},
    {"-fin", opt_fin},
    {"-fout", opt_fout},
    {"-shift", opt_shift},
    {"-addspc", opt_addspc},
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

// Looks a word up by its exact, case-sensitive text. The pointer refers to the static table, so it
// stays valid for the whole run and the caller must not free it.
const OptionRow* find_option(const std::string& word)
{
    // The whole word has to match, so "-fir_eq3" does not stop at the "-fir_eq" row and row order
    // is free as long as no word appears twice.
    for (const OptionRow& row : kOptionRows)
        if (word == row.word)
            return &row;
    // Null means that no row has the word; callers must test for it, as usage_text() does.
    return nullptr;
}
