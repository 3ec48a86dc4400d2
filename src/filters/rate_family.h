// The rate converter family: conversion to any output rate (-rate), with its setup check,
// report section and stage.
#pragma once

#include "stage/stage_family.h"

extern const StageFamily kRateFamily;

// The output rates -rate takes.
constexpr int32_t kRateLowest = 1000;
constexpr int32_t kRateHighest = 768000;

// What -rate makes of the stream's format: the rate asked for. Refuses a rate out of range
// and -rate together with the resampler; a rate equal to the stream's changes nothing.
Status rate_output_format(const Config& c, StreamFormat& f);
// Setup rule: the converter takes the input's rate (-rate refuses the resampler, the only
// other stage that changes the rate); a rate equal to it switches the converter off.
void derive_rate(Config& c);
