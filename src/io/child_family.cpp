#include "io/child_family.h"

namespace {

using R = RunOptions;

const OptionRow kRows[] = {
    {.word = "-pipeout", .sets = {set<&R::pipeout, true>}, .args = {text<&R::pipe_template>()}},
    {.word = "-pipebuf", .args = {integer<&R::pipebuf_option>(1, 50)}},
    {.word = "-exec", .sets = {set<&R::exec, true>}, .args = {text<&R::exec_template>()}},
    {.word = "-exec_nowin", .sets = {set<&R::exec, true>, set<&R::exec_window, false>}, .args = {text<&R::exec_template>()}},
    {.word = "-udef1", .args = {text<&R::udef1>()}},
    {.word = "-udef2", .args = {text<&R::udef2>()}},
    {.word = "-udef3", .args = {text<&R::udef3>()}},
};

}  // namespace

const StageFamily kChildFamily = {
    .name = "child processes and command templates",
    .options = kRows,
};
