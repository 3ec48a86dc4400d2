/*
 * Fills a caller's signal set, emptied first as sigaddset needs it.
 */
#include "io/interrupt_signals.h"

void interrupt_signal_set(sigset_t* set)
{
    sigemptyset(set);
    sigaddset(set, SIGINT);
    sigaddset(set, SIGTERM);
    sigaddset(set, SIGHUP);
}
