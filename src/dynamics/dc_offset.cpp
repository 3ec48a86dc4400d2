/*
 * Shifts samples in place; a count of 0 changes nothing.
 */
#include "dynamics/dc_offset.h"

void dc_offset_add(double* x, size_t count, double value)
{
    for (size_t i = 0; i < count; ++i)
        x[i] += value;
}
