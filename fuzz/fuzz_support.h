// Pieces the fuzz harnesses share: inputs as in-memory files, a private working folder, and
// checks that stop the run with a message a crash report shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A memory-backed file holding `size` bytes of `data`, positioned at its start; -1 on failure.
int fuzz_memfd(const uint8_t* data, size_t size);

// The path that opens descriptor `fd` by name.
std::string fuzz_fd_path(int fd);

// Once per process: moves into a fresh temporary folder (removed at exit), so that file names
// an input makes up stay inside it, and puts standard input on /dev/null, so that a read of
// "stdin" ends at once instead of waiting. Corpus folders given to the fuzzer must therefore be
// absolute paths.
void fuzz_enter_work_folder();

// Writes `bytes` to `name` in the working folder when it is not there (an earlier input may
// have renamed or removed it).
void fuzz_restore_file(const char* name, const std::string& bytes);

// A PCM WAVE file (header and samples) of `frames` frames of a byte ramp.
std::string fuzz_wave_file(unsigned channels, unsigned rate, unsigned bits, size_t frames);

// Aborts with `what` when `ok` is false: a broken promise of the code under test.
void fuzz_check(bool ok, const char* what);
