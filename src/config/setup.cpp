/*
 * Returns true for every configuration and leaves the Config untouched.
 */
#include "config/setup.h"

bool setup_phase(Config&)
{
    return true;
}
