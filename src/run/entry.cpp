#include "run/entry.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "config/arguments.h"
#include "config/setup.h"
#include "dynamics/meter.h"
#include "filters/characteristics.h"
#include "io/sample_codec.h"
#include "run/block_loop.h"
#include "run/run_state.h"

std::string banner_text()
{
    return "TONEKIT2 v.1.16 1/18/2003\n"
           "Dither noise from the Mersenne Twister generator (MT19937) of M. Matsumoto and T. Nishimura";
}

void print_peak_summary(double left, double right)
{
    if (left == 0.0 && right == 0.0)
        return;
    std::fprintf(stderr, "peak: L = %6.3lf dB (%6.3lf), R = %6.3lf dB (%6.3lf)\n", 20.0 * std::log10(left), left,
                 20.0 * std::log10(right), right);
}

void delete_input_file(const Config& c)
{
    if (!c.run.delete_input || c.run.input_stdin)
        return;
    if (unlink(c.run.input_name.c_str()) == 0)
        std::fprintf(stderr, "delete : %s\n", c.run.input_name.c_str());
    else
        std::fprintf(stderr, "Could not delete '%s'\n", c.run.input_name.c_str());
}

namespace {

int fail()
{
    std::fprintf(stderr, "Fatal error.\n");
    return 1;
}

}  // namespace

int run_program(int argc, const char* const* argv)
{
    std::string banner = banner_text();
    std::fprintf(argc <= 1 ? stdout : stderr, "%s\n\n", banner.c_str());

    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd))
        cwd[0] = '\0';
    std::fprintf(stderr, "current directory: %s\n", cwd);
    g_run_state.work_prefix = std::string(cwd) + "/";

    static Config config;
    Config& c = config;
    if (!parse_arguments(argc, argv, c))
        return fail();
    if (!setup_phase(c))
        return fail();
    if (!c.run.info) {
        if (!run_block_loop(c))
            return fail();
        double peak[2] = {0.0, 0.0};
        meter_get_peak(peak);
        print_peak_summary(peak[0], peak[1]);
        if (g_run_state.peak_over > 0)
            std::fprintf(stderr, "peak over: %d times.\n", static_cast<int>(g_run_state.peak_over));
    }
    // an input that only served for a filter's characteristics files was not converted
    if (!chr_mode_requested(c.run))
        delete_input_file(c);
    std::fprintf(stderr, "done. (tonekit2)\n");
    return 0;
}
