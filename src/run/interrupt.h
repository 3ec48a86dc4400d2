// Interrupts (SIGINT, SIGTERM, SIGHUP): taken by one thread, which closes the sound device and the
// child process, completes the header of a file output and ends the process by the signal.
#pragma once

#include <signal.h>

#include <cstdint>

#include "io/interrupt_signals.h"
#include "io/sndfile_output.h"
#include "io/wave_header.h"
#include "io/write_gate.h"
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

// The output file being written, so that an interrupt leaves it with a header that announces the
// whole frames it holds. Register a file output with a header after its head space is written;
// every write, truncation or header write into it then passes the returned gate (the interrupt
// thread shuts it and waits for the writes under way, then takes the file's size, cuts a part
// frame off its end and writes the header); report the sample bytes written into it (tail
// space included) after every write; unregister before its descriptor is closed.
WriteGate* interrupt_track_output(int fd, bool is_file, const WaveFileHeader& header);
// A FLAC or AIFF output is registered once opened and its head space written; the interrupt
// thread then ends it through libsndfile (SoundFileOutput::end_from_other_thread). Unregister
// before it is closed or destroyed.
void interrupt_track_sound_output(SoundFileOutput& sound);
void interrupt_note_written(uint64_t sample_bytes);
// All samples (tail space included) have reached the file: `sample_bytes` is what it holds
// behind its head space, and only its pad byte and header follow, which an interrupt writes
// itself.
void interrupt_note_finished(uint64_t sample_bytes);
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
