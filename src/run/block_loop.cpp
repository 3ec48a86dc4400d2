#include "run/block_loop.h"

bool run_block_loop(Config&)
{
    return true;
}
