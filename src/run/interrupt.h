// Interrupts (SIGINT, SIGTERM, SIGHUP): taken by one thread, which closes the sound device and the
// child process, completes the header of a file output and ends the process by the signal.
#pragma once

#include <signal.h>

#include <cstdint>

#include "io/interrupt_signals.h"
#include "io/sink.h"
#include "stage/settings.h"

// Ignores SIGPIPE and SIGXFSZ for the whole program, blocks the three interrupt signals
// (threads started later inherit the mask) and starts the thread that waits for them. Only the
// first call acts.
void install_signal_handling();

// Called by the interrupt thread to close the sound device at once (from any thread, at any
// time). Null: nothing to close.
using InterruptDeviceClose = void (*)();
void set_interrupt_device_close(InterruptDeviceClose fn);

// Called by the interrupt thread after the sound device is closed, to close the child process of
// the pipe output. Null: nothing to close.
using InterruptChildClose = void (*)();
void set_interrupt_child_close(InterruptChildClose fn);

// The output being written, so that an interrupt leaves it valid for the whole frames it holds
// (Sink::end_from_other_thread). Register a WAVE, FLAC or AIFF file once its head space is
// written (a WAVE file's writes then pass the gate the interrupt thread shuts), unregister
// before it is closed or destroyed.
void interrupt_track_output(Sink& sink);
void interrupt_untrack_output();

// The block loop takes an interrupt itself while it listens: the interrupt thread then closes
// the sound device at once, notes the signal and makes interrupt_wake_fd readable, and the loop
// stops reading, writes the frames it holds, completes its output, waits for its encoder to
// finish the file and calls interrupt_end_run. A loop that has not ended the run within a grace
// time (not counting the wait for the encoder) lets the interrupt thread end it as before (sound
// device, child process, header, stop line). A second signal ends the run at once: the
// encoder's process group is killed and a file output gets its header.
void interrupt_loop_listening(bool on);
// Readable once a stop was asked for (-1 when no wake-up pipe could be made).
int interrupt_wake_fd();
bool interrupt_stop_requested();
// Prints the stop line and ends the process by the signal that asked for the stop.
[[noreturn]] void interrupt_end_run();

// What the interrupt thread does once a signal arrived, short of ending the process (exposed
// for tests).
void interrupt_finish_run();
