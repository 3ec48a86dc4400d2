// A new Config holds every default before any argument is read: the stage record's defaults,
// zero for every other stage field, the run options' defaults and the default input format.
#include <gtest/gtest.h>

#include "stage/settings.h"

TEST(ConfigDefaults, ANewConfigHoldsEveryDefault)
{
    const Config c;
    const FilterSettings& s = c.settings;
    struct Field {
        const char* name;
        double value, want;
    } fields[] = {
        // defaults of the stage record
        {"nosound_suspend_msec", static_cast<double>(s.nosound_suspend_msec), 500},
        {"nosound_mode2_msec", static_cast<double>(s.nosound_mode2_msec), 14400000},
        {"nosound_stop_msec", static_cast<double>(s.nosound_stop_msec), 14400000},
        {"nosound_fir_length", static_cast<double>(s.nosound_fir_length), 63},
        {"nosound_fir_db", s.nosound_fir_db, -100.0},
        {"adp_delay", static_cast<double>(s.adp_delay), 50},
        {"adp_tap", static_cast<double>(s.adp_tap), 127},
        {"adp_db", s.adp_db, -100.0},
        {"fir_length", static_cast<double>(s.fir_length), 63},
        {"fir_db", s.fir_db, -100.0},
        {"fir_eq_bands", static_cast<double>(s.fir_eq_bands), 10},
        {"fir_eq_length", static_cast<double>(s.fir_eq_length), 1023},
        {"fir_eq_db", s.fir_eq_db, -60.0},
        {"fir_eq_q", s.fir_eq_q, 1.5},
        {"normal_comp_ratio", s.normal_comp_ratio, 100.0},
        {"normal_comp_threshold", s.normal_comp_threshold, -2.0},
        {"normal_comp_attack", s.normal_comp_attack, 5.0},
        {"normal_comp_release", s.normal_comp_release, 100.0},
        {"vol", s.vol, 1.0},
        {"rsmp_in_rate", static_cast<double>(s.rsmp_in_rate), 48000},
        {"rsmp_out_rate", static_cast<double>(s.rsmp_out_rate), 44100},
        {"rsmp_tap", static_cast<double>(s.rsmp_tap), 32767},
        {"rsmp_freq", static_cast<double>(s.rsmp_freq), 21200},
        {"rsmp_db", s.rsmp_db, -150.0},
        {"format_tag", static_cast<double>(s.format_tag), 1},
        {"normal_link", static_cast<double>(s.normal_link), 1},
        {"normal_tp", s.normal_tp, -1.0},
        // every stage off, and what is zero without a default
        {"ofs_on", static_cast<double>(s.ofs_on), 0},
        {"nosound_mode", static_cast<double>(s.nosound_mode), 0},
        {"nosound_fir_type", static_cast<double>(s.nosound_fir_type), 0},
        {"split_active", static_cast<double>(s.split_active), 0},
        {"split_time[last]", s.split_time[kMaxSplits - 1], 0},
        {"split_bytes[last]", static_cast<double>(s.split_bytes[kMaxSplits - 1]), 0},
        {"addsin_count", static_cast<double>(s.addsin_count), 0},
        {"addsin_db[last]", s.addsin_db[kMaxSines - 1], 0},
        {"adp", static_cast<double>(s.adp), 0},
        {"fir_type", static_cast<double>(s.fir_type), 0},
        {"fir_eq", static_cast<double>(s.fir_eq), 0},
        {"fir_eq_level[9]", s.fir_eq_level[9], 0},
        {"iir_type", static_cast<double>(s.iir_type), 0},
        {"emp_sign", s.emp_sign, 0},
        {"pkeq_q", s.pkeq_q, 0},
        {"comp_on", static_cast<double>(s.comp_on), 0},
        {"normal_comp_rms", static_cast<double>(s.normal_comp_rms), 0},
        {"balance_on", static_cast<double>(s.balance_on), 0},
        {"fout_frames", static_cast<double>(s.fout_frames), 0},
        {"addspc_tail_frames", static_cast<double>(s.addspc_tail_frames), 0},
        {"rsmp", static_cast<double>(s.rsmp), 0},
        {"rsmp_up", static_cast<double>(s.rsmp_up), 0},
        {"bits", static_cast<double>(s.bits), 0},
        {"dither_on", static_cast<double>(s.dither_on), 0},
        {"normal_mode", static_cast<double>(s.normal_mode), 0},
        {"adp_train", static_cast<double>(s.adp_train), 0},
        // run options
        {"buf_option", static_cast<double>(c.run.buf_option), 10},
        {"pipebuf_option", static_cast<double>(c.run.pipebuf_option), 20},
        {"waveout_device", static_cast<double>(c.run.waveout_device), -1},
        {"cut_count", static_cast<double>(c.run.cut_count), 1},
        {"show_progress", static_cast<double>(c.run.show_progress), 1},
        {"use_sse2", static_cast<double>(c.run.use_sse2), 1},
        {"wavehdr", static_cast<double>(c.run.wavehdr), 1},
        {"extrahdr", static_cast<double>(c.run.extrahdr), 1},
        {"exec_window", static_cast<double>(c.run.exec_window), 1},
        {"info", static_cast<double>(c.run.info), 0},
        {"recmate_hwnd", static_cast<double>(c.run.recmate_hwnd), 0},
        // the default input: PCM, 2 channels, 44100 Hz, 16 bit, 180 s; no output format yet
        {"input.format_tag", static_cast<double>(c.input.format_tag), 1},
        {"input.channels", static_cast<double>(c.input.channels), 2},
        {"input.sample_rate", static_cast<double>(c.input.sample_rate), 44100},
        {"input.bits_per_sample", static_cast<double>(c.input.bits_per_sample), 16},
        {"input.bytes_per_second", static_cast<double>(c.input.bytes_per_second), 176400},
        {"input.block_align", static_cast<double>(c.input.block_align), 4},
        {"input_data_size", static_cast<double>(c.input_data_size), 31752000},
        {"input_data_offset", static_cast<double>(c.input_data_offset), 0},
        {"output.channels", static_cast<double>(c.output.channels), 0},
        {"output.bytes_per_second", static_cast<double>(c.output.bytes_per_second), 0},
        {"input_fd", static_cast<double>(c.input_fd), -1},
    };
    for (const Field& f : fields)
        EXPECT_EQ(f.value, f.want) << f.name;
    EXPECT_EQ(s.fout_off_reason, nullptr);
    EXPECT_EQ(s.normal_off_reason, nullptr);
    EXPECT_TRUE(c.run.udef1.empty() && c.run.udef2.empty() && c.run.udef3.empty());
}

TEST(ConfigDefaults, PrepareConfigGivesBackTheDefaults)
{
    Config c;
    c.settings.vol = 3.0;
    c.settings.split_time[5] = 2.0;
    c.settings.fout_off_reason = "splitting";
    c.run.udef2 = "text";
    c.run.output_names.push_back("a.wav");
    set_wave_format(c.input, 1, 8000, 8, 1);
    c.input_data_size = 5;
    prepare_config(c);
    const Config fresh;
    EXPECT_EQ(c.settings.vol, fresh.settings.vol);
    EXPECT_EQ(c.settings.split_time[5], 0.0);
    EXPECT_EQ(c.settings.fout_off_reason, nullptr);
    EXPECT_TRUE(c.run.udef2.empty());
    EXPECT_TRUE(c.run.output_names.empty());
    EXPECT_TRUE(c.input == fresh.input);
    EXPECT_EQ(c.input_data_size, fresh.input_data_size);
}
