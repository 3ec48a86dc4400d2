// Settings of one run: the stage parameters, the run-wide options and the two stream formats.
#pragma once

#include <cstdint>
#include <memory>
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
    // Speaker positions of an extensible header's channels (its channel mask); 0 when the header
    // gives none. Not one of the fields compared.
    uint32_t channel_mask = 0;
};

// The tag that decides how 32-bit samples are stored: the sub-format of an extensible
// header, otherwise the format tag itself.
unsigned effective_tag(const WaveFormat& f);

// Two formats are the same when their seven header fields are equal.
bool operator==(const WaveFormat& a, const WaveFormat& b);

// A format of the four given values, with bytes per second and block align derived from them.
constexpr WaveFormat wave_format(unsigned channels, unsigned sample_rate, unsigned bits, unsigned tag)
{
    WaveFormat f;
    f.channels = static_cast<uint16_t>(channels);
    f.sample_rate = sample_rate;
    f.bits_per_sample = static_cast<uint16_t>(bits);
    f.format_tag = static_cast<uint16_t>(tag);
    // the product is formed in 32 bits before the division
    f.bytes_per_second = static_cast<uint32_t>(channels * bits * sample_rate) / 8u;
    f.block_align = static_cast<uint16_t>((channels * bits) / 8u);
    return f;
}

// Replaces `f` by wave_format(channels, sample_rate, bits, tag).
void set_wave_format(WaveFormat& f, unsigned channels, unsigned sample_rate, unsigned bits, unsigned tag);

constexpr int kMaxSines = 16;
constexpr int kMaxSplits = 128;
constexpr int kMaxCuts = 64;
constexpr size_t kMaxText = 255;

// Parameters of every processing stage and of the output sample format. A field without a
// default of its own starts at zero (a stage is off until an option switches it on).
struct FilterSettings {
    // channel selection (-channels): input channel numbers from 1 in their output order; empty:
    // every channel as it is
    std::vector<int> channel_list;
    // downmix (-downmix): the layout mixed to ("mono", "stereo", "5.1"); empty: off
    std::string downmix_layout;
    // manual DC offset: a value per channel, -ofs sets channels 0 and 1
    int32_t ofs_on = 0;
    std::vector<double> ofs = {0.0, 0.0};
    // automatic DC offset
    int32_t autoofs_on = 0;
    int32_t autoofs_sec = 0;
    // detection of silence
    int32_t nosound_mode = 0;
    int32_t nosound_msec = 0;
    double nosound_sound_db = 0.0, nosound_quiet_db = 0.0;
    int32_t nosound_suspend_msec = 500;
    int32_t nosound_mode2_msec = 14400000;
    int32_t nosound_stop_msec = 14400000;
    // FIR filter in front of the detection of silence
    uint32_t nosound_fir_type = 0;
    uint32_t nosound_fir_freq1 = 0, nosound_fir_freq2 = 0;
    uint32_t nosound_fir_length = 63;
    double nosound_fir_db = -100.0;
    // splitting
    int32_t split_active = 0;
    uint64_t split_limit = 0;
    double split_time[kMaxSplits] = {};
    uint64_t split_bytes[kMaxSplits] = {};
    // LR mixing
    int32_t mix_on = 0;
    double mix_level = 0.0;
    // file mixing (the file's path is RunOptions::mixfile_name)
    int32_t mixfile_on = 0;
    double mixfile_level_in = 0.0, mixfile_level_mix = 0.0;  // l1 on the input, l2 on the mixed file
    double mixfile_start = 0.0;                              // seconds into the processed input
    double mixfile_skip = 0.0;                               // seconds into the mixed file
    // sine synthesis
    int32_t addsin_count = 0;
    int32_t addsin_freq[kMaxSines] = {};
    int32_t addsin_phase[kMaxSines] = {};
    double addsin_db[kMaxSines] = {};
    // adaptive filter
    int32_t adp = 0;
    uint32_t adp_delay = 50;  // ms
    double adp_level = 0.0;
    uint32_t adp_tap = 127;
    double adp_db = -100.0;
    // FIR band filter
    uint32_t fir_type = 0;
    uint32_t fir_freq1 = 0, fir_freq2 = 0;
    uint32_t fir_length = 63;
    double fir_db = -100.0;
    // FIR equaliser
    int32_t fir_eq = 0;
    uint32_t fir_eq_bands = 10;
    double fir_eq_level[10] = {};
    uint32_t fir_eq_length = 1023;
    double fir_eq_db = -60.0;
    double fir_eq_q = 1.5;
    // IIR filter
    uint32_t iir_type = 0;
    uint32_t iir_freq1 = 0, iir_freq2 = 0;
    // emphasis, shelving and peaking equalisers
    int32_t emp = 0;
    double emp_sign = 0.0;  // +1 de-emphasis, -1 emphasis
    int32_t sveq_l = 0;
    double sveq_l_db = 0.0;
    uint32_t sveq_l_freq = 0;
    int32_t sveq_h = 0;
    double sveq_h_db = 0.0;
    uint32_t sveq_h_freq = 0;
    int32_t pkeq = 0;
    double pkeq_db = 0.0;
    double pkeq_q = 0.0;
    uint32_t pkeq_freq = 0;
    // subband noise gate
    int32_t ngate_sb_on = 0;
    double ngate_sb_threshold = 0.0;                       // dB
    double ngate_sb_attack = 0.0, ngate_sb_release = 0.0;  // ms, reported only
    int32_t ngate_sb_rms = 0;                              // reported only
    // phase inversion
    int32_t phinv_on = 0;
    // compressor
    int32_t comp_on = 0;
    double comp_ratio = 0.0, comp_threshold = 0.0, comp_attack = 0.0, comp_release = 0.0;
    int32_t comp_rms = 0;
    // limiter after the normaliser
    double normal_comp_ratio = 100.0, normal_comp_threshold = -2.0;
    double normal_comp_attack = 5.0, normal_comp_release = 100.0;
    int32_t normal_comp_rms = 0;
    int32_t normal_comp_given = 0;  // -normal_comp was given (the loudness normaliser limits only then)
    // volume
    double vol = 1.0;
    // balance: a factor per channel, -balance sets channels 0 and 1
    int32_t balance_on = 0;
    std::vector<double> balance = {0.0, 0.0};
    // fades
    double fin_sec = 0.0, fout_sec = 0.0;
    uint64_t fin_frames = 0, fout_frames = 0;  // the fade lengths in input frames
    const char* fout_off_reason = nullptr;  // why a fade-out that was asked for was switched off
    // output shift, head and tail space
    double shift_msec = 0.0;
    double addspc_head_sec = 0.0, addspc_tail_sec = 0.0;
    uint32_t addspc_head_frames = 0, addspc_tail_frames = 0;  // output frames
    // resampler
    int32_t rsmp = 0;
    uint32_t rsmp_in_rate = 48000, rsmp_out_rate = 44100;
    uint32_t rsmp_up = 0, rsmp_down = 0;  // set by the setup phase
    uint32_t rsmp_tap = 32767;
    uint32_t rsmp_freq = 21200;
    double rsmp_db = -150.0;
    // rate converter (-rate)
    int32_t rate_on = 0;
    int32_t rate_out = 0;  // the rate asked for; -1 for a word that is not an integer
    uint32_t rate_in = 0;  // set by the converter's setup rule
    // output sample format
    int32_t bits = 0;
    int32_t format_tag = 1;
    // dither
    int32_t dither_on = 0;
    double dither_amp = 0.0;
    int64_t dither_seed = -1;  // where the generator starts (0 to 2^32 - 1); -1: from the clock
    // normaliser
    int32_t normal_mode = 0;
    double normal_db = 0.0;
    int32_t normal_link = 1;
    double normal_tp = -1.0;  // true-peak ceiling of the loudness normaliser, dBTP
    double normal_limit = 6.0;  // largest reduction of its true-peak limiter, dB
    int32_t normal_linear = 0;  // the loudness normaliser without the true-peak limiter
    const char* normal_off_reason = nullptr;  // why a normaliser that was asked for was switched off
    // training time of the adaptive filter, whole seconds
    uint32_t adp_train = 0;
};

// Bytes of output that the head and tail space (-addspc) add to the samples.
inline uint64_t added_space_bytes(const FilterSettings& s, const WaveFormat& out)
{
    return (uint64_t{s.addspc_head_frames} + s.addspc_tail_frames) * out.block_align;
}

// Run-wide settings outside the stage record.
struct RunOptions {
    std::string input_name;
    std::string output_name;
    std::string udef1, udef2, udef3;
    bool info = false;
    std::vector<std::string> info_names;  // the inputs the information mode measures, in order
    bool info_json = false;               // its results as JSON lines on standard output
    bool quiet = false;                   // standard error carries nothing but failures
    bool show_progress = true;
    uint32_t recmate_hwnd = 0;
    bool delete_input = false;
    bool use_sse2 = true;
    bool sse2_present = false;
    bool nochkhdd = false;
    bool endless = false;
    bool timestamp = false;
    bool replaygain = false;      // ReplayGain tags of each output file's measured loudness
    bool quality_on = false;      // -quality: a lossy encoder's quality, 0 to 1
    double quality = 0.0;
    int32_t bitrate = 0;          // -bitrate: a lossy encoder's bitrate in kbps (0: variable)

    int buf_option = 10;          // units of 100 ms
    uint32_t buf_bytes = 0;
    int pipebuf_option = 20;      // units of 100 ms
    uint32_t pipebuf_bytes = 0;
    int threads = 0;              // threads of the run; 0 until the setup phase: the processors it may use

    bool wavehdr = true;
    bool extrahdr = true;
    bool tkxh = false;            // an output that may pass 4 GiB gets the "tkxh" layout, not "ds64"
    bool nometa = false;          // the input's metadata is neither read nor written
    bool bext_loudness = false;   // each WAVE output's bext gets the loudness measured of it
    bool split_channels = false;  // one mono output file for each channel (-split_channels)
    std::vector<std::pair<std::string, std::string>> meta_sets;  // -meta key=value, in order

    bool raw_input = false;
    uint64_t head_offset = 0;

    bool input_stdin = false;
    bool input_stream = false;    // read front to back only: standard input, a pipe or a FIFO
    bool spool_input = false;     // a stream that is read more than once: its frames are spooled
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

    // cut ranges as the options give them: times, or data bytes (-cutb)
    bool cut_active = false;
    int cut_count = 1;
    bool cuttail = false;
    double cut_start[kMaxCuts] = {};
    double cut_end[kMaxCuts] = {};
    bool cut_in_bytes = false;
    uint64_t cut_offset[kMaxCuts] = {};
    uint64_t cut_size[kMaxCuts] = {};
    // the ranges the run reads, made by the setup phase: first frame inside the data and frames
    uint64_t cut_first_frame[kMaxCuts] = {};
    uint64_t cut_frames[kMaxCuts] = {};
    // the same ranges in data bytes, as the report shows them (a range that runs to the end of
    // the data ends with it, in a part frame when the data does)
    uint64_t cut_data_offset[kMaxCuts] = {};
    uint64_t cut_data_bytes[kMaxCuts] = {};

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

class Source;
struct SoundMetadata;

// Everything one run is configured by: the stage record, the run options and the formats. A new
// one holds every default, as before any argument is read.
struct Config {
    FilterSettings settings;
    RunOptions run;
    // input format: PCM, 2 channels, 44100 Hz, 16 bit, with 180 s of data, unless the input's
    // header or -format says otherwise
    WaveFormat input = wave_format(2, 44100, 16, 1);
    WaveFormat output;  // output format, derived by the setup phase
    uint64_t input_data_size = uint64_t{input.bytes_per_second} * 180u;
    uint64_t input_data_offset = 0;
    int input_fd = -1;                 // a stream input, open until its source takes it over
    // The input's samples, once the setup phase (or the start of the run, for a WAVE or raw
    // file) made their source; shared by the copies of a Config.
    std::shared_ptr<Source> source;
    // The input's metadata (null: none is kept), read with its header.
    std::shared_ptr<const SoundMetadata> metadata;
    bool stream_ends_at_data = false;  // a WAVE stream of known size: reading stops after "data"

    // derived by the setup phase
    uint64_t total_input_size = 0;     // sum of the range sizes in data bytes (the report's, the header's)
    uint64_t total_input_frames = 0;   // the frames of the ranges
    uint64_t expected_output_size = 0; // sample bytes the output will get, without head and tail space
    std::string current_output;        // the output path actually opened ("stdout" for a pipe)
    std::string output_path;           // the expanded output name (for a pipe: the file the child writes)
};

// Gives `c` back the defaults of a new Config.
void prepare_config(Config& c);

// Copies a text, truncated at the 255-character limit of argument texts.
std::string limit_text(const std::string& s, size_t limit = kMaxText);

// printf into a std::string (messages that a caller prints).
__attribute__((format(printf, 1, 2))) std::string format_text(const char* fmt, ...);
