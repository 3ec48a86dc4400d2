// A stage family: one plain record of a stage's option rows, its setup rule, its report
// section and how its stage is made. Each family lives in its own file pair (src/filters/,
// src/dynamics/, src/io/), is listed once in the report order (src/run/families.cpp) and, when
// it has a stage, once in the chain's processing order (src/run/chain.cpp). Any member may be
// null when the family has nothing to do there.
#pragma once

#include <memory>
#include <span>

#include "stage/option_row.h"
#include "stage/settings.h"
#include "stage/stage.h"
#include "stage/status.h"
#include "stage/stream_format.h"

struct StageFamily {
    const char* name = "";
    // Option rows of the family's words.
    std::span<const OptionRow> options = {};
    // Setup rule, run once after the ranges and the expected output size are known and before
    // anything is reported: may change settings (its own or other stages'), prints nothing.
    void (*derive)(Config& c) = nullptr;
    // Lines among the general settings of the report (volume, balance).
    void (*general_report)(const Config& c) = nullptr;
    // Report section: only prints. A check that fails returns its complete message, which the
    // caller prints where the section stopped; it ends the setup phase.
    Status (*report)(const Config& c) = nullptr;
    // What the family's stage makes of the stream format at its place in the processing order
    // (rate, channels, sample format), said before the run: changes `format` to what it hands
    // on, or refuses it with its complete message. Prints nothing and changes no settings; null
    // for a family that hands its input format on.
    Status (*format)(const Config& c, StreamFormat& format) = nullptr;
    // Makes the family's stage for a run; leaves `stage` null when the family does nothing in
    // this run. A failure carries its complete message.
    Status (*make)(const StageSetup& setup, std::unique_ptr<Stage>& stage) = nullptr;
};

// Every family, in the order of the settings report: option lookup, setup rules, general
// lines and report sections walk this list.
std::span<const StageFamily* const> report_order();
