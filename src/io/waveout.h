// The sound device: two buffers handed in turn to a playback thread that feeds ALSA.
#pragma once

#include <cstddef>
#include <cstdint>

#include "stage/settings.h"

// Opens device `device` (-1: the PCM "default", n >= 0: "plughw:n") for `fmt`, with two buffers
// of `buffer_bytes` each. Prints "\nopen wave device: device ID = %d\n" on success; fails with
// "Could not open wave device(ID = %d)\n" (or "Could not allocate memory.") and without a
// message when a device is already open.
bool waveout_open(int device, const WaveFormat& fmt, size_t buffer_bytes);

// Hands `count` bytes to the device (in buffer-sized pieces when they exceed one buffer). Waits
// at most 50 ms for the hand-over lock; when it is not free, or no device is open, the bytes are
// not played.
void waveout_write(const uint8_t* bytes, size_t count);

// Like waveout_write with `count` bytes of silence (128 for 8-bit, 0 otherwise); a trailing
// partial frame is dropped.
void waveout_write_silence(size_t count);

// Closes the device: unless `immediate`, the queued audio is played to the end first. An
// immediate close (an interrupt, from any thread) first sets the stop flag that every wait of
// the device tests, then drops the queued audio; a PCM that stopped taking frames is given up
// after a short time (its playback thread is left behind) with "\n\nCould not close wave
// device.". Prints "close wave device\n" otherwise. Nothing when no device is open.
void waveout_close(bool immediate);
// waveout_close(true), for the interrupt thread.
void waveout_close_immediately();

// The sound device opened for a run: a move-only owner that closes the device it opened
// (playing the queued audio to the end) when it is destroyed or given another. Writes go through
// waveout_write; an interrupt may close the device meanwhile, the owner's close then does nothing.
class WaveoutDevice {
public:
    WaveoutDevice() = default;
    WaveoutDevice(WaveoutDevice&& other) noexcept : held_(other.held_) { other.held_ = false; }
    WaveoutDevice& operator=(WaveoutDevice&& other) noexcept
    {
        if (this != &other) {
            close(false);
            held_ = other.held_;
            other.held_ = false;
        }
        return *this;
    }
    WaveoutDevice(const WaveoutDevice&) = delete;
    WaveoutDevice& operator=(const WaveoutDevice&) = delete;
    ~WaveoutDevice() { close(false); }

    // waveout_open, closing a device held before; the owner holds the new one on success.
    bool open(int device, const WaveFormat& fmt, size_t buffer_bytes);
    // waveout_close on the device held; nothing when none is.
    void close(bool immediate);
    bool is_open() const { return held_; }

private:
    bool held_ = false;
};
