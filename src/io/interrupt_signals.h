// The interrupt signals (SIGINT, SIGTERM, SIGHUP): one thread takes them, every other thread
// blocks them.
#pragma once

#include <signal.h>

// Fills `set` with the three interrupt signals. Threads that must leave them to the interrupt
// thread block this set.
void interrupt_signal_set(sigset_t* set);
