/*
 * Multiplies rate by duration and settles the out-of-range products before casting to an integer.
 */
#include "config/time_count.h"

#include <cmath>

uint64_t time_to_count(double per_second, double seconds)
{
    const double v = per_second * seconds;
    // Negated so that a NaN also ends here.
    if (!(v > 0.0))
        return 0;
    // As a double this literal is 2^64, so smaller products fit the cast.
    if (v >= 18446744073709551615.0)
        return UINT64_MAX;
    const double whole = std::nearbyint(v);
    if (std::fabs(v - whole) <= 1e-9 * v)
        return static_cast<uint64_t>(whole);
    return static_cast<uint64_t>(v);
}
