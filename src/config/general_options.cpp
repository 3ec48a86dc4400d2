#include "config/general_options.h"

namespace {

using R = RunOptions;

const OptionRow kRows[] = {
    {.word = "-silent", .sets = {set<&R::show_progress, false>}},
    {.word = "-recmate", .args = {handle<&R::recmate_hwnd>()}},
    {.word = "-del", .sets = {set<&R::delete_input, true>}},
    {.word = "-nosse2", .sets = {set<&R::use_sse2, false>}},
    {.word = "-nochkhdd", .sets = {set<&R::nochkhdd, true>}},
    {.word = "-fstamp", .sets = {set<&R::timestamp, true>}},
    {.word = "-tstamp", .sets = {set<&R::timestamp, true>}},
    {.word = "-buf", .args = {integer<&R::buf_option>(1, 50)}},
    {.word = "-endless", .sets = {set<&R::endless, true>}},
};

}  // namespace

const StageFamily kGeneralOptions = {
    .name = "general options",
    .options = kRows,
};
