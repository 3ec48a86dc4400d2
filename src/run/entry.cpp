#include "run/entry.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <vector>
#include <cstring>
#include <new>
#include <stdexcept>

#include "config/arguments.h"
#include "config/usage.h"
#include "run/setup.h"
#include "filters/characteristics.h"
#include "io/sample_codec.h"
#include "io/input_source.h"
#include "io/message_filter.h"
#include "run/pass_driver.h"
#include "run/information.h"
#include "run/run_state.h"

std::string banner_text()
{
    return "TONEKIT2 v.1.16 1/18/2003\n"
           "Dither noise from the Mersenne Twister generator (MT19937) of M. Matsumoto and T. Nishimura";
}

void print_peak_summary(const std::vector<double>& peaks, const ChannelLayout& layout)
{
    if (std::all_of(peaks.begin(), peaks.end(), [](double p) { return p == 0.0; }))
        return;
    if (layout.channels() > 2) {
        // a line per channel, named by its position or its number
        for (size_t ch = 0; ch < peaks.size() && ch < static_cast<size_t>(layout.channels()); ++ch)
            std::fprintf(stderr, "%-4s: peak = %6.3lf dB (%6.3lf)\n", layout.channel_name(static_cast<int>(ch)).c_str(),
                         20.0 * std::log10(peaks[ch]), peaks[ch]);
        return;
    }
    const double left = peaks[0], right = peaks[1];
    std::fprintf(stderr, "peak: L = %6.3lf dB (%6.3lf), R = %6.3lf dB (%6.3lf)\n", 20.0 * std::log10(left), left,
                 20.0 * std::log10(right), right);
}

void delete_input_file(const Config& c)
{
    if (!c.run.delete_input || c.run.input_stdin)
        return;
    if (unlink(c.run.input_name.c_str()) == 0) {
        const ReportText report;
        std::fprintf(stderr, "delete : %s\n", c.run.input_name.c_str());
    } else
        std::fprintf(stderr, "Could not delete '%s'\n", c.run.input_name.c_str());
}

void open_standard_descriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // open gives the lowest free descriptor, which is this one
        const int got = ::open("/dev/null", O_RDWR);
        if (got >= 0 && got != fd)
            ::close(got);
    }
}

namespace {

int fail()
{
    std::fprintf(stderr, "Fatal error.\n");
    return 1;
}

// The block loop. When it fails (or throws) before any audio was written, a moved input gets
// its name back; once audio was written the output holds the part that was done, and the
// input stays under its backup name.
bool run_passes_keeping_input(Config& c, std::vector<double>& peaks)
{
    bool done = false;
    struct OnFailure {
        Config& c;
        const bool& done;
        ~OnFailure()
        {
            if (!done && !g_run_state.audio_written)
                restore_moved_input(c);
        }
    } guard{c, done};
    done = run_passes(c, peaks);
    return done;
}

// "-quiet" among the words of the command line: the banner and the current directory, printed
// before the arguments are read, are left out too. (Given in a configuration file, it quiets
// the run from the reading of the arguments on.)
bool quiet_asked(int argc, const char* const* argv)
{
    for (int i = 1; i < argc; ++i)
        if (argv[i] && std::strcmp(argv[i], "-quiet") == 0)
            return true;
    return false;
}

int run_sequence(int argc, const char* const* argv)
{
    const std::string banner = banner_text();
    if (const AskedFor asked = asked_for(argc, argv); asked != AskedFor::run) {
        if (asked == AskedFor::help)
            print_usage(stdout);
        else
            std::printf("%s\n", banner.substr(0, banner.find('\n')).c_str());
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    }
    const bool quiet = quiet_asked(argc, argv);
    if (!quiet)
        std::fprintf(argc <= 1 ? stdout : stderr, "%s\n\n", banner.c_str());

    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd))
        cwd[0] = '\0';
    if (!quiet)
        std::fprintf(stderr, "current directory: %s\n", cwd);
    g_run_state.work_prefix = std::string(cwd) + "/";

    static Config config;
    Config& c = config;
    if (const ArgumentsResult parsed = parse_arguments(argc, argv, c); !parsed.ok()) {
        if (parsed.usage) {
            print_usage_error(*parsed.usage);
            return 1;
        }
        std::fprintf(stderr, "%s", parsed.status.message().c_str());
        return fail();
    }
    // The filter goes in before any thread starts.
    if (c.run.quiet || (c.run.info && c.run.info_json))
        install_message_filter(c.run.quiet);
    if (c.run.info)
        return run_information(c);
    messages_about(names_standard_input(c.run.input_name) ? "stdin" : c.run.input_name);
    if (!setup_phase(c)) {
        restore_moved_input(c);
        return fail();
    }
    std::vector<double> peaks(2, 0.0);
    if (!run_passes_keeping_input(c, peaks))
        return fail();
    {
        const ReportText report;
        print_peak_summary(peaks, ChannelLayout(c.output.channels, c.output.channel_mask));
        if (g_run_state.peak_over > 0)
            std::fprintf(stderr, "peak over: %d times.\n", static_cast<int>(g_run_state.peak_over));
    }
    // an input that only served for a filter's characteristics files was not converted
    if (!chr_mode_requested(c.run))
        delete_input_file(c);
    const ReportText report;
    std::fprintf(stderr, "done. (tonekit2)\n");
    return 0;
}

}  // namespace

int run_program(int argc, const char* const* argv)
{
    // Before anything is opened: a closed standard descriptor would be handed to the first
    // file opened, and the report would go into it.
    open_standard_descriptors();
    // Before anything is written: a write past the file size limit fails with EFBIG, which its
    // writer reports, instead of killing the process (the decoded samples of a FLAC or AIFF
    // input are written while the input is read, before the run's signal handling starts).
    signal(SIGXFSZ, SIG_IGN);
    try {
        return run_sequence(argc, argv);
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    std::fprintf(stderr, "\nCould not allocate memory.\n");
    return fail();
}
