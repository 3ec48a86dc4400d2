#include "filters/characteristics_family.h"

namespace {

using R = RunOptions;

const OptionRow kRows[] = {
    {.word = "-firchr", .sets = {set<&R::firchr, true>}},
    {.word = "-iirchr", .sets = {set<&R::iirchr, true>}},
    {.word = "-rsmpchr", .sets = {set<&R::rsmpchr, true>}},
    {.word = "-adpchr", .sets = {set<&R::adpchr, true>}},
};

}  // namespace

const StageFamily kCharacteristicsFamily = {
    .name = "characteristics files",
    .options = kRows,
};
