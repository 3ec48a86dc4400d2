// Helpers shared by the tests: temporary folders, files, WAVE fixtures and running the binary.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "stage/settings.h"

namespace tk {

// A fresh folder under the system's temporary directory, removed with its contents.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string file(const std::string& name) const { return path + "/" + name; }
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& data);
bool file_exists(const std::string& path);

// A canonical 44-byte-header WAVE file around `data`, built without the program's header writer.
std::string make_wav(unsigned channels, unsigned rate, unsigned bits, unsigned tag, const std::string& data);
// Little-endian packing helpers for fixtures.
std::string le16(uint16_t v);
std::string le32(uint32_t v);
std::string le64(uint64_t v);
std::string pcm16(const std::vector<int16_t>& samples);
std::vector<int16_t> unpack16(const std::string& bytes);
// 64-bit float samples as raw bytes and back.
std::string pack64(const std::vector<double>& v);
std::vector<double> unpack64(const std::string& bytes);
uint32_t get32(const std::string& s, size_t at);
uint64_t get64(const std::string& s, size_t at);

struct RunResult {
    int status = -1;  // exit status, or 128 + signal number
    int pid = 0;      // the process that ran
    std::string out;
    std::string err;
};

struct RunSpec {
    std::vector<std::string> args;           // after the program name
    std::string stdin_data;                  // written to standard input, then closed
    bool close_stdin = true;                 // false: standard input is /dev/null
    std::string cwd;                         // working folder (empty: unchanged)
    std::map<std::string, std::string> env;  // extra environment variables
    std::string binary;                      // program to run (empty: the built tonekit2)
};

// Writes all of `bytes` to `fd`; false when a write fails.
bool write_all(int fd, const std::string& bytes);
// Polls `ready` every 20 ms for at most 30 s; false when it never became true.
bool wait_until(const std::function<bool()>& ready);

// Runs the built tonekit2 binary and collects its output.
RunResult run_tonekit(const RunSpec& job);
RunResult run_tonekit(const std::vector<std::string>& args, const std::string& cwd = "");

// tonekit2 started with a pipe on standard input that the test feeds piece by piece, standard
// output discarded and standard error collected in a file in `cwd`. With `own_group` it leads a
// process group of its own, so the test can interrupt it as a terminal interrupts a job. A run
// still going when the object goes is killed (with its group).
struct Running {
    int pid = -1;
    int in_fd = -1;
    bool own_group = false;
    std::string err_path;

    Running(const std::vector<std::string>& args, const std::string& cwd, const std::string& home = "",
            bool own_group = false);
    ~Running();
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    bool feed(const std::string& bytes) { return write_all(in_fd, bytes); }
    // Waits for the end and returns the wait status. A run that has not ended within 60 s hangs:
    // it is killed and -1 returned.
    int wait_end();
    // Sends `sig` to the process (to its group with `to_group`), then as wait_end.
    int stop_with(int sig, bool to_group = false);
    std::string err() const { return read_file(err_path); }
};

// Uniform noise in [-1, 1) from a fixed seed.
std::vector<double> noise(size_t n, unsigned seed);
// Amplitude of the tone of frequency f (sampling rate fs) in y[from .. from + n).
double tone_amplitude(const std::vector<double>& y, double f, double fs, size_t from, size_t n);
// Direct convolution y[n] = sum of h[k] x[n - k] (silence before the start), summed in long double.
std::vector<double> convolve(const std::vector<double>& x, const std::vector<double>& h);
// Direct recursion y[n] = sum b[k] x[n - k] - sum over k >= 1 of a[k] y[n - k] (a[0] = 1, silence
// before the start), summed in long double.
std::vector<double> recurse(const std::vector<double>& x, const std::vector<double>& b, const std::vector<double>& a);

// A memory file holding `text`, kept across exec (a file-mapping handle for the program).
int memfd_with(const std::string& text);

// A stand-in recording program: a child process that waits for SIGINT (up to 10 s for the
// first, then 0.5 s for each further one) and reports what arrived. SIGINT is blocked before
// the fork, so none sent after start() is lost.
struct SigintRecorder {
    struct Received {
        int count = 0;  // interrupts taken (one pending interrupt absorbs those sent meanwhile)
        int code = 0;   // si_code, si_pid and the value of the first
        int pid = 0;
        int value = 0;
    };
    int pid = 0;
    int fd = -1;

    void start();
    // Waits for the child's report and reaps it; false when none came.
    bool finish(Received& r);
};

// The dynamics processor (compressor, limiter) computed literally as described, in dB with
// two powers per sample, independent of the program's faster form. `x` holds channel 0 and 1
// (channel 1 empty for mono); `rate` in Hz, `threshold` in dB, `attack` and `release` in ms,
// `rms` the window in samples (0 means 1). State carries over between calls of `run`.
struct CompModel {
    explicit CompModel(int rms);
    void run(std::vector<double> (&x)[2], double rate, double threshold, double ratio, double attack, double release);

    int n;
    std::vector<double> ring[2];
    int pos = 0;
    double sum[2] = {0.0, 0.0};
    double r = 1.0;
    double h = -1000.0;
};

// Two channels of sine tones whose amplitude steps through `levels` (linear), `step` frames each;
// channel 1 runs at 1.37 times the frequency of channel 0 and at `right_scale` its amplitude.
void stepped_tone(std::vector<double> (&x)[2], const std::vector<double>& levels, size_t step, double freq,
                  double rate, double right_scale);

// Upsample by `up` (zero-stuffing), filter by `up` x h, downsample by `down`: output k is the
// filtered signal at high-rate time down x k + delay, silence before and after x. Summed in
// long double; `count` outputs.
std::vector<double> upfirdn(const std::vector<double>& x, const std::vector<double>& h, unsigned up,
                            unsigned down, uint64_t delay, size_t count);

// Parses `options` as the command line "tonekit2 options in.wav out.wav" into c.
bool parse_options(std::vector<const char*> options, Config& c);

// Path of the built binary and of the source tree.
std::string binary_path();
std::string source_path(const std::string& rel);

// The sample bytes of a RIFF WAVE file, after checking (with test expectations) that the header
// describes the file and that the samples end it, the pad byte behind odd-sized data too.
std::string checked_data_of(const std::string& path);

// The split outputs out-000.wav, out-001.wav, ... in folder `d`: file i holds want_frames[i]
// frames of `frame_bytes` bytes and no file follows the last (checked with test expectations,
// `what` naming the case); returns their data joined.
std::string joined_split_data(const TempDir& d, const std::vector<size_t>& want_frames, size_t frame_bytes,
                              const std::string& what);

// Runs a shell command; true when it exits with 0.
bool sh(const std::string& command);
// Whether `text` holds `part`.
bool has(const std::string& text, const std::string& part);
// How often `part` occurs in `text` (occurrences that do not overlap).
size_t count_of(const std::string& text, const std::string& part);
// The size of the file at `path`, 0 when there is none.
uint64_t file_size(const std::string& path);

// True when flac (a test dependency) finds the FLAC file at `path` valid, its MD5 included.
bool flac_accepts(const std::string& path);
// What a shell command prints on its standard output, and its first line without the line end.
std::string shell_output(const std::string& command);
std::string shell_line(const std::string& command);
// The samples of the FLAC file `name` in folder `d` as little-endian bytes of its own width,
// decoded by flac; "" when flac cannot decode it.
std::string flac_samples(const TempDir& d, const std::string& name);

}  // namespace tk
