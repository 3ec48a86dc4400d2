#include "io/child_family.h"

namespace {

using R = RunOptions;

const OptionRow kRows[] = {
    {.word = "-pipeout", .sets = {set<&R::pipeout, true>}, .args = {text<&R::pipe_template>()},
     .usage = "\"command\" : command of pipe"},
    {.word = "-pipebuf", .args = {integer<&R::pipebuf_option>(1, 50).defaults_to(20)},
     .usage = "n : size of pipe buffer"},
    {.word = "-exec", .sets = {set<&R::exec, true>}, .args = {text<&R::exec_template>()},
     .usage = "\"command\" : execute command after filtering"},
    {.word = "-exec_nowin",
     .sets = {set<&R::exec, true>, set<&R::exec_window, false>},
     .args = {text<&R::exec_template>()},
     .usage = "\"command\" : execute command in the same terminal"},
    {.word = "-udef1", .args = {text<&R::udef1>()}, .usage = "\"comment\" : user defined strings 1 (%1)"},
    {.word = "-udef2", .args = {text<&R::udef2>()}, .usage = "\"comment\" : user defined strings 2 (%2)"},
    {.word = "-udef3", .args = {text<&R::udef3>()}, .usage = "\"comment\" : user defined strings 3 (%3)"},
};

}  // namespace

const StageFamily kChildFamily = {
    .name = "child processes and command templates",
    .options = kRows,
};
