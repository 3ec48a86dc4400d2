// Stopping the recording program after a long silence: an interrupt with the command number
// 1003, queued to its process from a short-lived thread so that the processing never waits.
#pragma once

#include <cstdint>

// The command number the recording program receives with the interrupt.
constexpr int kRecmateStopCommand = 1003;

// With a process id other than 0: prints "\nstopping recmate...\n" and sends SIGINT with the
// value 1003 to that one process from a detached thread. An id above the largest process id
// sends nothing; a failed send is ignored.
void recmate_stop(uint32_t pid);

// Waits until every stop started so far has been sent (each takes microseconds).
void recmate_wait();
