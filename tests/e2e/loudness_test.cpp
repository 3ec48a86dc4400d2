// Loudness in the information mode and the loudness normaliser, checked against ffmpeg's
// ebur128 filter (an implementation independent of the library the program uses).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using tk::sh;

bool have_ffmpeg() { return sh("command -v ffmpeg >/dev/null"); }

struct Loudness {
    double i = NAN;
    double lra = NAN;
    double tp = NAN;  // dBTP
    double bs1770 = NAN;  // the information mode's BS.1770 reading, dBTP
};

// The last value of `key` in ffmpeg's metadata print.
double last_value(const std::string& text, const std::string& key)
{
    // The "=" ends the name, so a longer key that merely starts with `key` does not match.
    const std::string tag = key + "=";
    // The filter prints running values as the audio passes, so the last entry is the one that
    // covers the whole file.
    const size_t at = text.rfind(tag);
    return at == std::string::npos ? NAN : std::strtod(text.c_str() + at + tag.size(), nullptr);
}

// ffmpeg's measurement of `wav` (in `dir`), from the filter's metadata at full precision.
Loudness ffmpeg_loudness(const tk::TempDir& dir, const std::string& wav)
{
    const std::string meta = dir.file("meta.txt");
    Loudness l;
    // No audio file is written, since the null muxer discards the sound. If ffmpeg fails, the NAN
    // fields go back to the caller and fail its checks.
    if (!sh("ffmpeg -nostdin -v error -i " + dir.file(wav) + " -af ebur128=peak=true:metadata=1,ametadata=mode=print:file=" +
            meta + " -f null -"))
        return l;
    const std::string text = tk::read_file(meta);
    l.i = last_value(text, "lavfi.r128.I");
    l.lra = last_value(text, "lavfi.r128.LRA");
    // The metadata holds the peak as a linear amplitude: 1.0 becomes 0 dBTP, 0.5 about -6.02, and
    // a missing value stays NAN.
    l.tp = 20.0 * std::log10(last_value(text, "lavfi.r128.true_peak"));
    return l;
}

// The information mode's loudness line of the report.
Loudness info_loudness(const std::string& err)
{
    Loudness l;
    std::smatch m;
    static const std::regex line(
        R"(\nloudness: I = (\S+) LUFS, LRA = (\S+) LU, true peak = (\S+) dBTP \(BS\.1770: (\S+)\)\n)");
    if (std::regex_search(err, m, line)) {
        l.i = std::strtod(m[1].str().c_str(), nullptr);
        l.lra = std::strtod(m[2].str().c_str(), nullptr);
        l.tp = std::strtod(m[3].str().c_str(), nullptr);
        l.bs1770 = std::strtod(m[4].str().c_str(), nullptr);
    }
    return l;
}

// Programme-like material made by ffmpeg: noise and tones whose level moves.
struct Programme {
    const char* name;
    // The text is put between double quotes in a shell command. Single quotes and backslash-comma
    // pass through unchanged, but a double quote, dollar sign or backtick would not.
    const char* source;  // lavfi source graph
    const char* codec;   // output sample format
};

const Programme kProgrammes[] = {
    {"pink noise swelling, stereo 16 bit 44.1 kHz",
     "anoisesrc=color=pink:sample_rate=44100:amplitude=0.3:duration=30:seed=7,"
     "volume='0.3+0.7*abs(sin(2*PI*0.05*t))':eval=frame,aformat=channel_layouts=stereo",
     "pcm_s16le"},
    {"tones over brown noise with a pause, mono 24 bit 48 kHz",
     "aevalsrc='(0.4*sin(2*PI*220*t)+0.2*sin(2*PI*3150*t))*lt(mod(t\\,8)\\,5)+0.05*sin(2*PI*9000*t)':s=48000:d=25,"
     "aformat=channel_layouts=mono",
     "pcm_s24le"},
    {"near full scale tones, stereo float 48 kHz",
     "aevalsrc='0.9*sin(2*PI*3000*t+PI/4)*lt(t\\,2)+0.5*sin(2*PI*440*t)*gte(t\\,2)|0.6*sin(2*PI*1000*t)':s=48000:d=20",
     "pcm_f32le"},
    {"noise in steps of level, stereo 16 bit 48 kHz",
     "anoisesrc=color=pink:sample_rate=48000:amplitude=0.5:duration=60:seed=11,"
     "volume='pow(10\\,-(mod(floor(t/4.3)*7\\,23))/20)':eval=frame,aformat=channel_layouts=stereo",
     "pcm_s16le"},
};

}  // namespace

TEST(Loudness, InformationModeMeasuresAsFfmpeg)
{
    ASSERT_TRUE(have_ffmpeg()) << "ffmpeg is needed (scripts/build-packages)";
    for (const Programme& p : kProgrammes) {
        tk::TempDir d;
        ASSERT_TRUE(sh("cd " + d.path + " && ffmpeg -nostdin -y -v error -f lavfi -i \"" + p.source + "\" -c:a " + p.codec +
                       " in.wav"))
            << p.name;
        const tk::RunResult r = tk::run_tonekit({"-info", "in.wav"}, d.path);
        ASSERT_EQ(r.status, 0) << p.name << r.err;
        // the three level lines stay, the loudness line follows them
        EXPECT_NE(r.err.find("\nRMS : L = "), std::string::npos);
        EXPECT_LT(r.err.find("\nRMS : L = "), r.err.find("\nloudness: "));
        const Loudness ours = info_loudness(r.err);
        const Loudness ref = ffmpeg_loudness(d, "in.wav");
        EXPECT_NEAR(ours.i, ref.i, 0.1) << p.name;
        // short-term loudness ten times a second, as ffmpeg takes it
        EXPECT_NEAR(ours.lra, ref.lra, 0.1) << p.name;
        EXPECT_NEAR(ours.tp, ref.tp, 0.3) << p.name;
        // the four-times reading of BS.1770 reads no higher than the 32-times one
        EXPECT_NEAR(ours.bs1770, ref.tp, 0.3) << p.name;
        EXPECT_LE(ours.bs1770, ours.tp + 0.01) << p.name;
    }
}

TEST(Loudness, InformationModeOfSilenceAndOfTooShortInput)
{
    struct Case {
        const char* name;
        std::string data;
        unsigned channels;
    };
    const Case cases[] = {
        {"silence, 3 s stereo", std::string(3 * 48000 * 4, '\0'), 2},
        {"0.2 s of a tone, mono", [] {
             std::vector<int16_t> s(9600);
             for (size_t i = 0; i < s.size(); ++i)
                 s[i] = static_cast<int16_t>(10000.0 * std::sin(0.1 * static_cast<double>(i)));
             return tk::pcm16(s);
         }(), 1},
    };
    for (const Case& c : cases) {
        tk::TempDir d;
        tk::write_file(d.file("in.wav"), tk::make_wav(c.channels, 48000, 16, 1, c.data));
        const tk::RunResult r = tk::run_tonekit({"-info", "in.wav"}, d.path);
        ASSERT_EQ(r.status, 0) << c.name << r.err;
        const bool tone = c.channels == 1;
        const std::string expected =
            tone ? "\nloudness: I = -inf LUFS, LRA = 0.00 LU, true peak = "
                 : "\nloudness: I = -inf LUFS, LRA = 0.00 LU, true peak = -inf dBTP (BS.1770: -inf)\n";
        EXPECT_NE(r.err.find(expected), std::string::npos) << c.name << r.err;
        if (tone) {  // too short for a loudness, but its peak is there
            const Loudness l = info_loudness(r.err);
            EXPECT_NEAR(l.bs1770, 20.0 * std::log10(10000.0 / 32768.0), 0.3) << r.err;
            // the tone stops at 0.3 of full scale: the reconstruction rings above that before
            // the silence (the ideal band-limited reconstruction's peak, by numpy: -9.22 dBTP)
            EXPECT_NEAR(l.tp, -9.22, 0.02) << r.err;
        }
    }
}

namespace {

// The loudness the report predicts for the output ("output: I = ... LUFS, true peak = ... dBTP").
Loudness predicted(const std::string& err)
{
    // This report line has no loudness range, so `lra` stays NAN.
    Loudness l;
    std::smatch m;
    static const std::regex line(R"(\noutput: I = (\S+) LUFS, true peak = (\S+) dBTP\n)");
    if (std::regex_search(err, m, line)) {
        l.i = std::strtod(m[1].str().c_str(), nullptr);
        l.tp = std::strtod(m[2].str().c_str(), nullptr);
    }
    return l;
}

// Material whose peaks come from high frequencies, where a four-times interpolation between
// the samples reads the true peak low.
const Programme kBright[] = {
    {"white noise, stereo 16 bit 44.1 kHz",
     "anoisesrc=color=white:sample_rate=44100:amplitude=0.5:duration=20:seed=3,aformat=channel_layouts=stereo",
     "pcm_s16le"},
    {"noise above 8 kHz, stereo 16 bit 48 kHz",
     "anoisesrc=color=white:sample_rate=48000:amplitude=0.5:duration=20:seed=5,highpass=f=8000,"
     "aformat=channel_layouts=stereo",
     "pcm_s16le"},
};

}  // namespace

// The gain alone (-normal_linear): lowered where the true peak would pass the ceiling.
TEST(Loudness, NormalisedOutputsMeasureAtTheTargetUnderTheCeiling)
{
    ASSERT_TRUE(have_ffmpeg()) << "ffmpeg is needed (scripts/build-packages)";
    struct Case {
        const Programme& in;
        std::vector<std::string> options;
        double target, ceiling;
        bool binds;
    };
    const Case cases[] = {
        {kProgrammes[0], {"-normal_lufs", "-16", "-normal_linear"}, -16.0, -1.0, false},                          // 16 bit
        {kProgrammes[1], {"-normal_lufs", "-23", "-bit24", "-normal_linear"}, -23.0, -1.0, false},                // 24 bit, mono
        // the ceiling holds the gain back: the output stays below the target
        {kProgrammes[0], {"-normal_lufs", "-14", "-normal_tp", "-2", "-bit32float", "-normal_linear"}, -14.0, -2.0, true},
        {kProgrammes[2], {"-normal_rms", "-3", "-normal_lufs", "-3", "-normal_tp", "-1.5", "-normal_linear"}, -3.0, -1.5, true},
        {kProgrammes[0], {"-normal_lufs", "-5", "-normal_linear"}, -5.0, -1.0, true},
        {kBright[0], {"-normal_linear", "-normal_lufs", "-5"}, -5.0, -1.0, true},
        {kBright[1], {"-normal_lufs", "-5", "-bit24", "-normal_linear"}, -5.0, -1.0, true},
    };
    for (const Case& c : cases) {
        std::string what = c.in.name;
        for (const std::string& o : c.options)
            what += " " + o;
        tk::TempDir d;
        ASSERT_TRUE(sh("cd " + d.path + " && ffmpeg -nostdin -y -v error -f lavfi -i \"" + c.in.source + "\" -c:a " +
                       c.in.codec + " in.wav"))
            << what;
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"in.wav", "out.wav"});
        const tk::RunResult r = tk::run_tonekit(args, d.path);
        ASSERT_EQ(r.status, 0) << what << r.err;
        char first[128];
        std::snprintf(first, sizeof first, "\nnormalizer (loudness): level = %5.3lf LUFS, true peak <= %5.3lf dBTP\n",
                      c.target, c.ceiling);
        EXPECT_NE(r.err.find(first), std::string::npos) << what << r.err;
        EXPECT_EQ(r.err.find("nan"), std::string::npos) << what << r.err;
        EXPECT_EQ(r.err.find("gain lowered by the true-peak ceiling") != std::string::npos, c.binds) << what << r.err;
        const Loudness expect = predicted(r.err);
        const Loudness out = ffmpeg_loudness(d, "out.wav");
        EXPECT_NEAR(out.i, expect.i, 0.15) << what;
        if (c.binds) {
            EXPECT_LT(expect.i, c.target - 0.1) << what;
            EXPECT_NEAR(expect.tp, c.ceiling - 0.1, 0.005) << what;  // the margin below the ceiling
        } else {
            EXPECT_NEAR(out.i, c.target, 0.15) << what;
        }
        // ffmpeg and the program's own information mode find the output under the ceiling and
        // not above the peak the report predicts
        const tk::RunResult info = tk::run_tonekit({"-info", "out.wav"}, d.path);
        EXPECT_LE(info_loudness(info.err).tp, c.ceiling) << what << info.err;
        EXPECT_LE(out.tp, c.ceiling) << what;
        EXPECT_LE(out.tp, expect.tp + 0.05) << what;
    }
}

TEST(Loudness, SilentInputKeepsGainOne)
{
    tk::TempDir d;
    // This is 2 s of stereo 16-bit silence, 384000 zero bytes.
    const std::string data(2 * 48000 * 4, '\0');
    tk::write_file(d.file("in.wav"), tk::make_wav(2, 48000, 16, 1, data));
    const tk::RunResult r = tk::run_tonekit({"-normal_lufs", "-16", "-noextrahdr", "in.wav", "out.wav"}, d.path);
    ASSERT_EQ(r.status, 0) << r.err;
    // Both lines are searched as one string, so the notice about the gain must directly follow the
    // measurement.
    EXPECT_NE(r.err.find("loudness: I = -inf LUFS, LRA = 0.00 LU, true peak = -inf dBTP\n"
                         "loudness: silent or too short to measure, gain stays 1\n"),
              std::string::npos)
        << r.err;
    // A gain computed from a loudness of -inf would be infinite, and infinity times a zero sample
    // is NaN. Keeping the gain at 1 avoids that.
    EXPECT_EQ(r.err.find("nan"), std::string::npos) << r.err;
    // Equal bytes show that the length is unchanged and that the samples are still exactly zero.
    EXPECT_EQ(tk::checked_data_of(d.file("out.wav")), data);
}

// -normal_comp puts its limiter after the loudness normaliser's gain, as after the other
// normalisers: a steady tone brought to -10 LUFS (about -10 dB peak) by the gain alone is held
// near the limiter's threshold of -16 dB; without -normal_comp no limiter runs.
TEST(Loudness, NormalCompLimitsAfterTheGain)
{
    tk::TempDir d;
    std::vector<int16_t> in;
    for (int j = 0; j < 3 * 48000; ++j) {
        const int16_t v = static_cast<int16_t>(std::lround(8000.0 * std::sin(2.0 * M_PI * 1000.0 * j / 48000.0)));
        in.push_back(v);
        in.push_back(v);
    }
    tk::write_file(d.file("in.wav"), tk::make_wav(2, 48000, 16, 1, tk::pcm16(in)));
    auto peak_db_after = [&](const std::vector<std::string>& options, size_t skip_frames, std::string& err) {
        std::vector<std::string> args = options;
        args.insert(args.end(), {"in.wav", "out.wav"});
        const tk::RunResult r = tk::run_tonekit(args, d.path);
        EXPECT_EQ(r.status, 0) << r.err;
        err = r.err;
        const std::vector<int16_t> out = tk::unpack16(tk::checked_data_of(d.file("out.wav")));
        int peak = 0;
        for (size_t j = 2 * skip_frames; j < out.size(); ++j)
            peak = std::max(peak, std::abs(static_cast<int>(out[j])));
        return 20.0 * std::log10(peak / 32767.0);
    };
    std::string err;
    EXPECT_NEAR(peak_db_after({"-normal_lufs", "-10"}, 0, err), -10.0, 0.2);
    EXPECT_EQ(err.find("limiter after normalizer"), std::string::npos) << err;
    // past the limiter's attack
    EXPECT_NEAR(peak_db_after({"-normal_lufs", "-10", "-normal_comp", "1000", "-16", "5", "100", "0"}, 4800, err), -16.0,
                0.2);
    EXPECT_NE(err.find("limiter after normalizer:\nratio = 1000.0, threshold = -16.000 dB\n"), std::string::npos) << err;
}

// Loudness is one measure of all channels: -normal_nolink with -normal_lufs is refused before
// anything is written, whichever comes first.
TEST(Loudness, NoLinkIsRefusedWithTheLoudnessNormaliser)
{
    tk::TempDir d;
    tk::write_file(d.file("in.wav"), tk::make_wav(2, 48000, 16, 1, std::string(48000 * 4, '\1')));
    const std::vector<std::string> orders[] = {{"-normal_lufs", "-16", "-normal_nolink"},
                                               {"-normal_nolink", "-normal_lufs", "-16"}};
    for (const std::vector<std::string>& options : orders) {
        std::vector<std::string> args = options;
        args.insert(args.end(), {"in.wav", "out.wav"});
        const tk::RunResult r = tk::run_tonekit(args, d.path);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("'-normal_nolink' cannot be used with '-normal_lufs': loudness is measured over the "
                             "channels together.\nFatal error.\n"),
                  std::string::npos)
            << r.err;
        EXPECT_FALSE(tk::file_exists(d.file("out.wav")));
    }
    // the peak normaliser still takes it
    const tk::RunResult r = tk::run_tonekit({"-normal", "-1", "-normal_nolink", "in.wav", "out.wav"}, d.path);
    EXPECT_EQ(r.status, 0) << r.err;
}

// More than two channels: the weights of the layout (front 1.0, surround 1.41, the LFE not
// counted) as ffmpeg weighs 5.1 and 5.1(side), every channel 1.0 without speaker positions; a
// line per channel, and the weights in the report.
TEST(Loudness, SurroundChannelsAreWeighedByTheirLayout)
{
    ASSERT_TRUE(have_ffmpeg()) << "ffmpeg is needed (scripts/build-packages)";
    tk::TempDir d;
    const std::string noise = "sox -R -n -r 48000 -b 24 -c 6 n.wav synth 12 pinknoise pinknoise pinknoise brownnoise "
                              "pinknoise pinknoise gain -12 tremolo 0.3 60 2>/dev/null";
    ASSERT_TRUE(sh("cd " + d.path + " && " + noise +
                   " && ffmpeg -nostdin -y -v error -i n.wav -af aformat=channel_layouts=5.1 -c:a pcm_s24le back.wav"
                   " && ffmpeg -nostdin -y -v error -i n.wav -af 'aformat=channel_layouts=5.1(side)' -c:a pcm_s24le "
                   "side.wav"));
    for (const char* name : {"back.wav", "side.wav"}) {
        SCOPED_TRACE(name);
        const tk::RunResult r = tk::run_tonekit({"-info", name}, d.path);
        ASSERT_EQ(r.status, 0) << r.err;
        const Loudness ours = info_loudness(r.err);
        const Loudness ref = ffmpeg_loudness(d, name);
        EXPECT_NEAR(ours.i, ref.i, 0.1);
        EXPECT_NEAR(ours.lra, ref.lra, 0.1);
        EXPECT_NEAR(ours.tp, ref.tp, 0.3);
        EXPECT_NEAR(ours.bs1770, ref.tp, 0.1);
        EXPECT_NE(r.err.find("\nLFE : peak = "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("\nloudness weights: L 1.00, R 1.00, C 1.00, LFE 0.00, Ls 1.41, Rs 1.41\n"),
                  std::string::npos)
            << r.err;
    }

    // four discrete tracks that each hold the same mono signal count four times (+6.02 LU)
    ASSERT_TRUE(sh("cd " + d.path + " && sox n.wav mono.wav remix 1 && sox -M mono.wav mono.wav mono.wav mono.wav "
                                    "-e floating-point four.wav"));
    const tk::RunResult mono = tk::run_tonekit({"-info", "mono.wav"}, d.path);
    const tk::RunResult four = tk::run_tonekit({"-info", "four.wav"}, d.path);
    ASSERT_EQ(four.status, 0) << four.err;
    EXPECT_NEAR(info_loudness(four.err).i, info_loudness(mono.err).i + 10.0 * std::log10(4.0), 0.01);
    EXPECT_NE(four.err.find("\n1   : peak = "), std::string::npos) << four.err;
    EXPECT_NE(four.err.find("\nloudness weights: every channel 1.00 (no speaker positions)\n"), std::string::npos)
        << four.err;
}

// 5.1 programme material (six sources of their own, levels moving, a pause, an LFE of low
// rumble): integrated loudness and loudness range as ffmpeg's ebur128 reads them, within 0.1 LU,
// from a WAVE file and from the FLAC file ffmpeg makes of it (read as 5.1 by its mask comment).
TEST(Loudness, SurroundProgrammeMeasuresAsFfmpeg)
{
    if (!have_ffmpeg())
        GTEST_SKIP() << "ffmpeg is needed (scripts/build-packages)";
    tk::TempDir d;
    const std::string source =
        "anoisesrc=color=pink:sample_rate=48000:amplitude=0.4:duration=40:seed=3,"
        "volume='0.2+0.8*abs(sin(2*PI*0.03*t))':eval=frame[l];"
        "anoisesrc=color=pink:sample_rate=48000:amplitude=0.4:duration=40:seed=4,"
        "volume='0.2+0.8*abs(cos(2*PI*0.04*t))':eval=frame[r];"
        "aevalsrc='(0.3*sin(2*PI*220*t)+0.1*sin(2*PI*2500*t))*lt(mod(t\\,9)\\,6)':s=48000:d=40[c];"
        "anoisesrc=color=brown:sample_rate=48000:amplitude=0.5:duration=40:seed=5,lowpass=f=100[lfe];"
        "anoisesrc=color=pink:sample_rate=48000:amplitude=0.7:duration=40:seed=6,"
        "volume='pow(10\\,-(mod(floor(t/5)*5\\,20))/20)':eval=frame[ls];"
        "anoisesrc=color=pink:sample_rate=48000:amplitude=0.2:duration=40:seed=7[rs];"
        "[l][r][c][lfe][ls][rs]join=inputs=6:channel_layout=5.1";
    ASSERT_TRUE(sh("cd " + d.path + " && ffmpeg -nostdin -y -v error -filter_complex \"" + source +
                   "\" -c:a pcm_s24le in.wav && ffmpeg -nostdin -y -v error -i in.wav -c:a flac in.flac"));
    const Loudness ref = ffmpeg_loudness(d, "in.wav");
    for (const char* name : {"in.wav", "in.flac"}) {
        SCOPED_TRACE(name);
        const tk::RunResult r = tk::run_tonekit({"-info", name}, d.path);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find(" 6 ch (5.1), "), std::string::npos) << r.err;
        const Loudness ours = info_loudness(r.err);
        EXPECT_NEAR(ours.i, ref.i, 0.1);
        EXPECT_NEAR(ours.lra, ref.lra, 0.1);
        // the true peak of bright noise in Ls: ffmpeg's four-times reading lies between our
        // 32-times one and the BS.1770 four-times one, about 0.12 dB from each (the interpolators
        // differ); a sine between its samples is read exactly (SurroundLoudnessOfTheTech3341Cases)
        EXPECT_NEAR(ours.tp, ref.tp, 0.3);
        EXPECT_GE(ours.tp, ref.tp - 0.01);
        EXPECT_NEAR(ours.bs1770, ref.tp, 0.3);
    }
}
