// The rate converter family: conversion to any output rate (-rate), with its setup check,
// report section and stage.
#pragma once

#include "stage/stage_family.h"

extern const StageFamily kRateFamily;

// The output rates -rate takes.
constexpr int32_t kRateLowest = 1000;
constexpr int32_t kRateHighest = 768000;

// The rate the output file's container converts a stream of `rate` to (Opus takes 8, 12, 16, 24
// or 48 kHz: any other rate becomes 48 kHz, as -rate 48000 makes it) when neither -rate nor
// the resampler chose the output's rate; 0 when nothing is converted for the container.
uint32_t container_rate(const Config& c, uint32_t rate);

// What -rate makes of the stream's format: the rate asked for, or the container's rate. Refuses a rate out of range
// and -rate together with the resampler; a rate equal to the stream's changes nothing.
Status rate_output_format(const Config& c, StreamFormat& f);
// Setup rule: the converter takes the input's rate (-rate refuses the resampler, the only
// other stage that changes the rate); a rate equal to it switches the converter off.
void derive_rate(Config& c);
