// The rate converter family: conversion to any output rate (-rate), with its setup check,
// report section and stage.
#pragma once

#include "stage/stage_family.h"

extern const StageFamily kRateFamily;

// The output rates -rate takes.
constexpr int32_t kRateLowest = 1000;
constexpr int32_t kRateHighest = 768000;

// Setup of the output format: refuses a rate out of range and -rate together with the
// resampler (printing why and returning false), and gives the output the new rate. A rate
// equal to the input's switches the converter off.
bool rate_output_format(Config& c);
