#include "config/general_options.h"

#include "stage/worker_pool.h"

namespace {

using R = RunOptions;

const OptionRow kRows[] = {
    {.word = "-silent", .sets = {set<&R::show_progress, false>}, .usage = ": silent mode"},
    {.word = "-quiet",
     .sets = {set<&R::quiet, true>, set<&R::show_progress, false>},
     .usage = ": no messages but failures, each named by its input"},
    {.word = "-json", .sets = {set<&R::info_json, true>}, .usage = ": -info prints its results as JSON lines"},
    {.word = "-recmate", .args = {handle<&R::recmate_hwnd>()}, .usage = "hwd : window handle of 'Recmate'"},
    {.word = "-del", .sets = {set<&R::delete_input, true>}, .usage = ": delete input file"},
    {.word = "-nosse2", .sets = {set<&R::use_sse2, false>}, .usage = ": no use sse2"},
    {.word = "-nochkhdd", .sets = {set<&R::nochkhdd, true>}, .usage = ": no check space of HDD"},
    {.word = "-fstamp", .sets = {set<&R::timestamp, true>}, .usage = kNotInUsage},
    {.word = "-tstamp", .sets = {set<&R::timestamp, true>}, .usage = ": set timestamp to timestamp of input file"},
    {.word = "-buf", .args = {integer<&R::buf_option>(1, 50).defaults_to(10)}, .usage = "n : buffer size"},
    {.word = "-threads", .args = {integer<&R::threads>(1, kMaxThreads).defaults_to(0)},
     .usage = "n : number of threads (default: number of cores, at most 8)"},
    {.word = "-endless", .sets = {set<&R::endless, true>}, .usage = ": endless mode"},
    {.word = "-replaygain", .sets = {set<&R::replaygain, true>},
     .usage = ": ReplayGain tags of the measured output loudness (FLAC)"},
};

}  // namespace

const StageFamily kGeneralOptions = {
    .name = "general options",
    .options = kRows,
};
