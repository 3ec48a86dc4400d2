#include "filters/characteristics_family.h"

namespace {

using R = RunOptions;

const OptionRow kRows[] = {
    {.word = "-firchr", .sets = {set<&R::firchr, true>}, .usage = ": print out characteristics of FIR filter"},
    {.word = "-iirchr", .sets = {set<&R::iirchr, true>}, .usage = ": print out characteristics of IIR filter"},
    {.word = "-rsmpchr", .sets = {set<&R::rsmpchr, true>}, .usage = ": print out characteristics of re-sampling"},
    {.word = "-adpchr", .sets = {set<&R::adpchr, true>}, .usage = ": print out characteristics of ADP filter"},
};

}  // namespace

const StageFamily kCharacteristicsFamily = {
    .name = "characteristics files",
    .options = kRows,
};
