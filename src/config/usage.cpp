#include "config/usage.h"

#include <cstdio>

#include "stage/option_row.h"

namespace {

// One line of the options part: an option word whose row gives the rest of the line, or a word
// no row has with its own rest of the line.
struct UsageLine {
    const char* word;          // null: an empty line between two groups
    const char* rest = nullptr;
};

constexpr UsageLine kEmptyLine{nullptr};

const char* const kHead =
    "usage : tonekit2 [options] \"input.wav\" \"out.wav\"\n\n"
    "input.wav : input file (stdin, nosignal)\n"
    "out.wav : output file (stdout, waveout, null)\n"
    "\n"
    "[options]\n"
    "\n";

const UsageLine kOptionLines[] = {
    {"-cfg", "\"file\" : configuration file"},  // read with the argument sources, before the walk
    kEmptyLine,
    {"-tstamp"},
    {"-info", ": file information (tonekit2 -info input.wav)"},  // taken by the walk itself
    {"-json"},
    {"-silent"},
    {"-quiet"},
    {"-buf"},
    {"-threads"},
    {"-headofs"},
    {"-format"},
    {"-nowavehdr"},
    {"-noextrahdr"},
    {"-tkxh"},
    {"-nometa"},
    {"-meta"},
    {"-bext_loudness"},
    {"-endless"},
    {"-del"},
    {"-nochkhdd"},
    {"-nosse2"},
    {"-recmate"},
    {"-spectrogram"},
    {"-chrplot"},
    kEmptyLine,
    {"-vol"},
    {"-balance"},
    kEmptyLine,
    {"-cut"},
    {"-cuttail"},
    {"-cutm"},
    {"-shift"},
    kEmptyLine,
    {"-ofs"},
    {"-autoofs"},
    kEmptyLine,
    {"-mix"},
    {"-mixfile"},
    kEmptyLine,
    {"-channels"},
    {"-downmix"},
    kEmptyLine,
    {"-fin"},
    {"-fout"},
    kEmptyLine,
    {"-adp"},
    {"-adp_detail"},
    {"-adpchr"},
    kEmptyLine,
    {"-fir_lpf"},
    {"-fir_hpf"},
    {"-fir_bpf"},
    {"-fir_bsf"},
    {"-firln"},
    {"-firdb"},
    {"-firchr"},
    kEmptyLine,
    {"-fir_eq3"},
    {"-fir_eq3_detail"},
    {"-fir_eq"},
    {"-fir_eq_detail"},
    kEmptyLine,
    {"-iir_lpf"},
    {"-iir_hpf"},
    {"-iir_bpf"},
    {"-iirchr"},
    kEmptyLine,
    {"-demp"},
    {"-emp"},
    kEmptyLine,
    {"-sveq_l"},
    {"-sveq_h"},
    {"-pkeq"},
    kEmptyLine,
    {"-dither"},
    {"-dither_seed"},
    kEmptyLine,
    {"-rsmp"},
    {"-rsmp_detail"},
    {"-rsmpchr"},
    {"-rate"},
    {"-bit8"},
    {"-bit16"},
    {"-bit24"},
    {"-bit32long"},
    {"-bit32float"},
    {"-bit64"},
    {"-quality"},
    {"-bitrate"},
    kEmptyLine,
    {"-ngate_f", "th : noise gate in the freq domain"},  // listed, but no option: giving it is a usage error
    kEmptyLine,
    {"-phinv"},
    kEmptyLine,
    {"-normal"},
    {"-normal_avg"},
    {"-normal_rms"},
    {"-normal_comp"},
    {"-normal_nolink"},
    {"-normal_lufs"},
    {"-normal_tp"},
    {"-normal_limit"},
    {"-normal_linear"},
    {"-replaygain"},
    kEmptyLine,
    {"-comp"},
    kEmptyLine,
    {"-ngate_sb"},
    kEmptyLine,
    {"-outfile"},
    kEmptyLine,
    {"-headcutting"},
    {"-nosound"},
    {"-nosound_detail"},
    {"-nosound_detail2"},
    {"-nosound_stop"},
    {"-nosound_fir"},
    kEmptyLine,
    {"-split"},
    {"-split2"},
    {"-split3"},
    {"-splitkbyte"},
    {"-split_channels"},
    kEmptyLine,
    {"-addspc"},
    kEmptyLine,
    {"-addsin"},
    kEmptyLine,
    {"-exec"},
    {"-exec_nowin"},
    kEmptyLine,
    {"-device"},
    kEmptyLine,
    {"-text"},
    kEmptyLine,
    {"-pipeout"},
    {"-pipebuf"},
    {"-udef1"},
    {"-udef2"},
    {"-udef3"},
};

}  // namespace

std::string usage_text()
{
    std::string text = kHead;
    for (const UsageLine& line : kOptionLines) {
        if (line.word) {
            const char* rest = line.rest;
            if (!rest) {
                const OptionRow* row = find_option(line.word);
                rest = row && row->usage ? row->usage : "";
            }
            text += line.word;
            text += ' ';
            text += rest;
        }
        text += '\n';
    }
    return text;
}

void print_usage(std::FILE* to)
{
    std::fputs(usage_text().c_str(), to);
}

void print_usage_error(const UsageError& usage)
{
    if (!usage.cause.empty())
        std::fprintf(stderr, "%s\n", usage.cause.c_str());
    std::FILE* to = usage.text_to_stderr ? stderr : stdout;
    print_usage(to);
    std::fflush(to);
}
