// Loudness in the information mode and the loudness normaliser, checked against ffmpeg's
// ebur128 filter (an implementation independent of the library the program uses).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>

#include "test_support.h"

namespace {

bool sh(const std::string& command) { return std::system(command.c_str()) == 0; }

bool have_ffmpeg() { return sh("command -v ffmpeg >/dev/null"); }

struct Loudness {
    double i = NAN;
    double lra = NAN;
    double tp = NAN;  // dBTP
};

// The last value of `key` in ffmpeg's metadata print.
double last_value(const std::string& text, const std::string& key)
{
    const std::string tag = key + "=";
    const size_t at = text.rfind(tag);
    return at == std::string::npos ? NAN : std::strtod(text.c_str() + at + tag.size(), nullptr);
}

// ffmpeg's measurement of `wav` (in `dir`), from the filter's metadata at full precision.
Loudness ffmpeg_loudness(const tk::TempDir& dir, const std::string& wav)
{
    const std::string meta = dir.file("meta.txt");
    Loudness l;
    if (!sh("ffmpeg -nostdin -v error -i " + dir.file(wav) + " -af ebur128=peak=true:metadata=1,ametadata=mode=print:file=" +
            meta + " -f null -"))
        return l;
    const std::string text = tk::read_file(meta);
    l.i = last_value(text, "lavfi.r128.I");
    l.lra = last_value(text, "lavfi.r128.LRA");
    l.tp = 20.0 * std::log10(last_value(text, "lavfi.r128.true_peak"));
    return l;
}

// The information mode's loudness line of the report.
Loudness info_loudness(const std::string& err)
{
    Loudness l;
    std::smatch m;
    static const std::regex line(R"(\nloudness: I = (\S+) LUFS, LRA = (\S+) LU, true peak = (\S+) dBTP\n)");
    if (std::regex_search(err, m, line)) {
        l.i = std::strtod(m[1].str().c_str(), nullptr);
        l.lra = std::strtod(m[2].str().c_str(), nullptr);
        l.tp = std::strtod(m[3].str().c_str(), nullptr);
    }
    return l;
}

// Programme-like material made by ffmpeg: noise and tones whose level moves.
struct Programme {
    const char* name;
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
    {"near full scale noise with an intersample peak, stereo float 48 kHz",
     "aevalsrc='0.9*sin(2*PI*11025*t+PI/4)*lt(t\\,2)+0.5*sin(2*PI*440*t)*gte(t\\,2)|0.6*sin(2*PI*1000*t)':s=48000:d=20",
     "pcm_f32le"},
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
        EXPECT_NEAR(ours.tp, ref.tp, 0.3) << p.name;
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
        const std::string expected = tone ? "\nloudness: I = -inf LUFS, LRA = 0.00 LU, true peak = "
                                          : "\nloudness: I = -inf LUFS, LRA = 0.00 LU, true peak = -inf dBTP\n";
        EXPECT_NE(r.err.find(expected), std::string::npos) << c.name << r.err;
        if (tone) {  // too short for a loudness, but its peak is there
            EXPECT_NEAR(info_loudness(r.err).tp, 20.0 * std::log10(10000.0 / 32768.0), 0.3) << r.err;
        }
    }
}
