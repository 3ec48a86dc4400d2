// Settings of one run: the stage parameters, the run-wide options and the two stream formats.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Layout of the body of a WAVE "fmt " chunk (first 16 bytes) plus the extra size.
struct WaveFormat {
    uint16_t format_tag = 0;
    uint16_t channels = 0;
    uint32_t sample_rate = 0;
    uint32_t bytes_per_second = 0;
    uint16_t block_align = 0;
    uint16_t bits_per_sample = 0;
    uint16_t extra_size = 0;
    // Sample format code of an extensible header (tag 65534), read from its sub-format GUID;
    // 0 when the header has none. Not part of the "fmt " body that is written.
    uint16_t sub_format = 0;
};

// The tag that decides how 32-bit samples are stored: the sub-format of an extensible
// header, otherwise the format tag itself.
unsigned effective_tag(const WaveFormat& f);

// Two formats are the same when their seven header fields are equal.
bool operator==(const WaveFormat& a, const WaveFormat& b);

// Stores the four given values and derives bytes per second and block align.
void set_wave_format(WaveFormat& f, unsigned channels, unsigned sample_rate, unsigned bits, unsigned tag);

constexpr int kMaxSines = 16;
constexpr int kMaxSplits = 128;
constexpr int kMaxCuts = 64;
constexpr size_t kMaxText = 255;

// Parameters of every processing stage and of the output sample format.
// Cleared to zero, then given the defaults of init_settings().
struct FilterSettings {
    // manual DC offset
    int32_t ofs_on;
    double ofs_left, ofs_right;
    // automatic DC offset
    int32_t autoofs_on;
    int32_t autoofs_sec;
    // detection of silence
    int32_t nosound_mode;
    int32_t nosound_msec;
    double nosound_sound_db, nosound_quiet_db;
    int32_t nosound_suspend_msec;
    int32_t nosound_mode2_msec;
    int32_t nosound_stop_msec;
    // FIR filter in front of the detection of silence
    uint32_t nosound_fir_type;
    uint32_t nosound_fir_freq1, nosound_fir_freq2;
    uint32_t nosound_fir_length;
    double nosound_fir_db;
    // splitting
    int32_t split_active;
    uint64_t split_limit;
    double split_time[kMaxSplits];
    uint64_t split_bytes[kMaxSplits];
    // LR mixing
    int32_t mix_on;
    double mix_level;
    // file mixing (the file's path is RunOptions::mixfile_name)
    int32_t mixfile_on;
    double mixfile_level_in, mixfile_level_mix;  // l1 on the input, l2 on the mixed file
    double mixfile_start;                        // seconds into the processed input
    double mixfile_skip;                         // seconds into the mixed file
    // sine synthesis
    int32_t addsin_count;
    int32_t addsin_freq[kMaxSines];
    int32_t addsin_phase[kMaxSines];
    double addsin_db[kMaxSines];
    // adaptive filter
    int32_t adp;
    uint32_t adp_delay;  // ms
    double adp_level;
    uint32_t adp_tap;
    double adp_db;
    // FIR band filter
    uint32_t fir_type;
    uint32_t fir_freq1, fir_freq2;
    uint32_t fir_length;
    double fir_db;
    // FIR equaliser
    int32_t fir_eq;
    uint32_t fir_eq_bands;
    double fir_eq_level[10];
    uint32_t fir_eq_length;
    double fir_eq_db;
    double fir_eq_q;
    // IIR filter
    uint32_t iir_type;
    uint32_t iir_freq1, iir_freq2;
    // emphasis, shelving and peaking equalisers
    int32_t emp;
    double emp_sign;  // +1 de-emphasis, -1 emphasis
    int32_t sveq_l;
    double sveq_l_db;
    uint32_t sveq_l_freq;
    int32_t sveq_h;
    double sveq_h_db;
    uint32_t sveq_h_freq;
    int32_t pkeq;
    double pkeq_db;
    double pkeq_q;
    uint32_t pkeq_freq;
    // subband noise gate
    int32_t ngate_sb_on;
    double ngate_sb_threshold;                 // dB
    double ngate_sb_attack, ngate_sb_release;  // ms, reported only
    int32_t ngate_sb_rms;                      // reported only
    // phase inversion
    int32_t phinv_on;
    // compressor
    int32_t comp_on;
    double comp_ratio, comp_threshold, comp_attack, comp_release;
    int32_t comp_rms;
    // limiter after the normaliser
    int32_t normal_comp_on;
    double normal_comp_ratio, normal_comp_threshold, normal_comp_attack, normal_comp_release;
    int32_t normal_comp_rms;
    // volume
    double vol;
    // balance
    int32_t balance_on;
    double balance_left, balance_right;
    // fades
    double fin_sec, fout_sec;
    uint32_t fin_bytes, fout_bytes;
    const char* fout_off_reason;  // why a fade-out that was asked for was switched off
    // output shift, head and tail space
    double shift_msec;
    double addspc_head_sec, addspc_tail_sec;
    uint32_t addspc_head_bytes, addspc_tail_bytes;
    // resampler
    int32_t rsmp;
    uint32_t rsmp_in_rate, rsmp_out_rate;
    uint32_t rsmp_up, rsmp_down;  // set by the setup phase
    uint32_t rsmp_tap;
    uint32_t rsmp_freq;
    double rsmp_db;
    // output sample format
    int32_t bits;
    int32_t format_tag;
    // dither
    int32_t dither_on;
    double dither_amp;
    // normaliser
    int32_t normal_mode;
    double normal_db;
    int32_t normal_link;
    const char* normal_off_reason;  // why a normaliser that was asked for was switched off
    // training time of the adaptive filter, whole seconds
    uint32_t adp_train;
};

// Clears the record and stores every default.
void init_settings(FilterSettings& settings);

// Run-wide settings outside the stage record.
struct RunOptions {
    std::string input_name;
    std::string output_name;
    std::string udef1, udef2, udef3;
    bool info = false;
    bool show_progress = true;
    uint32_t recmate_hwnd = 0;
    bool delete_input = false;
    bool use_sse2 = true;
    bool sse2_present = false;
    bool nochkhdd = false;
    bool endless = false;
    bool timestamp = false;

    int buf_option = 10;          // units of 100 ms
    uint32_t buf_bytes = 0;
    int pipebuf_option = 20;      // units of 100 ms
    uint32_t pipebuf_bytes = 0;

    bool wavehdr = true;
    bool extrahdr = true;

    bool raw_input = false;
    uint64_t head_offset = 0;

    bool input_stdin = false;
    bool input_stream = false;    // read front to back only: standard input, a pipe or a FIFO
    bool input_nosignal = false;
    bool output_stream = false;
    bool output_waveout = false;
    bool output_text = false;
    int waveout_device = -1;

    bool pipeout = false;
    bool exec = false;
    bool exec_window = true;
    std::string pipe_template, exec_template;
    std::string pipe_command, exec_command;        // expanded, as shown
    std::vector<std::string> pipe_words, exec_words;  // the same as argument vectors

    // cut ranges; after the setup phase offsets are absolute and sizes whole frames
    bool cut_active = false;
    int cut_count = 1;
    bool cuttail = false;
    double cut_start[kMaxCuts] = {};
    double cut_end[kMaxCuts] = {};
    bool cut_in_bytes = false;
    uint64_t cut_offset[kMaxCuts] = {};
    uint64_t cut_size[kMaxCuts] = {};

    // output-name list
    bool outfile_list = false;
    std::string outfile_name;
    uint32_t outfile_handle = 0;
    std::vector<std::string> output_names;
    std::string outfile_path;            // the list file that was read (empty: none)
    std::vector<std::string> cfg_files;  // the configuration files that were read

    // an input that is also the output, moved to its backup name (input_name): the name it had,
    // and another name of the same file that was removed so that the output became a new file
    std::string input_moved_from;
    std::string input_link_removed;

    // the file that -mixfile mixes in, as given
    std::string mixfile_name;

    // characteristics files
    bool firchr = false, iirchr = false, rsmpchr = false, adpchr = false;

    // pictures: PNG files of the written signal's spectrogram and of the filters' responses
    std::string spectrogram_name, chrplot_name;
};

// Everything one run is configured by: the stage record, the run options and the formats.
struct Config {
    FilterSettings settings;
    RunOptions run;
    WaveFormat input;            // input format
    WaveFormat output;           // output format, derived by the setup phase
    uint64_t input_data_size = 0;
    uint64_t input_data_offset = 0;
    int input_fd = -1;                 // a stream input, open from its header to its last sample
    // An input read through libsndfile: its format for the report ("FLAC, 24 bit"). Its samples,
    // decoded into WAVE bytes, are in the unnamed file `input_fd` (data offset 0).
    std::string input_decoded_from;
    bool input_lossy = false;          // decoded from a lossy codec into 32-bit float
    bool stream_ends_at_data = false;  // a WAVE stream of known size: reading stops after "data"

    // derived by the setup phase
    uint64_t total_input_size = 0;     // sum of the range sizes
    uint64_t expected_output_size = 0; // sample bytes the output will get, without head and tail space
    std::string current_output;        // the output path actually opened ("stdout" for a pipe)
    std::string output_path;           // the expanded output name (for a pipe: the file the child writes)
};

// Prepares a Config before any argument is read: defaults, empty user texts,
// default input format (PCM, 2 channels, 44100 Hz, 16 bit) and 180 s of data.
void prepare_config(Config& c);

// Copies a text, truncated at the 255-character limit of argument texts.
std::string limit_text(const std::string& s, size_t limit = kMaxText);

// printf into a std::string (messages that a caller prints).
__attribute__((format(printf, 1, 2))) std::string format_text(const char* fmt, ...);
