// The characteristics files of real runs, each in its own working folder: the impulse files
// against the filters' own responses, the magnitude files against a numpy evaluation, the
// choice of the filter shown, and the failures.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "filters/resampler.h"
#include "iir_reference.h"
#include "test_support.h"
#include "wave_reader.h"

using namespace tk;

namespace {

using tk::has;

std::string joined(const std::vector<std::string>& words)
{
    std::string s;
    for (const std::string& w : words)
        s += (s.empty() ? "" : " ") + w;
    return s;
}

// The working folder as the program sees it, with the "/" it appends.
std::string prefix(const TempDir& d)
{
    return std::filesystem::canonical(d.path).string() + "/";
}

std::set<std::string> files_in(const TempDir& d)
{
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(d.path))
        names.insert(e.path().filename().string());
    return names;
}

size_t count_lines(const std::string& text)
{
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

struct Line {
    long index;
    double value;
};

std::vector<Line> lines_of(const std::string& text)
{
    std::vector<Line> lines;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        Line l{};
        EXPECT_EQ(std::sscanf(text.substr(at, end - at).c_str(), "%ld %lf", &l.index, &l.value), 2);
        lines.push_back(l);
        at = end + 1;
    }
    return lines;
}

// An impulse file holds h line by line, to the six decimals printed.
void expect_impulse(const std::string& path, const std::vector<double>& h, const std::string& what)
{
    const std::vector<Line> lines = lines_of(read_file(path));
    ASSERT_EQ(lines.size(), h.size()) << what;
    for (size_t i = 0; i < h.size(); ++i) {
        ASSERT_EQ(lines[i].index, static_cast<long>(i)) << what;
        ASSERT_NEAR(lines[i].value, h[i], 5.1e-7) << what << ", line " << i;
    }
}

// A magnitude file against tests/e2e/characteristics_model.py evaluated on h.
void expect_magnitude(const TempDir& d, const std::string& path, const std::vector<double>& h, double rate,
                      unsigned nyquist, const std::string& what)
{
    write_file(d.file("model-h.raw"), pack64(h));
    const std::string cmd = "/usr/bin/python3 '" + source_path("tests/e2e/characteristics_model.py") + "' '" +
                            d.file("model-h.raw") + "' " + std::to_string(rate) + " " + std::to_string(nyquist) +
                            " '" + d.file("model.txt") + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const std::vector<Line> want = lines_of(read_file(d.file("model.txt")));
    const std::vector<Line> got = lines_of(read_file(path));
    ASSERT_EQ(want.size(), 120u);
    ASSERT_EQ(got.size(), 120u) << what;
    for (size_t k = 0; k < 120; ++k) {
        EXPECT_EQ(got[k].index, want[k].index) << what << ", line " << k;
        // six decimals printed; far down in the stop band the sums' rounding shows too
        EXPECT_NEAR(got[k].value, want[k].value, want[k].value > -200 ? 2e-6 : 1e-3) << what << ", line " << k;
    }
}

// Runs `options` on a mono 64-bit unit impulse of `frames` frames and returns the response.
std::vector<double> response(const std::vector<std::string>& options, unsigned rate, size_t frames)
{
    TempDir d;
    std::vector<double> x(frames, 0.0);
    x[0] = 1.0;
    write_file(d.file("in.wav"), make_wav(1, rate, 64, 3, pack64(x)));
    std::vector<std::string> args = options;
    args.insert(args.end(), {"-bit64", "in.wav", "out.wav"});
    const RunResult r = run_tonekit(args, d.path);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string out = read_file(d.file("out.wav"));
    return unpack64(tk::wave_data(out));
}

// A 16-bit input of two tones in a little noise, `channels` interleaved.
std::string tone_wav(unsigned channels, unsigned rate, size_t frames)
{
    const std::vector<double> n = noise(channels * frames, 5);
    std::vector<int16_t> s(channels * frames);
    for (size_t i = 0; i < frames; ++i)
        for (unsigned c = 0; c < channels; ++c) {
            const double f = c == 0 ? 300.0 : 1250.0;
            const double v = 0.4 * std::sin(2 * M_PI * f * i / rate) + 0.05 * n[channels * i + c];
            s[channels * i + c] = static_cast<int16_t>(std::lrint(32767 * v));
        }
    return make_wav(channels, rate, 16, 1, pcm16(s));
}

std::vector<std::string> with_names(std::vector<std::string> args, const char* in, const char* out)
{
    args.push_back(in);
    args.push_back(out);
    return args;
}

}  // namespace

TEST(FirCharacteristics, ImpulseAndMagnitudeOfTheChosenInstanceWithoutAudio)
{
    struct Case {
        const char* what;
        std::vector<std::string> filter;  // the options that set the filters up
        std::vector<std::string> shown;   // the filter whose files must appear
        unsigned rate;
        size_t taps;
    } cases[] = {
        {"low-pass", {"-fir_lpf", "1000"}, {"-fir_lpf", "1000"}, 44100, 63},
        {"band filter before the equaliser", {"-fir_eq3", "6", "-3", "0", "-fir_lpf", "1000"}, {"-fir_lpf", "1000"},
         44100, 63},
        {"equaliser", {"-fir_eq3", "6", "-3", "0"}, {"-fir_eq3", "6", "-3", "0"}, 44100, 255},
        {"band-pass at 48000 Hz", {"-fir_bpf", "300", "3000", "-firln", "127"}, {"-fir_bpf", "300", "3000", "-firln", "127"},
         48000, 127},
    };
    for (const Case& k : cases) {
        std::vector<double> h = response(k.shown, k.rate, k.taps + 64);
        ASSERT_EQ(h.size(), k.taps + 64) << k.what;
        for (size_t i = k.taps; i < h.size(); ++i)
            ASSERT_NEAR(h[i], 0.0, 1e-12) << k.what << ": the response is longer than " << k.taps;
        h.resize(k.taps);

        TempDir d;
        write_file(d.file("in.wav"), tone_wav(2, k.rate, 1000));
        std::vector<std::string> args = k.filter;
        args.push_back("-firchr");
        const RunResult r = run_tonekit(with_names(args, "in.wav", "out.wav"), d.path);
        ASSERT_EQ(r.status, 0) << k.what << "\n" << r.err;
        const std::string p = prefix(d);
        EXPECT_TRUE(has(r.err, "\nWrite characteristics of FIR filter to:\n" + p + "/fir_imp.txt\n" + p +
                                   "/fir_chr.txt\ndone. (tonekit2)\n"))
            << r.err;
        EXPECT_FALSE(has(r.err, "----------------")) << k.what;
        EXPECT_EQ(files_in(d), (std::set<std::string>{"in.wav", "fir_imp.txt", "fir_chr.txt"})) << k.what;
        expect_impulse(d.file("fir_imp.txt"), h, k.what);
        expect_magnitude(d, d.file("fir_chr.txt"), h, k.rate, k.rate / 2, k.what);
    }
}

TEST(IirCharacteristics, ListingImpulseAndMagnitudeOfEachUse)
{
    struct Case {
        std::vector<std::string> options;
        const char* reference;  // the row of the reference table shown
        const char* title;
    } cases[] = {
        {{"-iir_lpf", "1000"}, "-iir_lpf 1000", "coefficients of IIR filter:"},
        {{"-demp"}, "-demp", "coefficients of (de)emphasys:"},
        {{"-sveq_l", "1000", "10"}, "-sveq_l 1000 10", "coefficients of shelving EQ low:"},
        {{"-sveq_h", "5000", "6"}, "-sveq_h 5000 6", "coefficients of shelving EQ high:"},
        {{"-pkeq", "1000", "10", "2"}, "-pkeq 1000 10 2", "coefficients of pieaking EQ:"},
        {{"-iir_bpf", "1000", "4000"}, "-iir_bpf 1000 4000", "coefficients of IIR filter:"},
        {{"-iir_lpf", "15000"}, "-iir_lpf 15000", "coefficients of IIR filter:"},  // at 48000 Hz
        // the Butterworth filter comes before every equaliser
        {{"-pkeq", "1000", "10", "2", "-demp", "-iir_lpf", "1000"}, "-iir_lpf 1000", "coefficients of IIR filter:"},
    };
    for (const Case& k : cases) {
        const IirReference* ref = nullptr;
        for (const IirReference& row : iir_references())
            if (row.options == std::string(k.reference))
                ref = &row;
        ASSERT_NE(ref, nullptr) << k.reference;
        const std::string what = joined(k.options);

        TempDir d;
        write_file(d.file("in.wav"), tone_wav(2, ref->rate, 1000));
        std::vector<std::string> args = k.options;
        args.push_back("-iirchr");
        const RunResult r = run_tonekit(with_names(args, "in.wav", "out.wav"), d.path);
        ASSERT_EQ(r.status, 0) << what << "\n" << r.err;

        // the listing: b0 .. bN, then a0 = 1 and the feedback terms with their sign flipped
        const size_t at = r.err.find(std::string("\n") + k.title + "\n");
        ASSERT_NE(at, std::string::npos) << what << "\n" << r.err;
        const char* s = r.err.c_str() + at + std::string(k.title).size() + 2;
        const size_t order = ref->b.size() - 1;
        for (char kind : {'b', 'a'}) {
            for (size_t i = 0; i <= order; ++i) {
                int index = -1, used = 0;
                double v = 0;
                const int got = kind == 'b' ? std::sscanf(s, "b%d = %lf%n", &index, &v, &used)
                                            : std::sscanf(s, "a%d = %lf%n", &index, &v, &used);
                ASSERT_EQ(got, 2) << what << ": " << s;
                ASSERT_EQ(s[used], ' ') << what;
                EXPECT_EQ(index, static_cast<int>(i)) << what;
                const double want = kind == 'b' ? ref->b[i] : i == 0 ? 1.0 : -ref->a[i];
                EXPECT_NEAR(v, want, 5.1e-7) << what << ", " << kind << i;
                s += used + 1;
            }
            ASSERT_EQ(*s, '\n') << what;
            ++s;
        }
        const std::string p = prefix(d);
        EXPECT_TRUE(has(r.err, std::string("\nWrite characteristics of IIR filter to:\n") + p + "/iir_imp.txt\n" + p +
                                   "/iir_chr.txt\ndone. (tonekit2)\n"))
            << r.err;
        EXPECT_EQ(files_in(d), (std::set<std::string>{"in.wav", "iir_imp.txt", "iir_chr.txt"})) << what;

        std::vector<double> x(2048, 0.0);
        x[0] = 1.0;
        const std::vector<double> h = recurse(x, ref->b, ref->a);
        expect_impulse(d.file("iir_imp.txt"), h, what);
        expect_magnitude(d, d.file("iir_chr.txt"), h, ref->rate, ref->rate / 2, what);
    }
}

TEST(Characteristics, FirWinsOverIirAndIirOverResampler)
{
    TempDir d;
    write_file(d.file("in.wav"), tone_wav(2, 48000, 1000));
    RunResult r = run_tonekit({"-iir_lpf", "1000", "-fir_lpf", "1000", "-iirchr", "-firchr", "in.wav", "out.wav"},
                              d.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(has(r.err, "coefficients of")) << r.err;
    EXPECT_EQ(files_in(d), (std::set<std::string>{"in.wav", "fir_imp.txt", "fir_chr.txt"}));

    TempDir e;
    write_file(e.file("in.wav"), tone_wav(2, 48000, 1000));
    r = run_tonekit({"-rsmp", "-rsmpchr", "-demp", "-iirchr", "in.wav", "out.wav"}, e.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(files_in(e), (std::set<std::string>{"in.wav", "iir_imp.txt", "iir_chr.txt"}));
}

// The prototype at 48000 x 147 Hz, shown over the input's band; no impulse file.
TEST(ResamplerCharacteristics, PrototypeOverTheInputBand)
{
    struct Case {
        std::vector<std::string> options;
        uint32_t taps, freq;
        double db;
    } cases[] = {
        {{"-rsmp"}, 32767, 21200, -150.0},
        {{"-rsmp_detail", "4095", "-80", "20000"}, 4095, 20000, -80.0},
    };
    for (const Case& k : cases) {
        std::vector<double> h;
        uint32_t up = 0;
        ASSERT_TRUE(rsmp_design_chr(48000, 44100, k.freq, k.db, k.taps, h, up));
        ASSERT_EQ(up, 147u);

        TempDir d;
        write_file(d.file("in.wav"), tone_wav(2, 48000, 1000));
        std::vector<std::string> args = k.options;
        args.push_back("-rsmpchr");
        const RunResult r = run_tonekit(with_names(args, "in.wav", "out.wav"), d.path);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(has(r.err, "\nWrite characteristics of re-sampling to:\n" + prefix(d) +
                                   "/rsmp_chr.txt\ndone. (tonekit2)\n"))
            << r.err;
        EXPECT_EQ(files_in(d), (std::set<std::string>{"in.wav", "rsmp_chr.txt"}));
        expect_magnitude(d, d.file("rsmp_chr.txt"), h, 48000.0 * 147, 24000, joined(k.options));
    }
}

// After the run, the final weights of each channel, equal to those of an independent LMS model
// over the same input; the audio output is the one of a run without the files.
TEST(AdpCharacteristics, FinalWeightsOfEachChannelAfterTheRun)
{
    struct Case {
        unsigned channels;
        std::vector<std::string> extra;
        unsigned rate;
        std::vector<const char*> names;  // impulse, magnitude per channel
    } cases[] = {
        {2, {}, 8000, {"adp_imp_l.txt", "adp_chr_l.txt", "adp_imp-r.txt", "adp_chr-r.txt"}},
        {1, {}, 8000, {"adp_imp.txt", "adp_chr.txt"}},
        // the weights act before the resampler, so they are shown at the input's rate
        {1, {"-rsmp"}, 48000, {"adp_imp.txt", "adp_chr.txt"}},
    };
    for (const Case& k : cases) {
        const std::string what = std::to_string(k.channels) + " ch " + joined(k.extra);
        const size_t frames = 12000;
        TempDir d;
        write_file(d.file("in.wav"), tone_wav(k.channels, k.rate, frames));
        std::vector<std::string> args = {"-adp_detail", "0.2", "31", "5", "0", "-100", "-adpchr"};
        args.insert(args.end(), k.extra.begin(), k.extra.end());
        const RunResult r = run_tonekit(with_names(args, "in.wav", "out.wav"), d.path);
        ASSERT_EQ(r.status, 0) << what << "\n" << r.err;
        std::string listing = "\nWrite characteristics of ADP filter to:\n";
        for (const char* name : k.names)
            listing += prefix(d) + name + "\n";
        EXPECT_TRUE(has(r.err, listing + "\n")) << r.err;
        std::set<std::string> want_files = {"in.wav", "out.wav"};
        want_files.insert(k.names.begin(), k.names.end());
        EXPECT_EQ(files_in(d), want_files) << what;

        args.erase(std::find(args.begin(), args.end(), "-adpchr"));
        ASSERT_EQ(run_tonekit(with_names(args, "in.wav", "plain.wav"), d.path).status, 0);
        EXPECT_TRUE(read_file(d.file("out.wav")) == read_file(d.file("plain.wav"))) << what;

        const std::string cmd = "/usr/bin/python3 '" + source_path("tests/e2e/adaptive_filter_model.py") + "' '" +
                                d.file("in.wav") + "' '" + d.file("model.raw") + "' 0.2 31 5 -100 0 '" +
                                d.file("weights.raw") + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        const std::vector<double> w = unpack64(read_file(d.file("weights.raw")));
        ASSERT_EQ(w.size(), 31u * k.channels);
        for (unsigned c = 0; c < k.channels; ++c) {
            const std::vector<double> h(w.begin() + 31 * c, w.begin() + 31 * (c + 1));
            EXPECT_GT(*std::max_element(h.begin(), h.end()), 0.01) << what << ": the filter has not adapted";
            expect_impulse(d.file(k.names[2 * c]), h, what);
            expect_magnitude(d, d.file(k.names[2 * c + 1]), h, k.rate, k.rate / 2, what);
        }
    }
}

TEST(Characteristics, AdpFilesOnlyWithTheAdaptiveFilter)
{
    TempDir d;
    write_file(d.file("in.wav"), tone_wav(2, 8000, 1000));
    const RunResult r = run_tonekit({"-adpchr", "in.wav", "out.wav"}, d.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(has(r.err, "ADP filter")) << r.err;
    EXPECT_EQ(files_in(d), (std::set<std::string>{"in.wav", "out.wav"}));
}

TEST(Characteristics, RequestsWithoutTheirFilterFailAndWriteNothing)
{
    struct Case {
        std::vector<std::string> options;
        const char* message;
    } cases[] = {
        {{"-firchr"}, "\n-firchr: no FIR filter is on.\nFatal error.\n"},
        {{"-iir_lpf", "1000", "-firchr"}, "\n-firchr: no FIR filter is on.\nFatal error.\n"},
        {{"-iirchr"}, "\n-iirchr: no IIR filter is on.\nFatal error.\n"},
        {{"-fir_lpf", "1000", "-iirchr"}, "\n-iirchr: no IIR filter is on.\nFatal error.\n"},
        {{"-rsmpchr"}, "\n-rsmpchr: the re-sampler is off.\nFatal error.\n"},
    };
    for (const Case& k : cases) {
        TempDir d;
        write_file(d.file("in.wav"), tone_wav(2, 48000, 1000));
        const RunResult r = run_tonekit(with_names(k.options, "in.wav", "out.wav"), d.path);
        EXPECT_EQ(r.status, 1) << joined(k.options);
        EXPECT_TRUE(has(r.err, k.message)) << r.err;
        EXPECT_FALSE(has(r.err, "Write characteristics")) << r.err;
        EXPECT_EQ(files_in(d), (std::set<std::string>{"in.wav"})) << joined(k.options);
    }
}

TEST(Characteristics, FilesThatCannotBeWrittenFailTheRun)
{
    // a directory in the impulse file's place: the magnitude file is still written
    TempDir d;
    write_file(d.file("in.wav"), tone_wav(2, 44100, 1000));
    ASSERT_EQ(mkdir(d.file("fir_imp.txt").c_str(), 0755), 0);
    RunResult r = run_tonekit({"-fir_lpf", "1000", "-firchr", "in.wav", "out.wav"}, d.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "Could not open '" + prefix(d) + "/fir_imp.txt': Is a directory\n" + prefix(d) +
                               "/fir_chr.txt\nFatal error.\n"))
        << r.err;
    EXPECT_EQ(count_lines(read_file(d.file("fir_chr.txt"))), 120u);
    EXPECT_FALSE(file_exists(d.file("out.wav")));

    // a full disk
    TempDir e;
    write_file(e.file("in.wav"), tone_wav(2, 44100, 1000));
    ASSERT_EQ(symlink("/dev/full", e.file("iir_chr.txt").c_str()), 0);
    r = run_tonekit({"-demp", "-iirchr", "in.wav", "out.wav"}, e.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, prefix(e) + "/iir_imp.txt\nCould not write to '" + prefix(e) +
                               "/iir_chr.txt': No space left on device\nFatal error.\n"))
        << r.err;
    EXPECT_EQ(count_lines(read_file(e.file("iir_imp.txt"))), 2048u);

    // after the run: the audio output stays as written, the other channel's files are written
    TempDir f;
    write_file(f.file("in.wav"), tone_wav(2, 8000, 4000));
    ASSERT_EQ(symlink("/dev/full", f.file("adp_imp_l.txt").c_str()), 0);
    r = run_tonekit({"-adp", "0.2", "-adpchr", "in.wav", "out.wav"}, f.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "Could not write to '" + prefix(f) + "adp_imp_l.txt': No space left on device\n"))
        << r.err;
    EXPECT_TRUE(has(r.err, "Fatal error.\n"));
    EXPECT_EQ(count_lines(read_file(f.file("adp_imp-r.txt"))), 127u);
    ASSERT_EQ(run_tonekit({"-adp", "0.2", "in.wav", "plain.wav"}, f.path).status, 0);
    EXPECT_TRUE(read_file(f.file("out.wav")) == read_file(f.file("plain.wav")));
}

// The input of a run that only wrote a filter's files was not converted, so it is kept.
TEST(Characteristics, DeleteKeepsTheInputOfACharacteristicsRun)
{
    TempDir d;
    write_file(d.file("in.wav"), tone_wav(2, 44100, 1000));
    const RunResult r = run_tonekit({"-del", "-fir_lpf", "1000", "-firchr", "in.wav", "out.wav"}, d.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(file_exists(d.file("in.wav")));
    EXPECT_FALSE(has(r.err, "delete :"));
}

// A program writing into a characteristics run sees its whole output read, as after any run.
TEST(Characteristics, StreamInputIsReadToItsEnd)
{
    TempDir d;
    write_file(d.file("in.wav"), tone_wav(2, 44100, 200000));
    const std::string cmd = "cd '" + d.path + "' && (cat in.wav; echo $? > cat.rc) | '" + binary_path() +
                            "' -fir_lpf 1000 -firchr - out.wav 2> err.txt";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << read_file(d.file("err.txt"));
    EXPECT_EQ(read_file(d.file("cat.rc")), "0\n");
    EXPECT_EQ(count_lines(read_file(d.file("fir_imp.txt"))), 63u);
    EXPECT_FALSE(file_exists(d.file("out.wav")));
}
